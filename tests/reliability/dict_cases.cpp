#include "dict_driver.h"
#include "reliability.h"

namespace kiv_reliability {
namespace {

using kiv_fuzz::dict_op;

// With 64 keys, so that equal records meet: 30 insertions, each one node,
// searches, erasures at held positions (one byte each), a clear and a few
// insertions into the emptied dictionary.
std::vector<std::uint8_t> script(kiv_fuzz::ownership mode)
{
    kiv_fuzz::script s;
    s.put(static_cast<std::uint32_t>(mode)).put(1); // 64 keys
    s.op(dict_op::fill, {29});
    for (std::uint32_t i = 0; i < 30; ++i)
        s.put(i * 37 % 64 / 2);
    s.op(dict_op::find_first, {10})
        .op(dict_op::find_last, {10})
        .op(dict_op::lower_bound, {11})
        .op(dict_op::upper_bound, {11})
        .op(dict_op::erase, {0})
        .op(dict_op::erase, {13})
        .op(dict_op::drain, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        .op(dict_op::walk)
        .op(dict_op::clear)
        .op(dict_op::fill, {4, 5, 5, 5, 1, 9});
    return s.bytes();
}

INSTANTIATE_TEST_SUITE_P(dict, Containers,
                         ::testing::Values(container_case{"dict", kiv_fuzz::run_dict, script, 400,
                                                          2048}));

} // namespace
} // namespace kiv_reliability
