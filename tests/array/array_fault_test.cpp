// Allocation failure and the capacity bound: what each operation leaves
// behind when the handle, the first buffer, a doubled or a halved buffer
// cannot be had.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "array_support.h"
#include "common/fault.h"

namespace {

using namespace array_test;
using kiv::fault_site;
using kiv_test::rec;
using kiv_test::rec_value;

// The tests make a chosen allocation fail and compare the array with what the operation must leave
// behind. Most arm the fault just before one operation and reset it right after, so that later
// steps can allocate; the script test keeps it armed for a whole run. They share copies, which
// counting_copy raises, to tell whether an insertion got as far as copying its record.
int copies = 0;

void *KIV_CALL counting_copy(void *, void *record)
{
    ++copies;
    return record;
}

const kiv_array_ops counting_ops = {counting_copy, nullptr};

// The script test reads this before arming and again after fault_reset, so the count must keep
// adding up across both.
std::int64_t failures() { return kiv::fault_failures(fault_site::allocation); }

class ArrayFaults : public ::testing::Test {
protected:
    void SetUp() override { copies = 0; }
    // A failed ASSERT returns with the fault still armed; the reset here keeps it out of the next
    // test.
    void TearDown() override { kiv::fault_reset(); }
};

struct way_in {
    const char *name;
    std::function<void(kiv_array *, void *)> insert;
};

const way_in ways_in[] = {
    {"insert at 0", [](kiv_array *a, void *r) { kiv_array_insert(a, 0, r); }},
    {"insert at 3", [](kiv_array *a, void *r) { kiv_array_insert(a, 3, r); }},
    {"insert at count", [](kiv_array *a, void *r) { kiv_array_insert(a, kiv_array_size(a), r); }},
    {"insert_front", [](kiv_array *a, void *r) { kiv_array_insert_front(a, r); }},
    {"insert_back", [](kiv_array *a, void *r) { kiv_array_insert_back(a, r); }},
};

TEST_F(ArrayFaults, CreateReturnsNullWhenTheHandleCannotBeHad)
{
    kiv::fault_fail_nth(fault_site::allocation, 1);
    EXPECT_EQ(kiv_array_create(&counting_ops, nullptr), nullptr);
}

TEST_F(ArrayFaults, AnInsertionWithoutAFirstBufferHasNoEffect)
{
    for (const way_in &way : ways_in) {
        if (std::strcmp(way.name, "insert at 3") == 0)
            continue; // not a valid index of an empty array
        kiv_array *array = kiv_array_create(&counting_ops, nullptr);
        // Armed only after the create, whose handle would otherwise use up the one failure.
        kiv::fault_fail_nth(fault_site::allocation, 1);
        way.insert(array, rec(1));
        kiv::fault_reset();
        EXPECT_EQ(array->buffer, nullptr) << way.name;
        EXPECT_EQ(array->head, nullptr) << way.name;
        EXPECT_EQ(kiv_array_size(array), 0) << way.name;
        EXPECT_EQ(copies, 0) << way.name;
        // The same call works once memory is back, and even insert_front puts the first record of
        // a new buffer of 8 in slot 0.
        way.insert(array, rec(1));
        EXPECT_EQ(shape_mismatch(array, {8, 0}, {1}), "") << way.name;
        EXPECT_EQ(copies, 1) << way.name;
        copies = 0;
        kiv_array_free(array);
    }
}

TEST_F(ArrayFaults, AGrowthThatFailsLeavesTheArrayAsItWas)
{
    // With head 3 the eight records fill slots 3 to 7 and then 0 to 2. No slot is free in either
    // layout, so every insertion has to grow.
    for (int head : {0, 3}) // full and contiguous, full and wrapped
        for (const way_in &way : ways_in) {
            kiv_array *array = make_layout(&counting_ops, nullptr, 8, head, 8);
            const kiv_array before = *array;
            // The memcmp below covers only the handle; the copied slots reveal a record that was
            // moved or overwritten inside the buffer.
            std::vector<void *> slots(array->buffer, array->buffer_end);
            kiv::fault_fail_nth(fault_site::allocation, 1);
            way.insert(array, rec(100));
            kiv::fault_reset();
            EXPECT_EQ(std::memcmp(array, &before, sizeof before), 0) << way.name << ", head " << head;
            EXPECT_EQ(std::vector<void *>(array->buffer, array->buffer_end), slots) << way.name;
            EXPECT_EQ(copies, 0) << way.name;
            kiv_array_free(array);
        }
}

// One case per compaction: the failed shrink puts the records back where
// they stood, so the array is exactly what the removal alone left; the next
// removal tries again.
TEST_F(ArrayFaults, AShrinkThatCannotReallocateKeepsTheLargerBuffer)
{
    struct shrink_case {
        const char *compaction;
        int head;
        int index; // removed from 6 records in 16 slots
        int head_after;
    };
    // Head 13 puts the records in slots 13 to 15 and 0 to 2; removing the last leaves the head
    // alone. Head 10 fills 10 to 15, and removing the first leaves 11 to 15. Head 3 fills 3 to 8,
    // and removing the first leaves 4 to 8, where slot 8 does not exist in a buffer of 8 and would
    // wrap to 0.
    const shrink_case cases[] = {
        {"wrapped: the upper run would come down", 13, 5, 13},
        {"contiguous in the upper half: all would go to the bottom", 10, 0, 11},
        {"contiguous across the middle: the upper part would wrap", 3, 0, 4},
    };
    for (const shrink_case &c : cases) {
        kiv_array *array = make_layout(&counting_ops, nullptr, 16, c.head, 6);
        void **const buffer = array->buffer;
        std::vector<std::uintptr_t> expected = {1, 2, 3, 4, 5, 6};
        expected.erase(expected.begin() + c.index);
        kiv::fault_fail_nth(fault_site::allocation, 1);
        kiv_array_erase(array, c.index);
        kiv::fault_reset();
        EXPECT_EQ(array->buffer, buffer) << c.compaction;
        EXPECT_EQ(shape_mismatch(array, {16, c.head_after}, expected), "") << c.compaction;
        // Five records in 16 slots are too few for the occupancy check; its complaint shows that a
        // shrink was due and did not happen.
        EXPECT_NE(kiv::array_check_occupancy(array), nullptr) << c.compaction;

        // The fault is gone, so this removal shrinks successfully and leaves 4 records in 8 slots.
        kiv_array_erase_back(array);
        expected.pop_back();
        EXPECT_EQ(capacity(array), 8) << c.compaction;
        EXPECT_EQ(kiv::array_check(array), nullptr) << c.compaction;
        EXPECT_EQ(contents(array), expected) << c.compaction;
        kiv_array_free(array);
    }
}

// A script that obtains, grows, shrinks, clears and obtains again, run with
// the 1st, 2nd, 3rd ... allocation failing (once, and from then on) until a
// run injects nothing. A failed insertion must leave the array unchanged
// without calling copy; every other step must act as without failures.
TEST_F(ArrayFaults, EveryAllocationOfAScriptMayFail)
{
    using step = std::function<void(kiv_array *, std::deque<std::uintptr_t> &, std::uintptr_t)>;
    std::vector<std::pair<bool, step>> script; // {inserts, step}
    auto insert = [&](step s) { script.push_back({true, std::move(s)}); };
    auto remove = [&](step s) { script.push_back({false, std::move(s)}); };
    for (int k = 0; k < 40; ++k) {
        insert([](kiv_array *a, auto &m, std::uintptr_t v) { kiv_array_insert_back(a, rec(v)); m.push_back(v); });
        insert([](kiv_array *a, auto &m, std::uintptr_t v) { kiv_array_insert_front(a, rec(v)); m.push_front(v); });
        // The index comes from the model, so it suits the array only because the run below keeps
        // both equal after every step.
        insert([](kiv_array *a, auto &m, std::uintptr_t v) {
            const int32_t i = static_cast<int32_t>(m.size() / 3);
            kiv_array_insert(a, i, rec(v));
            m.insert(m.begin() + i, v);
        });
    }
    // Insertions may have failed, so a removal may find the array empty.
    for (int k = 0; k < 39; ++k) {
        remove([](kiv_array *a, auto &m, std::uintptr_t) {
            kiv_array_erase_front(a);
            if (!m.empty())
                m.pop_front();
        });
        remove([](kiv_array *a, auto &m, std::uintptr_t) {
            kiv_array_pop_back(a);
            if (!m.empty())
                m.pop_back();
        });
        // Two thirds of the size, rounded down, is a valid index unless the array is empty: size 1
        // gives 0, size 3 gives 2. An empty array gets an erase at 0, which must do nothing.
        remove([](kiv_array *a, auto &m, std::uintptr_t) {
            const int32_t i = static_cast<int32_t>(m.size() * 2 / 3);
            kiv_array_erase(a, i);
            if (!m.empty())
                m.erase(m.begin() + i);
        });
    }
    // Without failures, 120 insertions less 117 removals leave 3 records for the clear to drop.
    remove([](kiv_array *a, auto &m, std::uintptr_t) { kiv_array_clear(a); m.clear(); });
    for (int k = 0; k < 3; ++k)
        insert([](kiv_array *a, auto &m, std::uintptr_t v) { kiv_array_insert_back(a, rec(v)); m.push_back(v); });

    for (bool sticky : {false, true})
        for (std::int64_t nth = 1;; ++nth) {
            const std::int64_t failed_before = failures();
            kiv::fault_fail_nth(fault_site::allocation, nth, sticky);
            kiv_array *array = kiv_array_create(&counting_ops, nullptr);
            if (array == nullptr) {
                ASSERT_GT(failures(), failed_before);
                kiv::fault_reset();
                continue;
            }
            std::deque<std::uintptr_t> model;
            for (std::size_t s = 0; s < script.size(); ++s) {
                const std::int64_t failed = failures();
                const int copied = copies;
                // The step changes a copy of the model, which is adopted only if the step was
                // meant to take effect.
                std::deque<std::uintptr_t> after = model;
                // Counting from 1 gives each step its own nonzero value, so a misplaced record
                // shows up in the contents.
                script[s].second(array, after, s + 1);
                const bool inserts = script[s].first;
                // A failure during an insertion means it must have done nothing. During a removal
                // it can only have spoiled the shrink, so the removal still counts and goes to the
                // other branch.
                if (inserts && failures() > failed) {
                    ASSERT_EQ(copies, copied) << "step " << s << ", allocation " << nth;
                } else {
                    ASSERT_EQ(copies, copied + (inserts ? 1 : 0)) << "step " << s << ", allocation " << nth;
                    model = after;
                }
                ASSERT_EQ(kiv::array_check(array), nullptr) << "step " << s << ", allocation " << nth;
                ASSERT_EQ(contents(array), std::vector<std::uintptr_t>(model.begin(), model.end()))
                    << "step " << s << ", allocation " << nth << (sticky ? ", sticky" : "");
            }
            kiv_array_free(array);
            kiv::fault_reset();
            if (failures() == failed_before)
                break; // this run needed fewer allocations than nth
        }
}

} // namespace
