// Binary heap against std::priority_queue and boost::heap::d_ary_heap
// (arity 2): push n then pop all, a steady mix of push and pop at size n,
// and replacing the top at size n (kiv_heap_shift; the peers have no such
// operation and pop then push, as their users would).
#include <boost/heap/d_ary_heap.hpp>
#include <queue>
#include <vector>

#include "bench.h"
#include "callbacks.h"
#include "kiv.hpp"

namespace bench {
namespace {

using pq_fn = std::priority_queue<void *, std::vector<void *>, fn_greater>;
using pq_inline = std::priority_queue<void *, std::vector<void *>, serial_greater_inline>;
using dary_fn = boost::heap::d_ary_heap<void *, boost::heap::arity<2>, boost::heap::compare<fn_greater>>;
using dary_inline =
    boost::heap::d_ary_heap<void *, boost::heap::arity<2>, boost::heap::compare<serial_greater_inline>>;

fn_greater greater_fn() { return fn_greater{heap_ops()->compare, context()}; }

// Adapters giving every implementation the same three operations.
struct kiv_impl {
    kiv_heap *h = kiv_heap_create(heap_ops(), context());
    kiv_impl() = default;
    kiv_impl(const kiv_impl &) = delete;
    ~kiv_impl() { kiv_heap_free(h); }
    void push(void *r) { kiv_heap_insert(h, r); }
    void *top() { return kiv_heap_top(h); }
    void *pop() { return kiv_heap_pop(h); }
    void *shift(void *r) { return kiv_heap_shift(h, r); }
};

// The same calls through kiv.hpp, in the same order.
struct hpp_impl {
    kiv::priority_queue<void *, hpp_serial_order> q;
    void push(void *r) { q.push(r); }
    void *top() { return q.top(); }
    void *pop() { return *q.extract_top(); }
    void *shift(void *r) { return q.replace_top(r); }
};

// std::priority_queue and boost::heap::d_ary_heap share this interface:
// push, top and pop; shift is pop then push, as a user of either writes it.
template <class Q>
struct queue_impl {
    Q q;
    queue_impl() = default;
    explicit queue_impl(const typename Q::value_compare &c) : q(c) {}
    void push(void *r) { q.push(r); }
    void *top() { return q.top(); }
    void *pop()
    {
        void *t = q.top();
        q.pop();
        return t;
    }
    void *shift(void *r)
    {
        void *t = q.top();
        q.pop();
        q.push(r);
        return t;
    }
};

template <class Impl>
void push_pop_all(benchmark::State &state, Impl &impl, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), 1u << 30);
    for (auto _ : state) {
        for (int64_t i = 0; i < n; ++i)
            impl.push(ks.records[static_cast<std::size_t>(i)]);
        for (int64_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(impl.pop());
    }
    set_ops(state, n);
}

// The hold model of priority-queue benchmarks: the heap stays at n records;
// each step pushes a record whose key is the top's plus a random delta and
// pops the top (mix), or puts that record in place of the top (shift). The
// keys climb for ever, and the comparison is serial-number arithmetic,
// valid while the live keys span less than 2^31: they span less than 2^29.
struct hold {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> deltas;
    void *spare;
    std::size_t next = 0;

    explicit hold(int64_t n) : keys(static_cast<std::size_t>(n) + 1), deltas(65536)
    {
        std::mt19937 rng(99);
        for (auto &k : keys)
            k = rng() & (span - 1);
        for (auto &d : deltas)
            d = rng() & (span - 1);
        spare = &keys.back();
    }
    static constexpr uint32_t span = 1u << 28;

    void *fresh(void *top)
    {
        *static_cast<uint32_t *>(spare) = key_of(top) + deltas[next];
        next = (next + 1) & 65535;
        return spare;
    }
};

template <class Impl>
void mix(benchmark::State &state, Impl &impl, int64_t n)
{
    hold h(n);
    for (int64_t i = 0; i < n; ++i)
        impl.push(&h.keys[static_cast<std::size_t>(i)]);
    for (auto _ : state) {
        impl.push(h.fresh(impl.top()));
        h.spare = impl.pop();
    }
    set_ops(state, 1);
}

template <class Impl>
void shift(benchmark::State &state, Impl &impl, int64_t n)
{
    hold h(n);
    for (int64_t i = 0; i < n; ++i)
        impl.push(&h.keys[static_cast<std::size_t>(i)]);
    for (auto _ : state)
        h.spare = impl.shift(h.fresh(impl.top()));
    set_ops(state, 1);
}

// Heap bytes held by the container with n records pushed one by one.
template <class Make>
void footprint(benchmark::State &state, Make make, int64_t n)
{
    key_set ks(static_cast<std::size_t>(n), 1u << 30);
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        {
            auto q = make();
            for (int64_t i = 0; i < n; ++i)
                q.push(ks.records[static_cast<std::size_t>(i)]);
            report_bytes(state, heap_in_use() - before, n);
        }
    }
}

template <class Make>
void add_all(const std::string &impl, Make make)
{
    add_sizes("heap.push_pop_all", impl, [make](benchmark::State &s, int64_t n) {
        auto q = make();
        push_pop_all(s, q, n);
    });
    add_sizes("heap.push_pop_mix", impl, [make](benchmark::State &s, int64_t n) {
        auto q = make();
        mix(s, q, n);
    });
    add_sizes("heap.shift", impl, [make](benchmark::State &s, int64_t n) {
        auto q = make();
        shift(s, q, n);
    });
    if (impl.ends_with("+inline"))
        return; // the same storage as the function-pointer form
    add("memory.heap", impl, 1000000, [make](benchmark::State &s, int64_t n) {
        footprint(s, make, n);
    })->Iterations(1);
}

const bool registered = [] {
    add_all("kiv", [] { return kiv_impl(); });
    add_all("kiv.hpp", [] { return hpp_impl(); });
    add_all("std::priority_queue", [] { return queue_impl<pq_fn>(greater_fn()); });
    add_all("boost::d_ary_heap", [] { return queue_impl<dary_fn>(greater_fn()); });
    add_all("std::priority_queue+inline", [] { return queue_impl<pq_inline>(); });
    add_all("boost::d_ary_heap+inline", [] { return queue_impl<dary_inline>(); });
    return true;
}();

} // namespace
} // namespace bench
