// Straightforward byte-at-a-time implementations of the three hashes, as
// their rules read, for the hash driver to compare the library's word-wise
// ones with.
#ifndef KIV_FUZZ_HASH_MODEL_H
#define KIV_FUZZ_HASH_MODEL_H

#include <cstddef>
#include <cstdint>

namespace kiv_fuzz::hash_model {

// Seeds h in fnv and wang and c in jenkins, so each returns this value for an empty message.
constexpr std::uint32_t start = 0x9E3779B9u;

inline std::uint32_t fnv(const std::uint8_t *data, std::size_t length)
{
    std::uint32_t h = start;
    for (std::size_t i = 0; i < length; ++i) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

// Builds the word least significant byte first, whatever the host's byte order or the alignment of
// p. The casts come before the shifts because a byte promoted to int could reach the sign bit when
// shifted by 24.
inline std::uint32_t word(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void mix(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c)
{
    a = a - b - c; a ^= c >> 13;
    b = b - c - a; b ^= a << 8;
    c = c - a - b; c ^= b >> 13;
    a = a - b - c; a ^= c >> 12;
    b = b - c - a; b ^= a << 16;
    c = c - a - b; c ^= b >> 5;
    a = a - b - c; a ^= c >> 3;
    b = b - c - a; b ^= a << 10;
    c = c - a - b; c ^= b >> 15;
}

inline std::uint32_t jenkins(const std::uint8_t *data, std::size_t length)
{
    std::uint32_t a = 0, b = 0, c = start;
    std::size_t at = 0;
    // at never passes length, so the unsigned difference cannot wrap.
    for (; length - at >= 12; at += 12) {
        a += word(data + at);
        b += word(data + at + 4);
        c += word(data + at + 8);
        mix(a, b, c);
    }
    std::size_t r = length - at;
    if (r == 0)
        return c;
    // The tail length goes into the low byte position of c, so tail bytes 8 to 10 are shifted by
    // 8, 16 and 24 to leave it free. With 13 bytes, one block is mixed, then c gains 1 and a gains
    // data[12].
    c += static_cast<std::uint32_t>(r);
    for (std::size_t i = 0; i < r; ++i) {
        std::uint32_t k = data[at + i];
        if (i < 4)
            a += k << (8 * i);
        else if (i < 8)
            b += k << (8 * (i - 4));
        else
            c += k << (8 * (i - 7));
    }
    mix(a, b, c);
    return c;
}

inline std::uint32_t wmix(std::uint32_t h)
{
    h = h - (h << 15);
    h ^= h >> 10;
    h *= 9;
    h ^= h >> 6;
    h = h - (h << 11);
    h ^= h >> 16;
    return h;
}

inline std::uint32_t wang(const std::uint8_t *data, std::size_t length)
{
    std::uint32_t h = start;
    std::size_t at = 0;
    for (; length - at >= 4; at += 4)
        h = wmix(h + word(data + at));
    std::size_t r = length - at;
    if (r == 0)
        return h;
    // At most three bytes are left, shifted past the low byte, which takes their count: for 6
    // bytes h gains 2, data[4] << 8 and data[5] << 16.
    h += static_cast<std::uint32_t>(r);
    for (std::size_t i = 0; i < r; ++i)
        h += static_cast<std::uint32_t>(data[at + i]) << (8 * (i + 1));
    return wmix(h);
}

} // namespace kiv_fuzz::hash_model

#endif
