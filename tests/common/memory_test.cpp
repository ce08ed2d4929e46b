// The one size bound of the containers' arrays. It is a decision on numbers
// alone, so both word sizes are checked on any host without gigabytes.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/memory.h"

namespace {

// The limit is an argument instead of the build's own PTRDIFF_MAX, so a row can pair any count
// with either word size. The close calls: 2^27 * 12 = 1610612736 is below 2147483647 and fits,
// 2^28 * 12 = 3221225472 is not.
TEST(MemoryBounds, AnArrayFitsWhileItsCountIsAnInt32AndItsBytesStayBelowTheLimit)
{
    constexpr std::uint64_t wide = INT64_MAX; // PTRDIFF_MAX of a 64-bit target
    constexpr std::uint64_t narrow = INT32_MAX; // and of a 32-bit one
    const struct {
        const char *what;
        std::int64_t count;
        std::uint64_t elem_size;
        std::uint64_t max_bytes;
        bool fits;
    } cases[] = {
        {"no elements", 0, 8, wide, false},
        {"a negative count", -8, 8, wide, false},
        {"64-bit: 2^30 slots are still counted by an int32_t", 1 << 30, 8, wide, true},
        {"64-bit: 2^31 slots would pass INT32_MAX", std::int64_t{1} << 31, 8, wide, false},
        {"64-bit: 2^30 table entries of 24 bytes", 1 << 30, 24, wide, true},
        {"32-bit: 2^28 slots are 1 GiB", 1 << 28, 4, narrow, true},
        {"32-bit: 2^29 slots are 2 GiB, past PTRDIFF_MAX", 1 << 29, 4, narrow, false},
        {"32-bit: 2^30 slots would wrap a 32-bit size to 0", 1 << 30, 4, narrow, false},
        {"32-bit: 2^27 table entries of 12 bytes are 1.5 GiB", 1 << 27, 12, narrow, true},
        {"32-bit: 2^28 table entries would be 3 GiB", 1 << 28, 12, narrow, false},
        {"the smallest array", 4, 12, narrow, true},
    };
    // The row's text is streamed into the failure message, since the loop gives each row the same
    // source line.
    for (const auto &c : cases)
        EXPECT_EQ(kiv::mem_array_fits(c.count, c.elem_size, c.max_bytes), c.fits) << c.what;
}

TEST(MemoryBounds, TheByteSizeIsExactOrZeroOnThisTarget)
{
    constexpr bool narrow = sizeof(void *) == 4;
    EXPECT_EQ(kiv::mem_array_bytes(16, sizeof(void *)), 16 * sizeof(void *));
    // 2^28 pointers take 1 GiB with 4-byte pointers and 2 GiB with 8-byte ones, so both targets
    // must return the exact product.
    EXPECT_EQ(kiv::mem_array_bytes(std::int64_t{1} << 28, sizeof(void *)),
              (std::size_t{1} << 28) * sizeof(void *));
    // With 4-byte pointers 2^29 * 4 is 2^31, one more than INT32_MAX, so the answer is 0; with
    // 8-byte pointers it is 4 GiB.
    EXPECT_EQ(kiv::mem_array_bytes(std::int64_t{1} << 29, sizeof(void *)),
              narrow ? 0 : (std::size_t{1} << 29) * sizeof(void *));
    // The count alone rules this out: 2^31 is one past INT32_MAX, whatever the pointer size.
    EXPECT_EQ(kiv::mem_array_bytes(std::int64_t{1} << 31, sizeof(void *)), 0u);
}

} // namespace
