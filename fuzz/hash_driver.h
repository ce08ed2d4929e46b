// The three hash functions against the byte-at-a-time model of
// hash_model.h.
//
// Input: one byte giving the misalignment (0 to 7) of the message, then the
// message. The message is placed at the very end of its own allocation, so
// that under AddressSanitizer a read past its last byte is caught; the
// message and its last twelve prefixes are hashed, which covers every tail
// length of both block sizes.
#ifndef KIV_FUZZ_HASH_DRIVER_H
#define KIV_FUZZ_HASH_DRIVER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "harness.h"
#include "hash_model.h"

namespace kiv_fuzz {

inline std::string run_hash(const std::uint8_t *data, std::size_t size, stats &figures,
                            faults = faults::from_input)
{
    run r("hash", figures, faults::external);
    input in(data, size);
    std::size_t offset = in.byte() % 8;
    std::size_t length = size > 0 ? size - 1 : 0;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[offset + length > 0 ? offset + length : 1]);
    std::uint8_t *message = block.get() + offset;
    if (length > 0)
        std::memcpy(message, data + 1, length);

    alloc_probe probe;
    for (std::size_t cut = 0; cut <= 12 && cut <= length; ++cut) {
        r.begin("hash");
        std::size_t n = length - cut;
        // An empty message is given as a null pointer: it must not be read.
        const std::uint8_t *p = n > 0 ? message : nullptr;
        auto len = static_cast<std::uint32_t>(n);
        struct {
            const char *name;
            std::uint32_t got, want;
        } results[] = {
            {"fnv", kiv_hash_fnv(p, len), hash_model::fnv(message, n)},
            {"jenkins", kiv_hash_jenkins(p, len), hash_model::jenkins(message, n)},
            {"wang", kiv_hash_wang(p, len), hash_model::wang(message, n)},
        };
        for (const auto &result : results) {
            char what[96];
            std::snprintf(what, sizeof what, "%s of %zu bytes at offset %zu: 0x%08X, model 0x%08X",
                          result.name, n, offset, result.got, result.want);
            KIV_FUZZ_EXPECT(r, result.got == result.want, what);
        }
    }
    KIV_FUZZ_EXPECT(r, !probe.allocated(), "a hash function allocated");
    return "";
}

} // namespace kiv_fuzz

#endif
