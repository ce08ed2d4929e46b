// The heap as callers see it through the shared library: order, ties,
// shift, and which records reach copy and destroy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "heap_fixture.h"
#include "kiv.h"

namespace {

using heap_test::key_of;
using heap_test::record;
using heap_test::recorder;
using records = std::vector<void *>;

// A heap over a recorder; with_copy and with_destroy choose the slots.
class Heap {
public:
    // The heap is given the addresses of rec.ops and rec, so the recorder has to exist first and
    // stay at the same address for as long as the heap does.
    Heap(bool with_copy, bool with_destroy) : rec(with_copy, with_destroy)
    {
        heap = kiv_heap_create(&rec.ops, &rec);
    }
    // A destructor's body runs before the members are destroyed, so rec can still record the
    // destroy calls that kiv_heap_free makes for records left in the heap.
    ~Heap() { kiv_heap_free(heap); }
    // A copied Heap would hold the same kiv_heap pointer, and the two destructors would free it
    // twice.
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    void insert(std::initializer_list<void *> list)
    {
        for (void *r : list)
            kiv_heap_insert(heap, r);
    }

    records pop_all()
    {
        records out;
        // The loop asks for emptiness instead of waiting for a null from pop, because a stored
        // null record is also popped as null and would end it early.
        while (kiv_heap_empty(heap) == 0)
            out.push_back(kiv_heap_pop(heap));
        return out;
    }

    recorder rec;
    kiv_heap *heap;
};

TEST(HeapBlackBox, ANewHeapIsEmptyAndItsRemovalsCallNothing)
{
    Heap h(true, true);
    ASSERT_NE(h.heap, nullptr);
    EXPECT_EQ(kiv_heap_size(h.heap), 0);
    EXPECT_EQ(kiv_heap_empty(h.heap), 1);
    EXPECT_EQ(kiv_heap_top(h.heap), nullptr);
    EXPECT_EQ(kiv_heap_pop(h.heap), nullptr);
    kiv_heap_erase_top(h.heap);
    kiv_heap_clear(h.heap);
    EXPECT_EQ(kiv_heap_size(h.heap), 0);
    EXPECT_EQ(h.rec.compares, 0);
    EXPECT_TRUE(h.rec.copied.empty());
    EXPECT_TRUE(h.rec.destroyed.empty());
}

TEST(HeapBlackBox, ThreeOneTwoLeaveAsOneTwoThree)
{
    Heap h(false, false);
    h.insert({record(3), record(1), record(2)});
    EXPECT_EQ(kiv_heap_size(h.heap), 3);
    EXPECT_EQ(kiv_heap_empty(h.heap), 0);
    EXPECT_EQ(kiv_heap_top(h.heap), record(1));
    EXPECT_EQ(h.pop_all(), (records{record(1), record(2), record(3)}));
    EXPECT_EQ(kiv_heap_pop(h.heap), nullptr);
}

TEST(HeapBlackBox, WhatCopyReturnsIsStoredAndHandedBack)
{
    Heap h(true, true);
    kiv_heap_insert(h.heap, record(4));
    kiv_heap_insert(h.heap, record(2));
    // Fatal on a mismatch, since the lines below index copied[0] and copied[1].
    ASSERT_EQ(h.rec.copied.size(), 2u);
    EXPECT_EQ(kiv_heap_top(h.heap), h.rec.copied[1]);
    // Copies are recorded in insertion order, 4 then 2, but leave by key: copied[1] with key 2
    // comes out before copied[0] with key 4.
    EXPECT_EQ(h.pop_all(), (records{h.rec.copied[1], h.rec.copied[0]}));
    // The destroy slot is set here, so an empty list shows that pop hands the record to the caller
    // without destroying it.
    EXPECT_TRUE(h.rec.destroyed.empty());
}

// The heap stores a null record like any other; top and pop then return
// null for a record, not for an empty heap.
TEST(HeapBlackBox, NullIsARecordLikeAnyOther)
{
    Heap h(false, false);
    h.insert({record(1), nullptr}); // null has key 0 and ranks first
    EXPECT_EQ(kiv_heap_size(h.heap), 2);
    EXPECT_EQ(kiv_heap_top(h.heap), nullptr);
    EXPECT_EQ(kiv_heap_pop(h.heap), nullptr);
    // The size falling from 2 to 1 is what tells this null from the one an empty heap gives.
    EXPECT_EQ(kiv_heap_size(h.heap), 1);
    EXPECT_EQ(kiv_heap_pop(h.heap), record(1));
}

TEST(HeapBlackBox, OfTwoEqualRecordsTheFirstInsertedStaysOnTop)
{
    Heap h(false, false);
    // Both records have key 5; the second argument makes them distinct pointers, so the checks can
    // tell which one is on top.
    h.insert({record(5, 1), record(5, 2)});
    EXPECT_EQ(kiv_heap_top(h.heap), record(5, 1));
    h.insert({record(5, 3)});
    EXPECT_EQ(kiv_heap_top(h.heap), record(5, 1));
}

TEST(HeapBlackBox, ShiftReturnsTheOldTopEvenWhenTheNewOneRanksFirst)
{
    struct shift_case {
        const char *name;
        records before;
        void *given;
        void *returned;
        records after; // pop order
    };
    // In the second case the heap holds 5 and 7 and is given 1: the old top 5 comes back although
    // 1 ranks before it, and 1 then pops ahead of 7.
    const shift_case cases[] = {
        {"new ranks after", {record(5)}, record(9), record(5), {record(9)}},
        {"new ranks first", {record(5), record(7)}, record(1), record(5), {record(1), record(7)}},
        {"new sinks", {record(1), record(4), record(6), record(8)}, record(7), record(1),
         {record(4), record(6), record(7), record(8)}},
    };
    for (const shift_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a copy slot the heap stores the given pointers themselves, so results compare
        // directly with the table; the destroy slot is there to show that shift leaves it
        // uncalled.
        Heap h(false, true);
        for (void *r : c.before)
            kiv_heap_insert(h.heap, r);
        EXPECT_EQ(kiv_heap_shift(h.heap, c.given), c.returned);
        EXPECT_EQ(kiv_heap_size(h.heap), static_cast<int32_t>(c.before.size()));
        EXPECT_TRUE(h.rec.destroyed.empty());
        EXPECT_EQ(h.pop_all(), c.after);
    }
}

TEST(HeapBlackBox, ShiftOnAnEmptyHeapReturnsTheCopyUnstored)
{
    Heap h(true, true);
    void *returned = kiv_heap_shift(h.heap, record(3));
    ASSERT_EQ(h.rec.copied.size(), 1u);
    // The caller gets the copy, not the pointer it passed in, so the copy is the caller's to
    // dispose of.
    EXPECT_EQ(returned, h.rec.copied[0]);
    EXPECT_EQ(kiv_heap_size(h.heap), 0);
    EXPECT_EQ(kiv_heap_top(h.heap), nullptr);
    // Had shift kept the copy as well as returning it, this clear would pass it to destroy and the
    // list below would not be empty.
    kiv_heap_clear(h.heap);
    EXPECT_TRUE(h.rec.destroyed.empty());

    Heap bare(false, false);
    EXPECT_EQ(kiv_heap_shift(bare.heap, record(3)), record(3));
    EXPECT_EQ(kiv_heap_size(bare.heap), 0);
}

TEST(HeapBlackBox, EraseTopDestroysTheTopOnceAndPopNever)
{
    Heap h(false, true);
    h.insert({record(2), record(1), record(3)});
    EXPECT_EQ(kiv_heap_pop(h.heap), record(1));
    EXPECT_TRUE(h.rec.destroyed.empty());
    kiv_heap_erase_top(h.heap);
    // Key 1 left through pop, so erase_top meets key 2; a list of exactly one entry also rules out
    // a late destroy of the popped record.
    EXPECT_EQ(h.rec.destroyed, records{record(2)});
    EXPECT_EQ(kiv_heap_size(h.heap), 1);
    EXPECT_EQ(kiv_heap_top(h.heap), record(3));
}

// Ascending insertions leave each record in its own slot, so the order of
// destroy is the reverse of insertion.
TEST(HeapBlackBox, ClearDestroysLastSlotFirstAndTheHeapStaysUsable)
{
    Heap h(false, true);
    h.insert({record(1), record(2), record(3)});
    kiv_heap_clear(h.heap);
    EXPECT_EQ(h.rec.destroyed, (records{record(3), record(2), record(1)}));
    EXPECT_EQ(kiv_heap_size(h.heap), 0);
    EXPECT_EQ(kiv_heap_top(h.heap), nullptr);

    // Drops the three entries of the first clear, so that the last check sees only what the second
    // one destroys.
    h.rec.destroyed.clear();
    h.insert({record(4)});
    EXPECT_EQ(kiv_heap_top(h.heap), record(4));
    kiv_heap_clear(h.heap);
    EXPECT_EQ(h.rec.destroyed, records{record(4)});
}

TEST(HeapBlackBox, FreeDestroysEveryRecordLastSlotFirst)
{
    // The recorder stands alone here because the list is read after the heap is freed, and a Heap
    // object would free it a second time.
    recorder rec(false, true);
    kiv_heap *heap = kiv_heap_create(&rec.ops, &rec);
    for (std::uintptr_t k = 1; k <= 20; ++k)
        kiv_heap_insert(heap, record(k));
    kiv_heap_free(heap);
    ASSERT_EQ(rec.destroyed.size(), 20u);
    // Keys 1 to 20 went in ascending, so entry 0 must be record(20) and entry 19 record(1).
    for (std::uintptr_t i = 0; i < 20; ++i)
        EXPECT_EQ(rec.destroyed[i], record(20 - i));
}

// Enough records to grow the array several times and shrink it back.
TEST(HeapBlackBox, ManyRecordsLeaveInKeyOrder)
{
    Heap h(false, false);
    std::mt19937 gen(20240611);
    std::vector<std::uintptr_t> keys(3000);
    // 3000 records share 200 keys, about 15 each, so ties are frequent; the sequence of popped
    // keys is still fully determined.
    for (std::uintptr_t &k : keys)
        k = gen() % 200;
    for (std::uintptr_t k : keys)
        kiv_heap_insert(h.heap, record(k));
    // Sorted only after the insertions, which need the keys in random order.
    std::sort(keys.begin(), keys.end());
    std::vector<std::uintptr_t> popped;
    for (void *r : h.pop_all())
        popped.push_back(key_of(r));
    EXPECT_EQ(popped, keys);
}

} // namespace
