#include "array_driver.h"
#include "reliability.h"

namespace kiv_reliability {
namespace {

using kiv_fuzz::array_op;

// Three doublings (8 to 64 slots) from the back, insertions and removals on
// both sides of the middle, halvings from both ends, a wrap across the seam
// from the front, pops that shrink, a clear and a fresh first buffer. An
// index argument is two bytes: 0 (a plain pick, not a far index), then the
// index.
std::vector<std::uint8_t> script(kiv_fuzz::ownership mode)
{
    kiv_fuzz::script s;
    s.put(static_cast<std::uint32_t>(mode))
        .op(array_op::fill, {39, 0x00}) // 40 at the back
        .op(array_op::insert, {0, 3})
        .op(array_op::insert, {0, 35})
        .op(array_op::insert_null, {0, 4})
        .op(array_op::set, {0, 10})
        .op(array_op::set_same, {0, 11})
        .op(array_op::erase, {0, 20})
        .op(array_op::erase, {0, 2})
        .op(array_op::drain, {30, 0x55}) // 31 erased, alternating ends
        .op(array_op::fill, {19, 0xFF})  // 20 at the front
        .op(array_op::drain, {24, 0xAA}) // 25 popped, alternating ends
        .op(array_op::clear)
        .op(array_op::fill, {8, 0x0F}); // 9: a new buffer and its doubling
    return s.bytes();
}

INSTANTIATE_TEST_SUITE_P(array, Containers,
                         ::testing::Values(container_case{"array", kiv_fuzz::run_array, script,
                                                          500, 2048}));

} // namespace
} // namespace kiv_reliability
