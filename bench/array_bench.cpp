// Ring-buffer array against std::deque, boost::container::devector, GLib's
// GQueue (the ends only) and GPtrArray (indexed use): a steady-state queue
// (push back, pop front) and stack (push back, pop back) at n records,
// reads at random indices, and an insertion plus an erasure at random
// indices. The array has no comparison, so there is no inlined variant: a
// null copy and destroy is what every peer does too.
#include <glib.h>

#include <boost/container/devector.hpp>
#include <deque>

#include "bench.h"
#include "callbacks.h"
#include "kiv.hpp"

namespace bench {
namespace {

// Owns one array, created by the member initializer and freed by the destructor. The deleted copy
// keeps two objects from freeing the same array; a factory can still return one by value, because
// the object is built straight in the caller's variable.
struct kiv_impl {
    kiv_array *a = kiv_array_create(array_ops(), context());
    kiv_impl() = default;
    kiv_impl(const kiv_impl &) = delete;
    ~kiv_impl() { kiv_array_free(a); }
    void push_back(void *r) { kiv_array_insert_back(a, r); }
    void *pop_front() { return kiv_array_pop_front(a); }
    void *pop_back() { return kiv_array_pop_back(a); }
    // The cast keeps the value: indices are at most n, and the largest n registered here is
    // 1000000.
    void *get(uint32_t i) { return kiv_array_get(a, static_cast<int32_t>(i)); }
    void insert(uint32_t i, void *r) { kiv_array_insert(a, static_cast<int32_t>(i), r); }
    void erase(uint32_t i) { kiv_array_erase(a, static_cast<int32_t>(i)); }
};

// The same calls through kiv.hpp.
struct hpp_impl {
    kiv::array<void *> a;
    void push_back(void *r) { a.push_back(r); }
    // The result is dereferenced unconditionally, so both pops need a non-empty array: queue pops
    // from n records, stack right after a push.
    void *pop_front() { return *a.pop_front(); }
    void *pop_back() { return *a.pop_back(); }
    void *get(uint32_t i) { return a[i]; }
    void insert(uint32_t i, void *r) { a.insert(a.begin() + i, r); }
    void erase(uint32_t i) { a.erase(a.begin() + i); }
};

// C needs pushes and pops at both ends, operator[] and random-access iterators, since insert and
// erase address a record by its offset from begin().
template <class C>
struct std_impl {
    C c;
    void push_back(void *r) { c.push_back(r); }
    void *pop_front()
    {
        // The container's own pop returns nothing and ends the life of the element front() refers
        // to, so the pointer is copied out first.
        void *r = c.front();
        c.pop_front();
        return r;
    }
    void *pop_back()
    {
        void *r = c.back();
        c.pop_back();
        return r;
    }
    void *get(uint32_t i) { return c[i]; }
    void insert(uint32_t i, void *r) { c.insert(c.begin() + i, r); }
    void erase(uint32_t i) { c.erase(c.begin() + i); }
};

// Has only the end operations, so it fits add_ends and add_footprint but not add_index. Freeing
// the queue releases its links and leaves the records to the key_set.
struct gqueue_impl {
    GQueue *q = g_queue_new();
    gqueue_impl() = default;
    gqueue_impl(const gqueue_impl &) = delete;
    ~gqueue_impl() { g_queue_free(q); }
    void push_back(void *r) { g_queue_push_tail(q, r); }
    void *pop_front() { return g_queue_pop_head(q); }
    void *pop_back() { return g_queue_pop_tail(q); }
};

// Without pops it fits add_index and add_footprint only. No element free function is set, so
// erasing or freeing never touches a record; TRUE releases the pointer storage too.
struct gptrarray_impl {
    GPtrArray *p = g_ptr_array_new();
    gptrarray_impl() = default;
    gptrarray_impl(const gptrarray_impl &) = delete;
    ~gptrarray_impl() { g_ptr_array_free(p, TRUE); }
    void push_back(void *r) { g_ptr_array_add(p, r); }
    void *get(uint32_t i) { return g_ptr_array_index(p, i); }
    void insert(uint32_t i, void *r) { g_ptr_array_insert(p, static_cast<gint>(i), r); }
    // Moves the later pointers down by one and keeps their order, as erase on the standard
    // containers does; the _fast variant would fill the gap with the last element and do less
    // work.
    void erase(uint32_t i) { g_ptr_array_remove_index(p, i); }
};

// ks must hold at least n records; stack and insert_erase_random make one more and keep it back as
// the record they insert.
template <class Impl>
void fill(Impl &impl, const key_set &ks, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        impl.push_back(ks.records[static_cast<std::size_t>(i)]);
}

// As in the other timed workloads, impl belongs to the caller and outlives ks, so at its
// destruction it may hold pointers to freed keys. An implementation must therefore not read its
// records on teardown.
template <class Impl>
void queue(benchmark::State &state, Impl &impl, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), 1u << 30);
    fill(impl, ks, n);
    // The pop runs first, as the push's argument, so the size goes n, n - 1, n and the records
    // rotate through the container.
    for (auto _ : state)
        impl.push_back(impl.pop_front());
    set_ops(state, 1);
}

template <class Impl>
void stack(benchmark::State &state, Impl &impl, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n) + 1, 1u << 30);
    fill(impl, ks, n);
    void *r = ks.records.back();
    // The push comes first, so the size goes n, n + 1, n, and each pop returns the record just
    // pushed.
    for (auto _ : state) {
        impl.push_back(r);
        r = impl.pop_back();
    }
    set_ops(state, 1);
}

template <class Impl>
void get_random(benchmark::State &state, Impl &impl, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), 1u << 30);
    fill(impl, ks, n);
    // The default count is 65536 and the mask in the loop wraps there: (65535 + 1) & 65535 is 0.
    // Another count would have to be a power of two with a matching mask.
    const std::vector<uint32_t> at = random_indices(static_cast<uint32_t>(n));
    std::size_t next = 0;
    // Every record read goes into a running xor: handed a read's result
    // directly, or a copy of it, DoNotOptimize lets the compiler pass the
    // slot itself as its memory operand, and the record is never loaded.
    std::uintptr_t seen = 0;
    for (auto _ : state) {
        seen ^= reinterpret_cast<std::uintptr_t>(impl.get(at[next]));
        benchmark::DoNotOptimize(seen);
        next = (next + 1) & 65535;
    }
    set_ops(state, 1);
}

template <class Impl>
void insert_erase_random(benchmark::State &state, Impl &impl, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n) + 1, 1u << 30);
    fill(impl, ks, n);
    // Both bounds are n + 1. With n = 1000 an insertion may go at 0 to 1000, where 1000 appends,
    // and the erasure then finds 1001 records, again at 0 to 1000. The seeds differ because equal
    // sequences would erase the record just inserted.
    const std::vector<uint32_t> ins = random_indices(static_cast<uint32_t>(n) + 1, 65536, 1);
    const std::vector<uint32_t> era = random_indices(static_cast<uint32_t>(n) + 1, 65536, 2);
    void *r = ks.records.back();
    std::size_t next = 0;
    for (auto _ : state) {
        impl.insert(ins[next], r);
        impl.erase(era[next]);
        next = (next + 1) & 65535;
    }
    set_ops(state, 1);
}

template <class Make>
void footprint(benchmark::State &state, Make make, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), 1u << 30);
    for (auto _ : state) {
        // Read after ks is allocated and before the container exists, so the difference leaves the
        // keys out. The second reading comes while impl is still alive.
        const std::size_t before = heap_in_use();
        auto impl = make();
        fill(impl, ks, n);
        report_bytes(state, heap_in_use() - before, n);
    }
}

template <class Make>
void add_ends(const std::string &impl, Make make)
{
    // make is captured by value, since the lambda runs after add_ends has returned. Each run
    // builds a fresh container.
    add_sizes("array.queue", impl, [make](benchmark::State &s, int64_t n) {
        auto c = make();
        queue(s, c, n);
    });
    add_sizes("array.stack", impl, [make](benchmark::State &s, int64_t n) {
        auto c = make();
        stack(s, c, n);
    });
}

template <class Make>
void add_index(const std::string &impl, Make make)
{
    add_sizes("array.get_random", impl, [make](benchmark::State &s, int64_t n) {
        auto c = make();
        get_random(s, c, n);
    });
    add_sizes("array.insert_erase_random", impl, [make](benchmark::State &s, int64_t n) {
        auto c = make();
        insert_erase_random(s, c, n);
    });
}

template <class Make>
void add_footprint(const std::string &impl, Make make)
{
    add("memory.array", impl, 1000000, [make](benchmark::State &s, int64_t n) {
        footprint(s, make, n);
    })->Iterations(1);
}

// Initializing this constant performs the registration; its value carries nothing. The calls an
// implementation appears in follow from the operations its wrapper offers.
const bool registered = [] {
    auto kiv = [] { return kiv_impl(); };
    auto deque = [] { return std_impl<std::deque<void *>>(); };
    auto devector = [] { return std_impl<boost::container::devector<void *>>(); };
    auto gqueue = [] { return gqueue_impl(); };
    auto gptrarray = [] { return gptrarray_impl(); };
    add_ends("kiv", kiv);
    add_ends("kiv.hpp", [] { return hpp_impl(); });
    add_ends("std::deque", deque);
    add_ends("boost::devector", devector);
    add_ends("GQueue", gqueue);
    add_index("kiv", kiv);
    add_index("kiv.hpp", [] { return hpp_impl(); });
    add_index("std::deque", deque);
    add_index("boost::devector", devector);
    add_index("GPtrArray", gptrarray);
    add_footprint("kiv", kiv);
    add_footprint("std::deque", deque);
    add_footprint("boost::devector", devector);
    add_footprint("GQueue", gqueue);
    add_footprint("GPtrArray", gptrarray);
    return true;
}();

} // namespace
} // namespace bench
