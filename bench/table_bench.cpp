// Hash table against std::unordered_set, absl::flat_hash_set and GLib's
// GHashTable: insertion of n distinct records into a new table, finds that
// hit and finds that miss at n, erasure of all n by key, and a full walk.
// Records are pointers to distinct 32-bit keys; the lookups use pointers to
// copies of the keys, so equality is by key, never by address.
#include <absl/container/flat_hash_set.h>
#include <glib.h>

#include <memory>
#include <type_traits>
#include <unordered_set>

#include "bench.h"
#include "callbacks.h"
#include "kiv.hpp"

namespace bench {
namespace {

struct kiv_impl {
    kiv_table *t = kiv_table_create(table_ops(), context());
    kiv_impl() = default;
    kiv_impl(const kiv_impl &) = delete;
    ~kiv_impl() { kiv_table_free(t); }
    void insert(void *r) { kiv_table_insert(t, r); }
    void *find(const void *key) { return kiv_table_find(t, key); }
    void erase(const void *key) { kiv_table_erase(t, key); }
    template <class Fn>
    void walk(Fn fn)
    {
        for (void *r = kiv_table_next(t, nullptr); r != nullptr; r = kiv_table_next(t, r))
            fn(r);
    }
};

// The function-pointer forms get the callbacks the kiv tables get; the
// inlined forms need nothing.
template <class Set>
Set new_set()
{
    if constexpr (std::is_same_v<typename Set::hasher, fn_hash>)
        return Set(0, fn_hash{table_ops()->hash_record, context()},
                   fn_equal{table_ops()->record_equals, context()});
    else
        return Set();
}

// std::unordered_set, absl::flat_hash_set and kiv::hash_set share this
// interface.
template <class Set>
struct set_impl {
    Set s = new_set<Set>();
    void insert(void *r) { s.insert(r); }
    void *find(const void *key)
    {
        auto it = s.find(const_cast<void *>(key));
        return it != s.end() ? *it : nullptr;
    }
    void erase(const void *key) { s.erase(const_cast<void *>(key)); }
    template <class Fn>
    void walk(Fn fn)
    {
        for (void *r : s)
            fn(r);
    }
};

// The same calls through kiv.hpp. Its insert keeps an equal stored record,
// as std::unordered_set's does: a lookup before the C insertion. The
// replacing form is the C call's semantics.
using hpp_impl = set_impl<kiv::hash_set<void *, hpp_hash, hpp_equal>>;
struct hpp_replace_impl : hpp_impl {
    void insert(void *r) { s.insert_or_replace(r); }
};

// Integer keys that differ only above their low bits (ids that are
// multiples of 2^12 or 2^16), stored as the records themselves: kiv.hpp's
// default hash, std::unordered_set's std::hash (the identity in libstdc++),
// and the C table with a multiplicative finaliser as its hash.
uint32_t KIV_CALL shifted_hash(void *, const void *key)
{
    return kiv::detail::mix(*static_cast<const std::uintptr_t *>(key));
}
uint32_t KIV_CALL shifted_hash_record(void *, void *record)
{
    return kiv::detail::mix(reinterpret_cast<std::uintptr_t>(record));
}
int32_t KIV_CALL shifted_key_equals(void *, const void *key, void *stored)
{
    return *static_cast<const std::uintptr_t *>(key) == reinterpret_cast<std::uintptr_t>(stored);
}
int32_t KIV_CALL shifted_equals(void *, void *record, void *stored)
{
    return record == stored;
}
const kiv_table_ops shifted_ops = {shifted_hash, shifted_hash_record, shifted_key_equals, shifted_equals,
                                   nullptr, nullptr};

struct shifted_kiv {
    kiv_table *t = kiv_table_create(&shifted_ops, nullptr);
    shifted_kiv() = default;
    shifted_kiv(const shifted_kiv &) = delete;
    ~shifted_kiv() { kiv_table_free(t); }
    void insert(std::uintptr_t k) { kiv_table_insert(t, reinterpret_cast<void *>(k)); }
};
template <class Set>
struct shifted_set {
    Set s;
    void insert(std::uintptr_t k) { s.insert(k); }
};

template <class Impl>
void insert_shifted(benchmark::State &state, unsigned shift, int64_t n)
{
    std::vector<std::uintptr_t> keys(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<std::uintptr_t>(i + 1) << shift; // never 0
    for (auto _ : state) {
        auto impl = std::make_unique<Impl>();
        for (std::uintptr_t k : keys)
            impl->insert(k);
        state.PauseTiming();
        impl.reset();
        state.ResumeTiming();
    }
    set_ops(state, n);
}

template <class Impl>
void add_shifted(const std::string &name)
{
    for (unsigned shift : {12u, 16u})
        add("table.insert_shift" + std::to_string(shift), name, 20000,
            [shift](benchmark::State &s, int64_t n) { insert_shifted<Impl>(s, shift, n); });
}

// GLib's callbacks take no context: they forward to the same callbacks with
// the one context every kiv table gets.
guint KIV_CALL g_hash(gconstpointer key)
{
    return table_ops()->hash_key(context(), key);
}

gboolean KIV_CALL g_equal(gconstpointer a, gconstpointer b)
{
    return table_ops()->key_equals(context(), a, const_cast<gpointer>(b));
}

struct ghash_impl {
    GHashTable *t = g_hash_table_new(g_hash, g_equal);
    ghash_impl() = default;
    ghash_impl(const ghash_impl &) = delete;
    ~ghash_impl() { g_hash_table_destroy(t); }
    void insert(void *r) { g_hash_table_add(t, r); }
    void *find(const void *key) { return g_hash_table_lookup(t, key); }
    void erase(const void *key) { g_hash_table_remove(t, key); }
    template <class Fn>
    void walk(Fn fn)
    {
        GHashTableIter it;
        gpointer key;
        g_hash_table_iter_init(&it, t);
        while (g_hash_table_iter_next(&it, &key, nullptr))
            fn(key);
    }
};

// The lookup keys: copies of the stored keys (hits) or keys never stored
// (misses), in a fixed random order.
std::vector<uint32_t> probes(const distinct_key_set &ks, bool hit)
{
    const std::vector<uint32_t> at = random_indices(static_cast<uint32_t>(ks.keys.size()));
    std::vector<uint32_t> out(at.size());
    for (std::size_t i = 0; i < at.size(); ++i)
        out[i] = hit ? ks.keys[at[i]] : ks.miss_keys[at[i]];
    return out;
}

template <class Make>
void insert(benchmark::State &state, Make make, int64_t n)
{
    distinct_key_set ks(static_cast<std::size_t>(n));
    for (auto _ : state) {
        auto impl = std::make_unique<decltype(make())>();
        for (void *r : ks.records)
            impl->insert(r);
        state.PauseTiming();
        impl.reset();
        state.ResumeTiming();
    }
    set_ops(state, n);
}

// The keys and a table of n of them, built once for the reading workloads
// (built_once).
template <class Impl>
struct built_table {
    distinct_key_set ks;
    Impl impl;
    explicit built_table(int64_t n) : ks(static_cast<std::size_t>(n))
    {
        for (void *r : ks.records)
            impl.insert(r);
    }
};

template <class Make>
void find(benchmark::State &state, Make, int64_t n, bool hit)
{
    using Impl = decltype(std::declval<Make>()());
    auto &b = built_once<built_table<Impl>>(n);
    const std::vector<uint32_t> keys = probes(b.ks, hit);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.impl.find(&keys[next]));
        next = (next + 1) & 65535;
    }
    set_ops(state, 1);
}

template <class Make>
void erase(benchmark::State &state, Make make, int64_t n)
{
    distinct_key_set ks(static_cast<std::size_t>(n));
    std::vector<uint32_t> keys(ks.keys);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    for (auto _ : state) {
        state.PauseTiming();
        auto impl = std::make_unique<decltype(make())>();
        for (void *r : ks.records)
            impl->insert(r);
        state.ResumeTiming();
        for (const uint32_t &k : keys)
            impl->erase(&k);
        state.PauseTiming();
        impl.reset();
        state.ResumeTiming();
    }
    set_ops(state, n);
}

template <class Make>
void walk(benchmark::State &state, Make, int64_t n)
{
    using Impl = decltype(std::declval<Make>()());
    auto &b = built_once<built_table<Impl>>(n);
    for (auto _ : state) {
        uint32_t sum = 0;
        b.impl.walk([&sum](void *r) { sum += key_of(r); });
        benchmark::DoNotOptimize(sum);
    }
    set_ops(state, n);
}

template <class Make>
void footprint(benchmark::State &state, Make make, int64_t n)
{
    distinct_key_set ks(static_cast<std::size_t>(n));
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        auto impl = std::make_unique<decltype(make())>();
        for (void *r : ks.records)
            impl->insert(r);
        report_bytes(state, heap_in_use() - before, n);
    }
}

template <class Impl>
void add_all(const std::string &name)
{
    auto make = [] { return Impl(); };
    add_sizes("table.insert", name, [make](benchmark::State &s, int64_t n) { insert(s, make, n); });
    // Size by size, so that one built table serves all three.
    for (int64_t size : sizes()) {
        add("table.find_hit", name, size, [make](benchmark::State &s, int64_t n) { find(s, make, n, true); });
        add("table.find_miss", name, size, [make](benchmark::State &s, int64_t n) { find(s, make, n, false); });
        add("table.walk", name, size, [make](benchmark::State &s, int64_t n) { walk(s, make, n); });
    }
    add_sizes("table.erase", name, [make](benchmark::State &s, int64_t n) { erase(s, make, n); });
    if (!name.ends_with("+inline"))
        add("memory.table", name, 1000000, [make](benchmark::State &s, int64_t n) {
            footprint(s, make, n);
        })->Iterations(1);
}

using unordered_fn = std::unordered_set<void *, fn_hash, fn_equal>;
using flat_fn = absl::flat_hash_set<void *, fn_hash, fn_equal>;
using unordered_inline = std::unordered_set<void *, inline_hash, inline_equal>;
using flat_inline = absl::flat_hash_set<void *, inline_hash, inline_equal>;

const bool registered = [] {
    add_all<kiv_impl>("kiv");
    add_all<hpp_impl>("kiv.hpp");
    add_sizes("table.insert_replacing", "kiv", [](benchmark::State &s, int64_t n) {
        insert(s, [] { return kiv_impl(); }, n);
    });
    add_sizes("table.insert_replacing", "kiv.hpp", [](benchmark::State &s, int64_t n) {
        insert(s, [] { return hpp_replace_impl(); }, n);
    });
    add_shifted<shifted_kiv>("kiv");
    add_shifted<shifted_set<kiv::hash_set<std::uintptr_t>>>("kiv.hpp");
    add_shifted<shifted_set<std::unordered_set<std::uintptr_t>>>("std::unordered_set");
    add_all<set_impl<unordered_fn>>("std::unordered_set");
    add_all<set_impl<flat_fn>>("absl::flat_hash_set");
    add_all<ghash_impl>("GHashTable");
    add_all<set_impl<unordered_inline>>("std::unordered_set+inline");
    add_all<set_impl<flat_inline>>("absl::flat_hash_set+inline");
    return true;
}();

} // namespace
} // namespace bench
