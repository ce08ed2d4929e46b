/*
 * Declares three hashes with one shared signature, so a benchmark can pass each through the same
 * function-pointer type.
 */
#ifndef KIV_BENCH_HASH_PLAIN_H
#define KIV_BENCH_HASH_PLAIN_H

#include <cstdint>

namespace bench {

[[gnu::noinline]] uint32_t plain_fnv(const void *data, uint32_t length);
[[gnu::noinline]] uint32_t plain_lookup2(const void *data, uint32_t length);
[[gnu::noinline]] uint32_t plain_wang(const void *data, uint32_t length);

} // namespace bench

#endif
