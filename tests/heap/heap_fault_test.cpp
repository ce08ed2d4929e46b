// What a failed allocation leaves behind: no handle, an insertion without
// effect (and without copy), a halving that keeps the larger array. Then a
// sweep that fails each allocation of a mixed workload in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/fault.h"
#include "heap/heap.h"
#include "heap_fixture.h"

namespace {

using heap_test::key_of;
using heap_test::record;
using heap_test::recorder;
using records = std::vector<void *>;

constexpr auto allocation = kiv::fault_site::allocation;

class HeapFault : public ::testing::Test {
protected:
    void TearDown() override { kiv::fault_reset(); }

    // Fails the next allocation only.
    static void fail_next() { kiv::fault_fail_nth(allocation, 1); }
};

TEST_F(HeapFault, CreateReturnsNull)
{
    recorder rec(true, true);
    fail_next();
    EXPECT_EQ(kiv_heap_create(&rec.ops, &rec), nullptr);
}

TEST_F(HeapFault, AnInsertionWithoutAFirstArrayHasNoEffect)
{
    recorder rec(true, true);
    kiv_heap *heap = kiv_heap_create(&rec.ops, &rec);
    ASSERT_NE(heap, nullptr);
    fail_next();
    kiv_heap_insert(heap, record(1));
    EXPECT_EQ(heap->items, nullptr);
    EXPECT_EQ(heap->capacity, 0);
    EXPECT_EQ(heap->count, 0);
    EXPECT_TRUE(rec.copied.empty());
    kiv_heap_insert(heap, record(1));
    EXPECT_EQ(heap->count, 1);
    EXPECT_EQ(heap->capacity, 8);
    kiv_heap_free(heap);
    EXPECT_EQ(rec.destroyed, rec.copied);
}

TEST_F(HeapFault, AnInsertionThatCannotGrowTheArrayHasNoEffect)
{
    recorder rec(true, true);
    kiv_heap *heap = kiv_heap_create(&rec.ops, &rec);
    for (std::uintptr_t k = 8; k > 0; --k)
        kiv_heap_insert(heap, record(k));
    ASSERT_EQ(heap->capacity, 8);
    void **items = heap->items;
    records before(items, items + 8);
    fail_next();
    kiv_heap_insert(heap, record(0));
    EXPECT_EQ(heap->items, items);
    EXPECT_EQ(heap->capacity, 8);
    EXPECT_EQ(heap->count, 8);
    EXPECT_EQ(records(items, items + 8), before);
    EXPECT_EQ(rec.copied.size(), 8u);
    kiv_heap_insert(heap, record(0));
    EXPECT_EQ(heap->capacity, 16);
    EXPECT_EQ(key_of(kiv_heap_top(heap)), 0u);
    kiv_heap_free(heap);
}

// The failed halving leaves H4 broken, as it must; the next removal
// halves, since a third or less is still in use.
TEST_F(HeapFault, AFailedHalvingKeepsTheLargerArray)
{
    recorder rec(false, true);
    kiv_heap *heap = kiv_heap_create(&rec.ops, &rec);
    for (std::uintptr_t k = 0; k < 9; ++k)
        kiv_heap_insert(heap, record(k));
    while (heap->count > 6)
        kiv_heap_pop(heap);
    ASSERT_EQ(heap->capacity, 16);
    fail_next();
    EXPECT_EQ(kiv_heap_pop(heap), record(3));
    EXPECT_EQ(heap->capacity, 16);
    EXPECT_EQ(heap->count, 5);
    EXPECT_EQ(kiv::heap_check(heap), nullptr);
    EXPECT_NE(kiv::heap_check_occupancy(heap), nullptr);
    EXPECT_EQ(kiv_heap_top(heap), record(4));
    kiv_heap_erase_top(heap);
    EXPECT_EQ(heap->capacity, 8);
    EXPECT_EQ(rec.destroyed, records{record(4)});
    kiv_heap_free(heap);
}

// A workload that grows the array to 64 slots, shrinks it, shifts and
// clears, run once per allocation it makes with that allocation failing
// (alone, or with every later one), until a run has nothing left to fail.
// After every step the heap holds exactly the records of the insertions
// that took effect, and at the end every record copy made has left the heap
// once, through pop, shift or destroy.
void run_workload(std::int64_t fail_at, bool sticky, bool &injected)
{
    recorder rec(true, true);
    const std::int64_t failures_before = kiv::fault_failures(allocation);
    kiv::fault_fail_nth(allocation, fail_at, sticky);
    kiv_heap *heap = kiv_heap_create(&rec.ops, &rec);
    if (heap == nullptr) {
        kiv::fault_reset();
        injected = true;
        return;
    }
    std::vector<std::uintptr_t> model; // the keys held, as a min-heap
    const auto min_first = std::greater<std::uintptr_t>();
    records left; // records handed back by pop and shift
    auto insert = [&](std::uintptr_t key) {
        std::size_t copies = rec.copied.size();
        kiv_heap_insert(heap, record(key));
        if (static_cast<std::size_t>(heap->count) == model.size() + 1) {
            EXPECT_EQ(rec.copied.size(), copies + 1);
            model.push_back(key);
            std::push_heap(model.begin(), model.end(), min_first);
        } else {
            EXPECT_EQ(static_cast<std::size_t>(heap->count), model.size());
            EXPECT_EQ(rec.copied.size(), copies) << "copy called by a failed insertion";
        }
    };
    auto pop = [&] {
        void *top = kiv_heap_pop(heap);
        ASSERT_FALSE(model.empty());
        EXPECT_EQ(key_of(top), model.front());
        std::pop_heap(model.begin(), model.end(), min_first);
        model.pop_back();
        left.push_back(top);
    };
    for (int round = 0; round < 2; ++round) {
        for (std::uintptr_t i = 0; i < 60; ++i) {
            insert(i * 37 % 23);
            ASSERT_EQ(kiv::heap_check(heap), nullptr);
        }
        while (model.size() > 3) {
            pop();
            ASSERT_EQ(kiv::heap_check(heap), nullptr);
        }
        void *old_top = kiv_heap_shift(heap, record(30));
        left.push_back(old_top);
        if (model.empty()) {
            EXPECT_EQ(old_top, rec.copied.back()) << "shift on an empty heap";
        } else {
            EXPECT_EQ(key_of(old_top), model.front());
            std::pop_heap(model.begin(), model.end(), min_first);
            model.back() = 30;
            std::push_heap(model.begin(), model.end(), min_first);
        }
        EXPECT_EQ(static_cast<std::size_t>(heap->count), model.size());
        ASSERT_EQ(kiv::heap_check(heap), nullptr);
        if (round == 0)
            kiv_heap_clear(heap);
        model.clear();
    }
    kiv_heap_free(heap);
    kiv::fault_reset();
    injected = kiv::fault_failures(allocation) != failures_before;

    records entered = rec.copied;
    records gone = rec.destroyed;
    gone.insert(gone.end(), left.begin(), left.end());
    std::sort(entered.begin(), entered.end());
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, entered);
}

TEST_F(HeapFault, EachAllocationOfAWorkloadMayFail)
{
    for (bool sticky : {false, true}) {
        bool injected = true;
        std::int64_t n = 1;
        for (; injected && n < 1000; ++n) {
            SCOPED_TRACE(::testing::Message() << "failing allocation " << n
                                              << (sticky ? " and every later one" : " alone"));
            run_workload(n, sticky, injected);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        EXPECT_GT(n, 8) << "the workload makes too few allocations to test anything";
    }
}

} // namespace
