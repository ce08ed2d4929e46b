// The plain loops a user would write for the same three hashes, kept out
// of line (a call each, as kiv's are) and compiled as written. They return
// kiv's values bit for bit; hash_bench.cpp checks that before timing.
#include "hash_plain.h"

namespace bench {

// Folds in one byte at a time, xor before multiply, so each step needs the previous result. Zero
// length returns the start value 0x9E3779B9 without reading data.
uint32_t plain_fnv(const void *data, uint32_t length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t h = 0x9E3779B9u;
    for (uint32_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

namespace {

// Builds the value byte by byte, lowest address least significant, so the result depends on
// neither alignment nor host byte order: bytes 01 02 03 04 give 0x04030201. The casts keep the
// shifts unsigned.
uint32_t word(const unsigned char *p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// The lookup2 mix as it is usually written.
#define PLAIN_MIX(a, b, c)                                                                         \
    do {                                                                                           \
        a -= b; a -= c; a ^= (c >> 13);                                                            \
        b -= c; b -= a; b ^= (a << 8);                                                             \
        c -= a; c -= b; c ^= (b >> 13);                                                            \
        a -= b; a -= c; a ^= (c >> 12);                                                            \
        b -= c; b -= a; b ^= (a << 16);                                                            \
        c -= a; c -= b; c ^= (b >> 5);                                                             \
        a -= b; a -= c; a ^= (c >> 3);                                                             \
        b -= c; b -= a; b ^= (a << 10);                                                            \
        c -= a; c -= b; c ^= (b >> 15);                                                            \
    } while (0)

// Carries a, b and c from one 12-byte block to the next. Only c is returned, and a 27-byte input
// takes two full blocks, then a tail of 3.
uint32_t plain_lookup2(const void *data, uint32_t length)
{
    const auto *k = static_cast<const unsigned char *>(data);
    uint32_t a = 0, b = 0, c = 0x9E3779B9u;
    uint32_t len = length;
    while (len >= 12) {
        a += word(k);
        b += word(k + 4);
        c += word(k + 8);
        PLAIN_MIX(a, b, c);
        k += 12;
        len -= 12;
    }
    // A length that is a multiple of 12 gets no closing mix; zero returns c's start value.
    if (len == 0)
        return c;
    // Adds the tail length, 1 to 11, not the total. It takes the low byte of c, which is why k[8]
    // below starts at bit 8.
    c += len;
    // Enters at the last tail byte and falls through to k[0]: with len 5, b gains k[4] and a gains
    // k[3] down to k[0].
    switch (len) {
    case 11: c += static_cast<uint32_t>(k[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(k[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<uint32_t>(k[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0];
    }
    PLAIN_MIX(a, b, c);
    return c;
}

uint32_t plain_wang(const void *data, uint32_t length)
{
    const auto *k = static_cast<const unsigned char *>(data);
    uint32_t h = 0x9E3779B9u;
    // The steps rely on uint32_t wrapping modulo 2^32, and their order is part of the hash value.
    auto wmix = [](uint32_t x) {
        x -= x << 15;
        x ^= x >> 10;
        x *= 9;
        x ^= x >> 6;
        x -= x << 11;
        x ^= x >> 16;
        return x;
    };
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4)
        h = wmix(h + word(k + i));
    const uint32_t r = length - i;
    // Whole words are already mixed, so nothing is added; zero length returns the start value.
    if (r == 0)
        return h;
    // The count, 1 to 3, goes in the low byte and the tail bytes above it: length 7 leaves i = 4
    // and r = 3, putting k[4], k[5] and k[6] at bits 8, 16 and 24.
    h += r;
    if (r > 2) h += static_cast<uint32_t>(k[i + 2]) << 24;
    if (r > 1) h += static_cast<uint32_t>(k[i + 1]) << 16;
    h += static_cast<uint32_t>(k[i]) << 8;
    return wmix(h);
}

} // namespace bench
