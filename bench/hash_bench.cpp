// The three hash functions against the plain loops of the same hashes
// (hash_plain.cpp) and, for reference, XXH32, a hash of another design with
// four independent lanes. Sizes 4, 16 and 64 bytes (time per call) and
// 4 KiB and 1 MiB (bytes per cycle against the dependency-chain bound).
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>

#include "bench.h"
#include "hash_plain.h"
#include "kiv.h"

namespace bench {
namespace {

const std::vector<int64_t> hash_sizes = {4, 16, 64, 4096, 1 << 20};

const unsigned char *input()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b((1 << 20) + 64);
        std::mt19937 rng(2024);
        for (auto &x : b)
            x = static_cast<unsigned char>(rng());
        return b;
    }();
    return bytes.data();
}

using hash_fn = uint32_t (*)(const void *, uint32_t);

uint32_t xxh32(const void *data, uint32_t length)
{
    return XXH32(data, length, 0);
}

void run(benchmark::State &state, hash_fn fn, int64_t n)
{
    const unsigned char *p = input();
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(p, static_cast<uint32_t>(n)));
    set_ops(state, 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void add_hash(const std::string &workload, const std::string &impl, hash_fn fn)
{
    for (int64_t n : hash_sizes)
        add(workload, impl, n, [fn](benchmark::State &s, int64_t n) { run(s, fn, n); });
}

// The plain loops must be the same functions: every length up to 100 at
// every alignment up to 4, and the large sizes.
void cross_check()
{
    const unsigned char *p = input();
    auto check = [p](hash_fn a, hash_fn b, const char *name, uint32_t off, uint32_t len) {
        if (a(p + off, len) != b(p + off, len)) {
            std::fprintf(stderr, "hash cross-check: %s differs at length %u\n", name, len);
            std::abort();
        }
    };
    for (uint32_t off = 0; off < 4; ++off) {
        for (uint32_t len = 0; len <= 100; ++len) {
            check(kiv_hash_fnv, plain_fnv, "fnv", off, len);
            check(kiv_hash_jenkins, plain_lookup2, "lookup2", off, len);
            check(kiv_hash_wang, plain_wang, "wang", off, len);
        }
    }
    check(kiv_hash_jenkins, plain_lookup2, "lookup2", 0, 1 << 20);
    check(kiv_hash_wang, plain_wang, "wang", 0, 1 << 20);
}

const bool registered = [] {
    cross_check();
    add_calibration();
    add_hash("hash.fnv", "kiv", kiv_hash_fnv);
    add_hash("hash.fnv", "plain loop", plain_fnv);
    add_hash("hash.fnv", "XXH32+ref", xxh32);
    add_hash("hash.jenkins", "kiv", kiv_hash_jenkins);
    add_hash("hash.jenkins", "plain loop", plain_lookup2);
    add_hash("hash.jenkins", "XXH32+ref", xxh32);
    add_hash("hash.wang", "kiv", kiv_hash_wang);
    add_hash("hash.wang", "plain loop", plain_wang);
    add_hash("hash.wang", "XXH32+ref", xxh32);
    add_calibration();
    return true;
}();

} // namespace
} // namespace bench
