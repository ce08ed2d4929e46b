#include "reliability.h"
#include "table_driver.h"

namespace kiv_reliability {
namespace {

using kiv_fuzz::table_op;

// With the key itself as the hash and 256 keys: the first array and three
// doublings (4 to 32 entries), replacements in place, erasures by key and by
// record, insertions into released entries, halvings back down, a clear and
// a fresh first array. Key arguments are one byte.
std::vector<std::uint8_t> script(kiv_fuzz::ownership mode)
{
    kiv_fuzz::script s;
    s.put(static_cast<std::uint32_t>(mode)).put(1).put(1); // identity hash, 256 keys
    s.op(table_op::fill, {19});
    for (std::uint32_t key = 0; key < 20; ++key)
        s.put(key * 7);
    s.op(table_op::insert, {14})        // replaces the record of key 14
        .op(table_op::insert_stored, {21})
        .op(table_op::erase, {7})
        .op(table_op::erase_record, {28})
        .op(table_op::erase, {200})     // not stored
        .op(table_op::insert, {100})    // into a released entry
        .op(table_op::insert, {101})
        .op(table_op::drain, {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        .op(table_op::clear)
        .op(table_op::fill, {4, 1, 2, 3, 4, 5});
    return s.bytes();
}

INSTANTIATE_TEST_SUITE_P(table, Containers,
                         ::testing::Values(container_case{"table", kiv_fuzz::run_table, script,
                                                          400, 2048}));

} // namespace
} // namespace kiv_reliability
