// Ordered dictionary against std::multiset, boost::intrusive::avl_multiset
// and GLib's GSequence: random insertions with many equal keys (the keys
// are drawn from n / 8 values, so about 8 records share each), finds of the
// first equal record, lower and upper bounds, a full walk, and erasure by
// position in random order.
#include <glib.h>

#include <boost/intrusive/avl_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "bench.h"
#include "callbacks.h"
#include "kiv.hpp"

namespace bench {
namespace {

namespace bi = boost::intrusive;

// 1000 records give 125 keys. Below n = 8 the quotient is 0, and key_set would compute 0 - 1 as
// its upper limit and wrap to 2^32 - 1, so the result is raised to 1.
uint32_t distinct_of(int64_t n) { return static_cast<uint32_t>(n / 8 > 0 ? n / 8 : 1); }

// ---- kiv ------------------------------------------------------------------

struct kiv_impl {
    using handle = kiv_dict_node *;
    // Lives exactly as long as the wrapper; the deleted copy keeps two wrappers from freeing one
    // dictionary.
    kiv_dict *d = kiv_dict_create(dict_ops(), context());
    kiv_impl() = default;
    kiv_impl(const kiv_impl &) = delete;
    ~kiv_impl() { kiv_dict_free(d); }
    // The node returned is what erase takes later, so the erase workload relies on it staying
    // valid while other records come and go.
    handle insert(void *r) { return kiv_dict_insert(d, r); }
    void *find_first(const void *key)
    {
        // No match becomes a null record. The other implementations report absence the same way,
        // which lets cross_check compare them.
        kiv_dict_node *n = kiv_dict_find_first(d, key);
        return n != nullptr ? kiv_dict_record(n) : nullptr;
    }
    void *lower_bound(const void *key)
    {
        kiv_dict_node *n = kiv_dict_lower_bound(d, key);
        return n != nullptr ? kiv_dict_record(n) : nullptr;
    }
    void *upper_bound(const void *key)
    {
        kiv_dict_node *n = kiv_dict_upper_bound(d, key);
        return n != nullptr ? kiv_dict_record(n) : nullptr;
    }
    template <class Fn>
    void walk(Fn fn)
    {
        for (kiv_dict_node *n = kiv_dict_first(d); n != nullptr; n = kiv_dict_next(n))
            fn(kiv_dict_record(n));
    }
    void erase(handle h) { kiv_dict_erase(d, h); }
};

// The same calls through kiv.hpp.
struct hpp_impl {
    using set = kiv::ordered_multiset<void *, hpp_order>;
    using handle = set::iterator;
    set s;
    handle insert(void *r) { return s.insert(r); }
    // The end iterator refers to no record, so it is turned into null before anything dereferences
    // it.
    static void *record(handle h, handle end) { return h != end ? *h : nullptr; }
    // The set searches by its element type, void *, hence the const_cast; the comparison behind
    // hpp_order only reads the key.
    void *find_first(const void *key) { return record(s.find(const_cast<void *>(key)), s.end()); }
    void *lower_bound(const void *key) { return record(s.lower_bound(const_cast<void *>(key)), s.end()); }
    void *upper_bound(const void *key) { return record(s.upper_bound(const_cast<void *>(key)), s.end()); }
    template <class Fn>
    void walk(Fn fn)
    {
        for (void *r : s)
            fn(r);
    }
    void erase(handle h) { s.erase(h); }
};

// ---- std::multiset ----------------------------------------------------------

template <class Less>
struct multiset_impl {
    using set = std::multiset<void *, Less>;
    using handle = typename set::iterator;
    set s;
    multiset_impl() : s(make_less()) {}
    static Less make_less()
    {
        // fn_less has no default member values, so Less() would give it a null function pointer to
        // call. inline_less is stateless and needs nothing.
        if constexpr (std::is_same_v<Less, fn_less>)
            return fn_less{dict_ops()->compare, context()};
        else
            return Less();
    }
    handle insert(void *r) { return s.insert(r); }
    void *find_first(const void *key)
    {
        // lower_bound stops at the first record not less than the key, and the second test rules
        // out a greater one. In 3, 5, 5, 8 a search for 5 gives the first 5; a search for 4 lands
        // there too, but 4 < 5 makes the result null. std::multiset::find would not promise the
        // first of the equal records.
        auto it = s.lower_bound(const_cast<void *>(key));
        return it != s.end() && !s.key_comp()(key, *it) ? *it : nullptr;
    }
    void *lower_bound(const void *key)
    {
        auto it = s.lower_bound(const_cast<void *>(key));
        return it != s.end() ? *it : nullptr;
    }
    void *upper_bound(const void *key)
    {
        auto it = s.upper_bound(const_cast<void *>(key));
        return it != s.end() ? *it : nullptr;
    }
    template <class Fn>
    void walk(Fn fn)
    {
        for (void *r : s)
            fn(r);
    }
    void erase(handle h) { s.erase(h); }
};

// ---- boost::intrusive::avl_multiset -------------------------------------------
//
// Intrusive: the user allocates a node per record, with the hook inside; the
// benchmark does so with new, one allocation per insertion like the others.

struct avl_node : bi::avl_set_base_hook<> {
    // Borrowed from the key_set: deleting a node leaves the record alone.
    void *record;
    explicit avl_node(void *r) : record(r) {}
};

// The function-pointer form: the same callbacks, record against record for
// insertion, key against record for the searches.
struct fn_node_less {
    compare_fn compare = dict_ops()->compare;
    compare_key_fn compare_key = dict_ops()->compare_key;
    // Must be qualified, because inside the struct the plain name context means this member and
    // not the function.
    void *context = bench::context();
    bool operator()(const avl_node &a, const avl_node &b) const
    {
        return compare(context, a.record, b.record) < 0;
    }
};

// The searches compare in both directions, lower_bound as node against key and upper_bound as key
// against node, so both overloads are needed and must agree with the order the nodes were inserted
// by.
struct fn_key_less {
    compare_key_fn compare_key;
    void *context;
    bool operator()(const void *key, const avl_node &n) const
    {
        return compare_key(context, key, n.record) < 0;
    }
    bool operator()(const avl_node &n, const void *key) const
    {
        // The callback takes the key first, so "node before key" is read from the opposite sign:
        // for node 5 and key 7 it returns 1, and 1 > 0 gives true.
        return compare_key(context, key, n.record) > 0;
    }
};

struct inline_node_less {
    bool operator()(const avl_node &a, const avl_node &b) const
    {
        return key_of(a.record) < key_of(b.record);
    }
};

// Has to rank keys exactly as inline_node_less ranks nodes, since these searches descend a tree
// built with that comparator.
struct inline_key_less {
    bool operator()(const void *key, const avl_node &n) const { return key_of(key) < key_of(n.record); }
    bool operator()(const avl_node &n, const void *key) const { return key_of(n.record) < key_of(key); }
};

template <class NodeLess, class KeyLess>
struct avl_impl {
    using set = bi::avl_multiset<avl_node, bi::compare<NodeLess>>;
    using handle = avl_node *;
    // Links the nodes but does not own them: insert allocates each one, and erase or the
    // destructor deletes it.
    set s;
    KeyLess key_less = make_key_less();
    static KeyLess make_key_less()
    {
        // fn_key_less has no default member values either, so its callback and context are filled
        // in here.
        if constexpr (std::is_same_v<KeyLess, fn_key_less>)
            return fn_key_less{dict_ops()->compare_key, context()};
        else
            return KeyLess();
    }
    avl_impl() = default;
    avl_impl(const avl_impl &) = delete;
    // Each node is unlinked before the lambda deletes it. Clearing the set alone would leave the
    // nodes allocated.
    ~avl_impl() { s.clear_and_dispose([](avl_node *n) { delete n; }); }
    handle insert(void *r)
    {
        auto *n = new avl_node(r);
        s.insert(*n);
        return n;
    }
    void *find_first(const void *key)
    {
        // The same two steps as in multiset_impl, but key_less takes the bare key, so no avl_node
        // has to be made for a search.
        auto it = s.lower_bound(key, key_less);
        return it != s.end() && !key_less(key, *it) ? it->record : nullptr;
    }
    void *lower_bound(const void *key)
    {
        auto it = s.lower_bound(key, key_less);
        return it != s.end() ? it->record : nullptr;
    }
    void *upper_bound(const void *key)
    {
        auto it = s.upper_bound(key, key_less);
        return it != s.end() ? it->record : nullptr;
    }
    template <class Fn>
    void walk(Fn fn)
    {
        for (const avl_node &n : s)
            fn(n.record);
    }
    void erase(handle h)
    {
        // Unlinking comes first, because the set reads the node's hook to close the gap and
        // rebalance. iterator_to gets the position from the node itself, without a search or a
        // comparison.
        s.erase(s.iterator_to(*h));
        delete h;
    }
};

// ---- GSequence ----------------------------------------------------------------
//
// GLib's comparison takes (a, b, data); these forward to the same callbacks.
// g_sequence_search returns the place an insertion would take, after every
// equal item: with the comparison itself that is the upper bound, and with
// "equal counts as after" the lower bound.

gint KIV_CALL gseq_compare(gconstpointer a, gconstpointer b, gpointer)
{
    return dict_ops()->compare(context(), const_cast<gpointer>(a), const_cast<gpointer>(b));
}

// GLib calls these with (stored item, searched value).
gint KIV_CALL gseq_upper(gconstpointer item, gconstpointer key, gpointer)
{
    // compare_key ranks the key against the item and GLib wants the item against the key, hence
    // the minus sign: item 5 and key 7 give 1, returned as -1. Negating cannot overflow, as the
    // callback returns only -1, 0 or 1.
    return -dict_ops()->compare_key(context(), key, const_cast<gpointer>(item));
}

gint KIV_CALL gseq_lower(gconstpointer item, gconstpointer key, gpointer)
{
    // Never returns 0. For key 5 in 3, 5, 5, 8 the answers are -1, 1, 1, 1, so the search ends on
    // the first 5.
    return dict_ops()->compare_key(context(), key, const_cast<gpointer>(item)) <= 0 ? 1 : -1;
}

struct gsequence_impl {
    using handle = GSequenceIter *;
    // Created without a destroy function, so removing items or freeing the sequence leaves the
    // records alone.
    GSequence *q = g_sequence_new(nullptr);
    gsequence_impl() = default;
    gsequence_impl(const gsequence_impl &) = delete;
    ~gsequence_impl() { g_sequence_free(q); }
    handle insert(void *r) { return g_sequence_insert_sorted(q, r, gseq_compare, nullptr); }
    // A search past the last item returns the end iterator, which holds no data, so it is checked
    // before the read.
    void *at(GSequenceIter *it) { return g_sequence_iter_is_end(it) ? nullptr : g_sequence_get(it); }
    void *find_first(const void *key)
    {
        // Null has to be tested before the comparison, which reads the record's key. The extra
        // compare_key call tells an equal record from the next greater one.
        void *r = lower_bound(key);
        return r != nullptr && dict_ops()->compare_key(context(), key, r) == 0 ? r : nullptr;
    }
    void *lower_bound(const void *key)
    {
        return at(g_sequence_search(q, const_cast<void *>(key), gseq_lower, nullptr));
    }
    void *upper_bound(const void *key)
    {
        return at(g_sequence_search(q, const_cast<void *>(key), gseq_upper, nullptr));
    }
    template <class Fn>
    void walk(Fn fn)
    {
        for (GSequenceIter *it = g_sequence_get_begin_iter(q); !g_sequence_iter_is_end(it);
             it = g_sequence_iter_next(it))
            fn(g_sequence_get(it));
    }
    void erase(handle h) { g_sequence_remove(h); }
};

// ---- Workloads -------------------------------------------------------------------

template <class Impl>
void insert(benchmark::State &state, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), distinct_of(n));
    for (auto _ : state) {
        // Creating the container is timed along with the n insertions; destroying it is not, since
        // the clock is stopped around reset().
        auto impl = std::make_unique<Impl>();
        for (void *r : ks.records)
            benchmark::DoNotOptimize(impl->insert(r));
        state.PauseTiming();
        impl.reset();
        state.ResumeTiming();
    }
    set_ops(state, n);
}

enum class search { find_first, lower_bound, upper_bound };

// The keys and a dictionary of n of them, built once for the reading
// workloads (built_once).
template <class Impl>
struct built_dict {
    // Declared before impl so that the keys exist before the first insertion compares them and are
    // still there when impl is destroyed.
    key_set ks;
    Impl impl;
    explicit built_dict(int64_t n) : ks(static_cast<std::size_t>(n), distinct_of(n))
    {
        for (void *r : ks.records)
            impl.insert(r);
    }
};

template <class Impl>
void lookup(benchmark::State &state, int64_t n, search kind)
{
    // The container is shared with later runs of the same implementation and size, so the loop
    // must only read it.
    Impl *impl = &built_once<built_dict<Impl>>(n).impl;
    // Keys from the same range: most are present, some are not.
    key_set probes(65536, distinct_of(n), 31);
    // Wraps at 65536, the number of probes made above; the two must change together.
    std::size_t next = 0;
    for (auto _ : state) {
        const void *key = probes.records[next];
        void *r = kind == search::find_first    ? impl->find_first(key)
                  : kind == search::lower_bound ? impl->lower_bound(key)
                                                : impl->upper_bound(key);
        benchmark::DoNotOptimize(r);
        next = (next + 1) & 65535;
    }
    set_ops(state, 1);
}

template <class Impl>
void walk(benchmark::State &state, int64_t n)
{
    Impl *impl = &built_once<built_dict<Impl>>(n).impl;
    for (auto _ : state) {
        // Adding up the keys makes the walk load every record and not just step through the nodes.
        // The sum may wrap, which is harmless for an unsigned value that is only kept from being
        // optimized away.
        uint32_t sum = 0;
        impl->walk([&sum](void *r) { sum += key_of(r); });
        benchmark::DoNotOptimize(sum);
    }
    set_ops(state, n);
}

template <class Impl>
void erase(benchmark::State &state, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), distinct_of(n));
    std::vector<std::size_t> order(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A fixed-seed permutation of 0 to n - 1, the same for every implementation. Each index occurs
    // once, so no handle is erased twice.
    std::shuffle(order.begin(), order.end(), std::mt19937(8));
    std::vector<typename Impl::handle> handles(order.size());
    for (auto _ : state) {
        // Every iteration consumes its container, so a new one is filled while the clock is
        // stopped and all handles are overwritten. Only the n erasures are timed.
        state.PauseTiming();
        auto impl = std::make_unique<Impl>();
        for (std::size_t i = 0; i < handles.size(); ++i)
            handles[i] = impl->insert(ks.records[i]);
        state.ResumeTiming();
        for (std::size_t i : order)
            impl->erase(handles[i]);
        state.PauseTiming();
        impl.reset();
        state.ResumeTiming();
    }
    set_ops(state, n);
}

template <class Impl>
void footprint(benchmark::State &state, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), distinct_of(n));
    for (auto _ : state) {
        // The keys are already allocated and so not counted, but the wrapper object is, since
        // make_unique puts it on the heap. A growth of 48000000 bytes over 1000000 records would
        // report 48.
        const std::size_t before = heap_in_use();
        auto impl = std::make_unique<Impl>();
        for (void *r : ks.records)
            impl->insert(r);
        report_bytes(state, heap_in_use() - before, n);
    }
}

template <class Impl>
void add_all(const std::string &name)
{
    add_sizes("dict.insert", name, [](benchmark::State &s, int64_t n) { insert<Impl>(s, n); });
    // Size by size, so that one built dictionary serves all four.
    for (int64_t size : sizes()) {
        // built_once keeps one container, so this order builds three per implementation, one per
        // size. Going workload by workload would change the size at every step and build twelve.
        add("dict.find_first", name, size,
            [](benchmark::State &s, int64_t n) { lookup<Impl>(s, n, search::find_first); });
        add("dict.lower_bound", name, size,
            [](benchmark::State &s, int64_t n) { lookup<Impl>(s, n, search::lower_bound); });
        add("dict.upper_bound", name, size,
            [](benchmark::State &s, int64_t n) { lookup<Impl>(s, n, search::upper_bound); });
        add("dict.walk", name, size, [](benchmark::State &s, int64_t n) { walk<Impl>(s, n); });
    }
    add_sizes("dict.erase", name, [](benchmark::State &s, int64_t n) { erase<Impl>(s, n); });
    // The inlined comparators leave the nodes as they are, so their footprint would only repeat
    // the row of the function-pointer form.
    if (!name.ends_with("+inline"))
        add("memory.dict", name, 1000000, [](benchmark::State &s, int64_t n) {
            footprint<Impl>(s, n);
        })->Iterations(1);
}

// Every implementation must answer every search as kiv does (same key,
// same presence) and walk the same keys in the same order; the program
// stops before timing anything otherwise.
template <class Impl>
void cross_check(const char *name)
{
    // 2000 records over 250 keys give about 8 per key, as in the benchmarks. Both containers get
    // the same record pointers, which the walk comparison below depends on.
    key_set ks(2000, 250);
    kiv_impl k;
    Impl other;
    for (void *r : ks.records) {
        k.insert(r);
        other.insert(r);
    }
    // Drawn from 260 values while the records use 250, so probes of 250 to 259 lie above every
    // stored key and exercise the null results.
    key_set probes(500, 260, 3);
    // Both must be null or both present, and keys are read only in the second case.
    auto same = [](void *a, void *b) { return (a == nullptr) == (b == nullptr) && (!a || key_of(a) == key_of(b)); };
    for (void *key : probes.records) {
        if (!same(k.find_first(key), other.find_first(key)) ||
            !same(k.lower_bound(key), other.lower_bound(key)) ||
            !same(k.upper_bound(key), other.upper_bound(key))) {
            std::fprintf(stderr, "dict cross-check: %s disagrees with kiv\n", name);
            std::abort();
        }
    }
    std::vector<void *> a, b;
    k.walk([&a](void *r) { a.push_back(r); });
    other.walk([&b](void *r) { b.push_back(r); });
    // Compares record pointers, not keys, so records with equal keys must also come in the same
    // order as in kiv.
    if (a != b) {
        std::fprintf(stderr, "dict cross-check: %s walks another order than kiv\n", name);
        std::abort();
    }
}

// All checks run before the first registration, with kiv_impl as the reference. A new
// implementation needs a cross_check line as well as an add_all line.
const bool registered = [] {
    cross_check<multiset_impl<fn_less>>("std::multiset");
    cross_check<avl_impl<fn_node_less, fn_key_less>>("boost::avl_multiset");
    cross_check<hpp_impl>("kiv.hpp");
    cross_check<gsequence_impl>("GSequence");
    cross_check<multiset_impl<inline_less>>("std::multiset+inline");
    cross_check<avl_impl<inline_node_less, inline_key_less>>("boost::avl_multiset+inline");
    add_all<kiv_impl>("kiv");
    add_all<hpp_impl>("kiv.hpp");
    add_all<multiset_impl<fn_less>>("std::multiset");
    add_all<avl_impl<fn_node_less, fn_key_less>>("boost::avl_multiset");
    add_all<gsequence_impl>("GSequence");
    add_all<multiset_impl<inline_less>>("std::multiset+inline");
    add_all<avl_impl<inline_node_less, inline_key_less>>("boost::avl_multiset+inline");
    return true;
}();

} // namespace
} // namespace bench
