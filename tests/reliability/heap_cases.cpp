#include "heap_driver.h"
#include "reliability.h"

namespace kiv_reliability {
namespace {

using kiv_fuzz::heap_op;

// With 64 keys: the first array and two doublings (8 to 32 slots), shifts,
// pops and erasures that halve it back to 8, a clear and a fresh first
// array. Key arguments are one byte.
std::vector<std::uint8_t> script(kiv_fuzz::ownership mode)
{
    kiv_fuzz::script s;
    s.put(static_cast<std::uint32_t>(mode)).put(1); // 64 keys
    s.op(heap_op::fill, {24});
    for (std::uint32_t i = 0; i < 25; ++i)
        s.put(i * 41 % 64);
    s.op(heap_op::shift, {3})
        .op(heap_op::shift, {63})
        .op(heap_op::drain, {19, 0x5A}) // 20 removals, pops and erasures
        .op(heap_op::insert, {7})
        .op(heap_op::clear)
        .op(heap_op::fill, {8, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    return s.bytes();
}

INSTANTIATE_TEST_SUITE_P(heap, Containers,
                         ::testing::Values(container_case{"heap", kiv_fuzz::run_heap, script, 500,
                                                          2048}));

} // namespace
} // namespace kiv_reliability
