// Shared helpers of the benchmark programs: sizes, fixed-seed key sets,
// registration under the names bench/table.py reads, and the heap
// footprint of a container.
//
// Every benchmark is named "<family>.<workload>/<implementation>/<n>" and
// reports items_per_second, one item being one operation of its workload
// (an insertion, a lookup, a step of a walk, one push and one pop, ...), so
// that 1e9 / items_per_second is the time of one operation in ns.
// Implementations whose name ends in "+inline" are the usual C++ form with
// the comparison or hash inlined; they are shown beside the others but are
// not like for like, so they do not count as the best peer.
#ifndef KIV_BENCH_BENCH_H
#define KIV_BENCH_BENCH_H

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline const std::vector<int64_t> &sizes()
{
    static const std::vector<int64_t> s = {1000, 100000, 1000000};
    return s;
}

// n keys, uniformly drawn from [0, distinct) with a fixed seed, and the
// records that point to them. The keys never move once made.
struct key_set {
    std::vector<uint32_t> keys;
    std::vector<void *> records;

    key_set(std::size_t n, uint32_t distinct, uint32_t seed = 12345)
        : keys(n), records(n)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<uint32_t> pick(0, distinct - 1);
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = pick(rng);
            records[i] = &keys[i];
        }
    }
};

// n distinct keys in random order (table workloads), from [0, 2^31): the
// misses are drawn from [2^31, 2^32).
struct distinct_key_set {
    std::vector<uint32_t> keys;
    std::vector<void *> records;
    std::vector<uint32_t> miss_keys;

    distinct_key_set(std::size_t n, uint32_t seed = 777) : keys(n), records(n), miss_keys(n)
    {
        std::mt19937 rng(seed);
        std::vector<uint32_t> seen;
        seen.reserve(2 * n);
        while (seen.size() < 2 * n)
            seen.push_back(rng() & 0x7FFFFFFFu);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::shuffle(seen.begin(), seen.end(), rng);
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = seen[i];
            records[i] = &keys[i];
            miss_keys[i] = seen[(i * 7) % seen.size()] | 0x80000000u;
        }
    }
};

// A fixed-seed sequence of indices in [0, bound): 2^16 of them, so that the
// loop stays in cache and costs the same for every implementation.
inline std::vector<uint32_t> random_indices(uint32_t bound, std::size_t count = 65536,
                                            uint32_t seed = 4242)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> out(count);
    for (auto &i : out)
        i = static_cast<uint32_t>(rng() % bound);
    return out;
}

// Bytes the C runtime's heap has handed out and not taken back: in-use
// chunks of the main arena (headers included) plus mmapped chunks.
inline std::size_t heap_in_use()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// One container built for the benchmarks that only read it, kept from one
// repetition and one workload to the next: building 10^6 records for every
// repetition would cost more than the measuring. There is one for the whole
// program, so at most one such container lives at a time; asking for
// another implementation or size replaces it.
// Registers a measurement of the core's cycle time (calibrate.cpp).
void add_calibration();

struct built_slot {
    const void *tag = nullptr;
    int64_t n = -1;
    std::shared_ptr<void> holder;
};

inline built_slot &the_built_slot()
{
    static built_slot s;
    return s;
}

// Built is constructed from n and holds the keys and the container.
template <class Built>
Built &built_once(int64_t n)
{
    static const char tag = 0;
    built_slot &s = the_built_slot();
    if (s.tag != &tag || s.n != n) {
        s.holder.reset();
        s.holder = std::make_shared<Built>(n);
        s.tag = &tag;
        s.n = n;
    }
    return *static_cast<Built *>(s.holder.get());
}

template <class Fn>
benchmark::internal::Benchmark *add(const std::string &workload, const std::string &impl,
                                    int64_t n, Fn &&fn)
{
    const std::string name = workload + "/" + impl + "/" + std::to_string(n);
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn), n);
}

// Registers fn at every size.
template <class Fn>
void add_sizes(const std::string &workload, const std::string &impl, Fn fn)
{
    for (int64_t n : sizes())
        add(workload, impl, n, fn);
}

inline void set_ops(benchmark::State &state, int64_t ops_per_iteration)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ops_per_iteration);
}

// Reports a footprint measured once: bytes per record as a counter.
inline void report_bytes(benchmark::State &state, std::size_t bytes, int64_t records)
{
    state.counters["bytes_per_record"] = static_cast<double>(bytes) / static_cast<double>(records);
}

} // namespace bench

#endif
