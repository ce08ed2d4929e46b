// Where the records sit: slot positions, head, tail and capacity after
// insertions and removals, from every canonical layout of small buffers,
// and the cases where the growth, shrink and seam rules show.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "array_support.h"

namespace {

using namespace array_test;
using kiv_test::rec;
using kiv_test::rec_value;

const kiv_array_ops plain_ops = {nullptr, nullptr};

// The shape rules in ring arithmetic. The records always sit in
// consecutive slots modulo the capacity, starting at head, so capacity,
// head and contents fix every slot: an insertion that moves the front side
// takes head one slot down, one that moves the back side keeps it.
shape after_insert(shape s, int count, int index)
{
    if (count == 0)
        return {s.capacity, 0}; // the first record goes into the first slot
    if (count == s.capacity) {
        // Growth: a wrapped upper run moves up by the old capacity.
        if (s.head != 0)
            s.head += s.capacity;
        s.capacity *= 2;
    }
    if (index < count - index)
        s.head = (s.head + s.capacity - 1) % s.capacity;
    return s;
}

shape after_remove(shape s, int count, int index)
{
    if (index < count - index) // the front side moves, also on a tie
        s.head = (s.head + 1) % s.capacity;
    const int left = count - 1;
    if (left == 0)
        s.head = 0;
    if (s.capacity > 8 && 3 * left <= s.capacity) {
        // Compaction into the lower half: a wrapped upper run comes down by
        // half, a run wholly in the upper half goes to the bottom, anything
        // else keeps its head.
        const int half = s.capacity / 2;
        if (s.head + left > s.capacity)
            s.head -= half;
        else if (s.head >= half)
            s.head = 0;
        s.capacity = half;
    }
    return s;
}

struct way_in {
    const char *name;
    // Inserts rec(value) at index into an array of count records; false
    // when this way cannot insert at that index.
    std::function<bool(kiv_array *, int count, int index, void *record)> insert;
};

const way_in ways_in[] = {
    {"insert", [](kiv_array *a, int, int i, void *r) { kiv_array_insert(a, i, r); return true; }},
    {"insert_front", [](kiv_array *a, int, int i, void *r) { return i == 0 && (kiv_array_insert_front(a, r), true); }},
    {"insert_back", [](kiv_array *a, int n, int i, void *r) { return i == n && (kiv_array_insert_back(a, r), true); }},
};

struct way_out {
    const char *name;
    // Removes the record at index of an array of count records; false when
    // this way cannot remove at that index. Pops check what they hand back.
    std::function<bool(kiv_array *, int count, int index)> remove;
};

const way_out ways_out[] = {
    {"erase", [](kiv_array *a, int, int i) { kiv_array_erase(a, i); return true; }},
    {"erase_front", [](kiv_array *a, int, int i) { return i == 0 && (kiv_array_erase_front(a), true); }},
    {"erase_back", [](kiv_array *a, int n, int i) { return i == n - 1 && (kiv_array_erase_back(a), true); }},
    {"pop_front",
     [](kiv_array *a, int, int i) {
         if (i != 0)
             return false;
         EXPECT_EQ(kiv_array_pop_front(a), rec(1));
         return true;
     }},
    {"pop_back",
     [](kiv_array *a, int n, int i) {
         if (i != n - 1)
             return false;
         EXPECT_EQ(kiv_array_pop_back(a), rec(static_cast<std::uintptr_t>(n)));
         return true;
     }},
};

std::vector<std::uintptr_t> one_to(int count)
{
    std::vector<std::uintptr_t> out;
    for (int k = 1; k <= count; ++k)
        out.push_back(static_cast<std::uintptr_t>(k));
    return out;
}

std::string where(const char *way, int capacity, int head, int count, int index)
{
    return std::string(way) + " at " + std::to_string(index) + " into capacity " + std::to_string(capacity) +
           ", head " + std::to_string(head) + ", count " + std::to_string(count) + ":";
}

// Every layout of 8, 16 and 32 slots (every head, every count, full and
// wrapped ones included), every index and every way in or out. This covers
// the seam in each position, the side chosen and its ties, growth from a
// contiguous and a wrapped full buffer, and each compaction case of the
// shrink.
TEST(ArrayLayouts, EveryInsertionMovesTheShorterSideAcrossTheSeam)
{
    for (int cap : {8, 16, 32})
        for (int count = 0; count <= cap; ++count)
            for (int head = 0; head < (count == 0 ? 1 : cap); ++head)
                for (int index = 0; index <= count; ++index)
                    for (const way_in &way : ways_in) {
                        kiv_array *array = make_layout(&plain_ops, nullptr, cap, head, count);
                        if (way.insert(array, count, index, rec(100))) {
                            std::vector<std::uintptr_t> expected = one_to(count);
                            expected.insert(expected.begin() + index, 100);
                            const std::string diff =
                                shape_mismatch(array, after_insert({cap, head}, count, index), expected);
                            ASSERT_EQ(diff, "") << where(way.name, cap, head, count, index);
                        }
                        kiv_array_free(array);
                    }
}

TEST(ArrayLayouts, EveryRemovalMovesTheShorterSideAndShrinksAtAThird)
{
    for (int cap : {8, 16, 32})
        for (int count = 1; count <= cap; ++count)
            for (int head = 0; head < cap; ++head)
                for (int index = 0; index < count; ++index)
                    for (const way_out &way : ways_out) {
                        kiv_array *array = make_layout(&plain_ops, nullptr, cap, head, count);
                        if (way.remove(array, count, index)) {
                            std::vector<std::uintptr_t> expected = one_to(count);
                            expected.erase(expected.begin() + index);
                            const std::string diff =
                                shape_mismatch(array, after_remove({cap, head}, count, index), expected);
                            ASSERT_EQ(diff, "") << where(way.name, cap, head, count, index);
                        }
                        kiv_array_free(array);
                    }
}

// The cases below start from a new array and follow the slots by hand.

class ArrayShapes : public ::testing::Test {
protected:
    void TearDown() override { kiv_array_free(array); }
    void *slot(int s) const { return array->buffer[s]; }
    kiv_array *array = kiv_array_create(&plain_ops, nullptr);
};

TEST_F(ArrayShapes, TheFirstInsertionObtainsEightSlotsAndUsesTheFirst)
{
    EXPECT_EQ(array->buffer, nullptr);
    kiv_array_insert(array, 0, rec(1));
    EXPECT_EQ(capacity(array), 8);
    EXPECT_EQ(head_slot(array), 0);
    EXPECT_EQ(tail_slot(array), 1);
    EXPECT_EQ(slot(0), rec(1));
}

TEST_F(ArrayShapes, EightAppendsFillTheBufferAndTheNinthDoublesIt)
{
    for (std::uintptr_t n = 1; n <= 8; ++n)
        kiv_array_insert(array, kiv_array_size(array), rec(n));
    EXPECT_EQ(capacity(array), 8);
    EXPECT_EQ(head_slot(array), 0);
    EXPECT_EQ(array->tail, array->buffer_end);
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(slot(s), rec(static_cast<std::uintptr_t>(s + 1)));
    kiv_array_insert_back(array, rec(9));
    EXPECT_EQ(capacity(array), 16);
    EXPECT_EQ(head_slot(array), 0);
    EXPECT_EQ(tail_slot(array), 9);
    EXPECT_EQ(slot(8), rec(9));
}

TEST_F(ArrayShapes, EightFrontInsertionsWrapToAFullBufferAndTheNinthGrowsIt)
{
    for (std::uintptr_t n = 1; n <= 8; ++n)
        kiv_array_insert(array, 0, rec(n));
    // The first went into slot 0, the next ones into 7, 6, ... 1.
    EXPECT_EQ(slot(0), rec(1));
    for (int s = 1; s < 8; ++s)
        EXPECT_EQ(slot(s), rec(static_cast<std::uintptr_t>(9 - s)));
    EXPECT_EQ(head_slot(array), 1);
    EXPECT_EQ(tail_slot(array), 1);
    EXPECT_EQ(kiv_array_size(array), 8);

    kiv_array_insert_front(array, rec(9));
    EXPECT_EQ(capacity(array), 16);
    for (int s = 9; s < 16; ++s) // slots 1 .. 7 moved up by 8
        EXPECT_EQ(slot(s), rec(static_cast<std::uintptr_t>(17 - s)));
    EXPECT_EQ(slot(8), rec(9));
    EXPECT_EQ(head_slot(array), 8);
    EXPECT_EQ(tail_slot(array), 1);
    EXPECT_EQ(slot(0), rec(1));
}

TEST_F(ArrayShapes, AFullBufferWrappedAtSlotThreeMovesItsUpperRunOnGrowth)
{
    for (std::uintptr_t n = 1; n <= 8; ++n)
        kiv_array_insert_back(array, rec(n));
    for (std::uintptr_t n = 9; n <= 11; ++n) {
        kiv_array_pop_front(array);
        kiv_array_insert_back(array, rec(n));
    }
    ASSERT_EQ(head_slot(array), 3);
    ASSERT_EQ(tail_slot(array), 3);
    kiv_array_insert_back(array, rec(12));
    EXPECT_EQ(capacity(array), 16);
    EXPECT_EQ(head_slot(array), 11);
    for (int s = 11; s < 16; ++s) // records 4 .. 8, formerly in slots 3 .. 7
        EXPECT_EQ(slot(s), rec(static_cast<std::uintptr_t>(s - 7)));
    EXPECT_EQ(slot(3), rec(12));
    EXPECT_EQ(tail_slot(array), 4);
}

// Ties between the two sides, with the records off slot 0 so that a move
// either way shows: {count, index, whether head moves}.
TEST(ArrayTies, InsertionMovesTheBackAndRemovalTheFront)
{
    struct tie_case {
        const char *what;
        int count;
        int index;
        bool insert;
        int head_after;
    };
    const tie_case cases[] = {
        {"insert at 2 of 4: indices 2 and 3 move up", 4, 2, true, 3},
        {"insert at 1 of 4: index 0 moves down", 4, 1, true, 2},
        {"remove 2 of 5 (a tie): indices 0 and 1 move up", 5, 2, false, 4},
        {"remove 2 of 4: index 3 moves down", 4, 2, false, 3},
        {"remove 1 of 4: index 0 moves up", 4, 1, false, 4},
    };
    for (const tie_case &c : cases) {
        kiv_array *array = make_layout(&plain_ops, nullptr, 8, 3, c.count);
        std::vector<std::uintptr_t> expected = one_to(c.count);
        if (c.insert) {
            kiv_array_insert(array, c.index, rec(100));
            expected.insert(expected.begin() + c.index, 100);
        } else {
            kiv_array_erase(array, c.index);
            expected.erase(expected.begin() + c.index);
        }
        EXPECT_EQ(shape_mismatch(array, {8, c.head_after}, expected), "") << c.what;
        kiv_array_free(array);
    }
}

TEST(ArrayShrink, SixteenSlotsHalveWhenFiveRecordsAreLeft)
{
    kiv_array *array = make_layout(&plain_ops, nullptr, 16, 0, 7);
    kiv_array_erase_back(array);
    EXPECT_EQ(capacity(array), 16) << "6 left: 18 > 16";
    kiv_array_erase_back(array);
    EXPECT_EQ(capacity(array), 8) << "5 left: 15 <= 16";
    kiv_array_free(array);
}

TEST(ArrayShrink, CompactionWrapsARunThatCrossesTheMiddle)
{
    // Six records in slots 3 .. 8 of 16; the removal leaves 4 .. 8.
    kiv_array *array = make_layout(&plain_ops, nullptr, 16, 3, 6);
    kiv_array_erase(array, 0);
    EXPECT_EQ(capacity(array), 8);
    EXPECT_EQ(head_slot(array), 4);
    EXPECT_EQ(tail_slot(array), 1);
    EXPECT_EQ(array->buffer[0], rec(6)); // formerly in slot 8
    EXPECT_EQ(contents(array), (std::vector<std::uintptr_t>{2, 3, 4, 5, 6}));
    kiv_array_free(array);
}

TEST(ArrayShrink, SeventeenRecordsPoppedFromTheBackHalveAtTenAndAtFive)
{
    kiv_array *array = kiv_array_create(&plain_ops, nullptr);
    for (std::uintptr_t n = 1; n <= 17; ++n)
        kiv_array_insert_back(array, rec(n));
    ASSERT_EQ(capacity(array), 32);
    std::vector<int> capacity_after; // indexed by the count left
    capacity_after.resize(17);
    for (int left = 16; left >= 0; --left) {
        EXPECT_EQ(kiv_array_pop_back(array), rec(static_cast<std::uintptr_t>(left + 1)));
        capacity_after[static_cast<std::size_t>(left)] = capacity(array);
    }
    for (int left = 0; left <= 16; ++left)
        EXPECT_EQ(capacity_after[static_cast<std::size_t>(left)], left > 10 ? 32 : left > 5 ? 16 : 8) << left;
    // The last removal leaves the 8-slot buffer, empty, head = tail = slot 0.
    EXPECT_NE(array->buffer, nullptr);
    EXPECT_EQ(head_slot(array), 0);
    EXPECT_EQ(tail_slot(array), 0);
    kiv_array_free(array);
}

TEST(ArrayShrink, RemovingTheOnlyRecordKeepsTheBufferAtSlotZero)
{
    kiv_array *array = make_layout(&plain_ops, nullptr, 8, 5, 1);
    kiv_array_erase(array, 0);
    EXPECT_EQ(shape_mismatch(array, {8, 0}, {}), "");
    EXPECT_EQ(kiv_array_empty(array), 1);
    kiv_array_free(array);
}

TEST(ArrayEnds, AQueueRunningAroundTheSeamNeverMovesARecord)
{
    kiv_array *array = kiv_array_create(&plain_ops, nullptr);
    for (std::uintptr_t n = 1; n <= 4; ++n)
        kiv_array_insert_front(array, rec(n));
    void **const buffer = array->buffer;
    // Each record stays in the slot it was put into until it is popped.
    std::vector<int> slot_of(100, -1);
    for (int32_t i = 0; i < 4; ++i)
        slot_of[rec_value(kiv_array_get(array, i))] = static_cast<int>(kiv::array_locate(array, i) - buffer);
    for (std::uintptr_t n = 5; n < 100; ++n) {
        kiv_array_insert_front(array, rec(n));
        slot_of[n] = head_slot(array);
        kiv_array_pop_back(array);
        ASSERT_EQ(array->buffer, buffer);
        ASSERT_EQ(capacity(array), 8);
        ASSERT_EQ(kiv_array_size(array), 4);
        for (int32_t i = 0; i < 4; ++i) {
            const std::uintptr_t value = n - static_cast<std::uintptr_t>(i);
            ASSERT_EQ(array->buffer[slot_of[value]], rec(value)) << "record " << value;
        }
    }
    kiv_array_free(array);
}

TEST(ArrayClear, ReturnsToNoBufferAndTheNextInsertionStartsAfresh)
{
    kiv_array *array = make_layout(&plain_ops, nullptr, 16, 11, 9);
    kiv_array_clear(array);
    EXPECT_EQ(array->buffer, nullptr);
    EXPECT_EQ(array->buffer_end, nullptr);
    EXPECT_EQ(array->head, nullptr);
    EXPECT_EQ(array->tail, nullptr);
    EXPECT_EQ(array->ops, &plain_ops);
    kiv_array_insert_front(array, rec(1));
    EXPECT_EQ(shape_mismatch(array, {8, 0}, {1}), "");
    kiv_array_free(array);
}

} // namespace
