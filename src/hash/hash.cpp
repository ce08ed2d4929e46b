// The three byte hashes. Each makes one pass over exactly `length` bytes,
// reads 32-bit words as little-endian from any alignment, allocates nothing
// and does not touch `data` when `length` is 0. All arithmetic is modulo
// 2^32 and every shift is logical (the values are unsigned).
//
// Speed is set by the chain of dependent operations that runs through the
// hash state from one block to the next; loads and loop counting sit beside
// it. The FNV step (xor, multiply: 4 cycles a byte) and the Wang mix (12 a
// word) compile to their chains as written. The three-word mix needs care
// to reach its 19 a block; see mix_line_right.
#include <cstdint>

#include "kiv.h"

namespace kiv {
namespace {

constexpr std::uint32_t hash_start = 0x9E3779B9u;
constexpr std::uint32_t fnv_prime = 16777619u; // 0x01000193

// Assembled from bytes, the word has the same value on any host and needs
// no alignment; GCC and Clang turn the pattern into a single load (and a
// byte swap on a big-endian host).
inline std::uint32_t load_le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Returns v unchanged, but the compiler must treat it as a new value made
// right here: it cannot re-associate arithmetic across it. No instruction
// is emitted.
inline std::uint32_t opaque(std::uint32_t v)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// Returns v unchanged, as a value that the compiler believes depends on
// `dep`, so whatever uses it is emitted after `dep` is computed. The
// hardware sees no such dependency; see mix_line_right.
inline std::uint32_t after(std::uint32_t v, std::uint32_t dep)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(v) : "r"(dep));
#else
    (void)dep;
#endif
    return v;
}

// The three-word mix as a dependency chain. Each line is
//     x = x - y - z;  x ^= z shifted
// where z is what the line before produced and x, y are older. So only z
// is on the chain: x - y can be ready before z is, and once z arrives one
// subtraction (beside the shift of z) and the exclusive-or remain, two
// steps a line. Two things keep a compiler from lengthening that:
//  - it may re-associate x - y - z into x - (y + z), which puts an addition
//    on the chain (GCC does this to the first line of a block); opaque()
//    pins the grouping (x - y) - z;
//  - it may hoist the next line's x - y above this line's chain operations;
//    an out-of-order core issues the older of two ready operations first,
//    so the hoisted one can then delay the chain by a step. after() places
//    x - y behind the previous line's result in program order.
// The value computed is the same in any arrangement.
inline std::uint32_t mix_line_right(std::uint32_t x, std::uint32_t y, std::uint32_t z, int shift)
{
    return (opaque(after(x, z) - y) - z) ^ (z >> shift);
}

inline std::uint32_t mix_line_left(std::uint32_t x, std::uint32_t y, std::uint32_t z, int shift)
{
    return (opaque(after(x, z) - y) - z) ^ (z << shift);
}

// Lines 2 to 9 of the mix.
inline void mix_rest(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c)
{
    b = mix_line_left(b, c, a, 8);
    c = mix_line_right(c, a, b, 13);
    a = mix_line_right(a, b, c, 12);
    b = mix_line_left(b, c, a, 16);
    c = mix_line_right(c, a, b, 5);
    a = mix_line_right(a, b, c, 3);
    b = mix_line_left(b, c, a, 10);
    c = mix_line_right(c, a, b, 15);
}

inline void mix(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c)
{
    a = mix_line_right(a, b, c, 13);
    mix_rest(a, b, c);
}

// a += word 0, b += word 1, c += word 2 of the block, then mix: the same
// values, with the first line arranged so that the words do not lengthen
// the chain. Its subtraction is regrouped by how early each part is known:
//     (a + w0) - (b + w1) - (c + w2)  =  ((a + w0 - w1 - w2) - b) - c
// a comes from three lines back, b from two, c from the line before; so
// all but the last step is done before c arrives, and c + w2 is formed
// beside that step for the shift. A block costs 19 steps: 2 per line and
// one for c + w2 ahead of the first shift.
inline void add_block_and_mix(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c,
                              const unsigned char *block)
{
    std::uint32_t w0 = load_le32(block);
    std::uint32_t w1 = load_le32(block + 4);
    std::uint32_t w2 = load_le32(block + 8);
    std::uint32_t early = opaque(a + w0 - w1 - w2);
    std::uint32_t rest = opaque(early - b);
    b += w1;
    std::uint32_t c_plus = c + w2;
    a = (rest - c) ^ (c_plus >> 13);
    c = c_plus;
    mix_rest(a, b, c);
}

// The same block step written plainly, for short inputs. A few blocks are
// too few for the chain to set the time: calls of short inputs overlap one
// another, and then the count of operations does. Below this length the
// plain form, which has fewer of them, is the faster one.
constexpr std::uint32_t chain_worthwhile = 72;

inline void mix_short(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c)
{
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

inline void add_block_and_mix_short(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c,
                                    const unsigned char *block)
{
    a += load_le32(block);
    b += load_le32(block + 4);
    c += load_le32(block + 8);
    mix_short(a, b, c);
}

// Steps 1 and 5 subtract the shifted value itself (not its complement).
inline std::uint32_t wmix(std::uint32_t h)
{
    h -= h << 15;
    h ^= h >> 10;
    h *= 9;
    h ^= h >> 6;
    h -= h << 11;
    h ^= h >> 16;
    return h;
}

} // namespace
} // namespace kiv

extern "C" {

// FNV-1a from 0x9E3779B9: xor in each byte, then multiply by the prime.
// Four bytes a turn: the chain is the same, but a short input's calls
// overlap one another, and there fewer loop branches make them cheaper
// (16 bytes about a quarter). The loops count the bytes left, as the other
// two hashes do: a pointer difference over 2 GiB or more does not fit a
// 32-bit ptrdiff_t.
KIV_API uint32_t KIV_CALL kiv_hash_fnv(const void *data, uint32_t length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    std::uint32_t h = kiv::hash_start;
    for (; length >= 4; length -= 4, p += 4) {
        h = (h ^ p[0]) * kiv::fnv_prime;
        h = (h ^ p[1]) * kiv::fnv_prime;
        h = (h ^ p[2]) * kiv::fnv_prime;
        h = (h ^ p[3]) * kiv::fnv_prime;
    }
    for (; length != 0; --length, ++p)
        h = (h ^ *p) * kiv::fnv_prime;
    return h;
}

// Twelve-byte blocks through the three-word mix. A tail of r bytes (1 to
// 11) adds r to c, its bytes at their places in a, b and the upper three
// bytes of c, and one more mix; without a tail c is returned as it is.
KIV_API uint32_t KIV_CALL kiv_hash_jenkins(const void *data, uint32_t length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = kiv::hash_start;
    // Counting by the end pointer leaves the loop nothing beside the chain
    // but one add and compare; with a running count as well, GCC's choice of
    // registers measured a step slower a block.
    const bool chain = length >= kiv::chain_worthwhile;
    if (chain) {
        for (const unsigned char *end = p + length / 12 * 12; p != end; p += 12)
            kiv::add_block_and_mix(a, b, c, p);
        length %= 12;
    } else {
        for (; length >= 12; length -= 12, p += 12)
            kiv::add_block_and_mix_short(a, b, c, p);
    }
    if (length == 0)
        return c;
    c += length;
    switch (length) {
    case 11: c += static_cast<std::uint32_t>(p[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<std::uint32_t>(p[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<std::uint32_t>(p[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<std::uint32_t>(p[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<std::uint32_t>(p[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<std::uint32_t>(p[5]) << 8; [[fallthrough]];
    case 5: b += p[4]; [[fallthrough]];
    case 4: a += static_cast<std::uint32_t>(p[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<std::uint32_t>(p[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<std::uint32_t>(p[1]) << 8; [[fallthrough]];
    default: a += p[0];
    }
    if (chain)
        kiv::mix(a, b, c);
    else
        kiv::mix_short(a, b, c);
    return c;
}

// Four-byte words, each added and mixed. A tail of r bytes (1 to 3) adds r
// and its bytes above the lowest one, then one more mix; without a tail the
// value after the last word's mix is returned.
KIV_API uint32_t KIV_CALL kiv_hash_wang(const void *data, uint32_t length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    std::uint32_t h = kiv::hash_start;
    for (; length >= 4; length -= 4, p += 4)
        h = kiv::wmix(h + kiv::load_le32(p));
    if (length == 0)
        return h;
    h += length;
    switch (length) {
    case 3: h += static_cast<std::uint32_t>(p[2]) << 24; [[fallthrough]];
    case 2: h += static_cast<std::uint32_t>(p[1]) << 16; [[fallthrough]];
    default: h += static_cast<std::uint32_t>(p[0]) << 8;
    }
    return kiv::wmix(h);
}

} // extern "C"
