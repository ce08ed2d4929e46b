// The heap from the inside: which record stands in which slot after a sift,
// how many compares a sift costs, when the array grows and shrinks, the
// order of release, and the bounds of growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "heap/heap.h"
#include "heap_fixture.h"

namespace {

using heap_test::record;
using heap_test::recorder;
using records = std::vector<void *>;

records slots(const kiv_heap *heap)
{
    return records(heap->items, heap->items + heap->count);
}

struct Heap {
    explicit Heap(bool with_copy = false, bool with_destroy = false)
        : rec(with_copy, with_destroy), heap(kiv_heap_create(&rec.ops, &rec))
    {
    }
    ~Heap() { kiv_heap_free(heap); }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    recorder rec;
    kiv_heap *heap;
};

// Each case inserts its records in order, then pops `pops` times; the
// compares counted are those of the last operation alone.
struct shape_case {
    const char *name;
    records inserted;
    int pops;
    records expected;
    std::int64_t last_compares;
};

TEST(HeapLayout, SiftsMoveRecordsAsTheTieRulesSay)
{
    const shape_case cases[] = {
        {"sift-up stops below an equal parent", {record(5, 1), record(5, 2)}, 0,
         {record(5, 1), record(5, 2)}, 1},
        {"sift-up climbs past a later parent and stops below an equal one",
         {record(5, 1), record(7), record(8), record(5, 2)}, 0,
         {record(5, 1), record(5, 2), record(8), record(7)}, 2},
        {"sift-up to the top costs no compare at index 0",
         {record(5), record(6), record(7), record(8), record(1)}, 0,
         {record(1), record(5), record(7), record(8), record(6)}, 2},
        {"sift-down takes the left one of two equal children",
         {record(1), record(5, 1), record(5, 2), record(9)}, 1,
         {record(5, 1), record(9), record(5, 2)}, 2},
        {"sift-down stops above a child it ties with",
         {record(1), record(5, 1), record(7), record(5, 2)}, 1,
         {record(5, 2), record(5, 1), record(7)}, 2},
        {"sift-down takes the right child when it ranks first",
         {record(1), record(3), record(2), record(4)}, 1, {record(2), record(3), record(4)}, 2},
        {"sift-down to a lone left child",
         {record(1), record(2), record(3), record(4), record(5)}, 1,
         {record(2), record(4), record(3), record(5)}, 3},
        {"pop of the last record leaves nothing to sift", {record(1)}, 1, {}, 0},
    };
    for (const shape_case &c : cases) {
        SCOPED_TRACE(c.name);
        Heap h;
        for (void *r : c.inserted) {
            h.rec.compares = 0;
            kiv_heap_insert(h.heap, r);
        }
        for (int i = 0; i < c.pops; ++i) {
            h.rec.compares = 0;
            kiv_heap_pop(h.heap);
        }
        std::int64_t compares = h.rec.compares;
        EXPECT_EQ(slots(h.heap), c.expected);
        EXPECT_EQ(kiv::heap_check(h.heap), nullptr);
        if (!kiv_test::checked_build) {
            EXPECT_EQ(compares, c.last_compares);
        }
    }
}

// The sift-down as the heap defines it, on a copy of the slots: the lower
// child (the left one between equals) moves up while x ranks after it.
// Appends each compare call's pair of records to calls.
void model_sift_down(records &items, void *x, std::vector<records> &calls)
{
    auto ranks_after = [&](void *a, void *b) {
        calls.push_back({a, b});
        return heap_test::key_of(a) > heap_test::key_of(b);
    };
    const std::size_t n = items.size();
    std::size_t hole = 0;
    for (std::size_t child = 1; child < n; child = 2 * child + 1) {
        if (child + 1 < n && ranks_after(items[child], items[child + 1]))
            ++child;
        if (!ranks_after(x, items[child]))
            break;
        items[hole] = items[child];
        hole = child;
    }
    items[hole] = x;
}

// Every pop and shift of heaps from a few records to past the size where
// the sift changes its loop makes the model's compare calls, with the same
// arguments in the same order, and leaves the model's slots. Keys from a
// small range give many equal children.
TEST(HeapLayout, SiftDownMakesExactlyTheDefinedCompareCalls)
{
    struct logged {
        std::vector<records> calls;
        static int32_t KIV_CALL compare(void *context, void *a, void *b)
        {
            static_cast<logged *>(context)->calls.push_back({a, b});
            std::uintptr_t ka = heap_test::key_of(a), kb = heap_test::key_of(b);
            return ka < kb ? -1 : ka > kb ? 1 : 0;
        }
    };
    std::mt19937 gen(0x51F7);
    auto key = [&] { return static_cast<std::uintptr_t>(gen() % 12); };
    for (std::size_t n : {2u, 6u, 7u, 8u, 10u, 11u, 14u, 15u, 16u, 30u, 31u, 100u, 4095u, 4096u, 4097u, 4200u}) {
        SCOPED_TRACE("records " + std::to_string(n));
        logged log;
        const kiv_heap_ops ops{logged::compare, nullptr, nullptr};
        kiv_heap *heap = kiv_heap_create(&ops, &log);
        std::uintptr_t id = 1;
        for (std::size_t i = 0; i < n; ++i)
            kiv_heap_insert(heap, record(key(), id++));
        for (int step = 0; step < 60 && heap->count > 0; ++step) {
            records model = slots(heap);
            std::vector<records> expected;
            log.calls.clear();
            if (step % 2 == 0) {
                void *x = record(key(), id++);
                model_sift_down(model, x, expected);
                kiv_heap_shift(heap, x);
            } else {
                void *last = model.back();
                model.pop_back();
                if (!model.empty())
                    model_sift_down(model, last, expected);
                kiv_heap_pop(heap);
            }
            ASSERT_EQ(slots(heap), model) << "step " << step;
            // A checked build's checker compares after the operation.
            ASSERT_GE(log.calls.size(), expected.size()) << "step " << step;
            if (!kiv_test::checked_build) {
                ASSERT_EQ(log.calls.size(), expected.size()) << "step " << step;
            }
            log.calls.resize(expected.size());
            ASSERT_EQ(log.calls, expected) << "step " << step;
        }
        kiv_heap_free(heap);
    }
}

TEST(HeapLayout, TopSizeAndEmptyCallNothing)
{
    Heap h;
    for (std::uintptr_t k : {4, 2, 6})
        kiv_heap_insert(h.heap, record(k));
    h.rec.compares = 0;
    EXPECT_EQ(kiv_heap_top(h.heap), record(2));
    EXPECT_EQ(kiv_heap_size(h.heap), 3);
    EXPECT_EQ(kiv_heap_empty(h.heap), 0);
    EXPECT_EQ(h.rec.compares, 0);
}

TEST(HeapLayout, TheArrayAppearsAtTheFirstInsertionAndDoublesWhenFull)
{
    Heap h;
    EXPECT_EQ(h.heap->items, nullptr);
    EXPECT_EQ(h.heap->capacity, 0);
    for (std::int32_t n = 1; n <= 70; ++n) {
        kiv_heap_insert(h.heap, record(static_cast<std::uintptr_t>(n % 13)));
        std::int32_t expected = 8;
        while (expected < n)
            expected *= 2;
        ASSERT_EQ(h.heap->capacity, expected) << "after insertion " << n;
        ASSERT_EQ(h.heap->count, n);
        ASSERT_EQ(kiv::heap_check(h.heap), nullptr);
    }
}

// From 17 records in 32 slots down to none: the capacity after each
// removal, which halves at a third or less in use and never below 8.
TEST(HeapLayout, RemovalsHalveTheArrayAtAThirdInUse)
{
    const std::int32_t capacity_at[17] = {
        8,  8,  8,  8,  8,  8,     // counts 0 to 5: 6 to 5 halved 16 (15 <= 16)
        16, 16, 16, 16, 16,        // counts 6 to 10: 7 to 6 did not (18 > 16)
        32, 32, 32, 32, 32, 32,    // counts 11 to 16: 11 to 10 halved 32
    };
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erase_top" : "pop");
        Heap h(false, true);
        for (std::uintptr_t k = 0; k < 17; ++k)
            kiv_heap_insert(h.heap, record(k * 7 % 17));
        ASSERT_EQ(h.heap->capacity, 32);
        for (std::int32_t count = 16; count >= 0; --count) {
            if (erase)
                kiv_heap_erase_top(h.heap);
            else
                kiv_heap_pop(h.heap);
            ASSERT_EQ(h.heap->count, count);
            EXPECT_EQ(h.heap->capacity, capacity_at[count]) << "at count " << count;
            EXPECT_EQ(kiv::heap_check(h.heap), nullptr);
            EXPECT_EQ(kiv::heap_check_occupancy(h.heap), nullptr);
        }
        // Emptying keeps the 8-slot array; only clear gives it back.
        EXPECT_NE(h.heap->items, nullptr);
        EXPECT_EQ(h.rec.destroyed.size(), erase ? 17u : 0u);
    }
}

TEST(HeapLayout, ShiftOnAFullHeapKeepsTheArray)
{
    Heap h;
    for (std::uintptr_t k = 1; k <= 8; ++k)
        kiv_heap_insert(h.heap, record(k * 3 % 8 + 1));
    void **items = h.heap->items;
    ASSERT_EQ(h.heap->capacity, 8);
    EXPECT_EQ(kiv_heap_shift(h.heap, record(20)), record(1));
    EXPECT_EQ(h.heap->items, items);
    EXPECT_EQ(h.heap->capacity, 8);
    EXPECT_EQ(h.heap->count, 8);
    EXPECT_EQ(kiv::heap_check(h.heap), nullptr);
    EXPECT_EQ(kiv_heap_top(h.heap), record(2));
    EXPECT_NE(std::find(items, items + 8, record(20)), items + 8);
}

TEST(HeapLayout, ShiftOnAnEmptyHeapObtainsNoArray)
{
    Heap h(true, false);
    kiv_heap_shift(h.heap, record(1));
    EXPECT_EQ(h.heap->items, nullptr);
    EXPECT_EQ(h.heap->capacity, 0);
    EXPECT_EQ(h.heap->count, 0);
}

TEST(HeapLayout, ClearDestroysFromTheLastSlotDownAndGivesTheArrayBack)
{
    Heap h(false, true);
    for (std::uintptr_t k : {9, 4, 7, 1, 8, 2, 6, 3, 5, 0, 4})
        kiv_heap_insert(h.heap, record(k));
    records layout = slots(h.heap);
    std::reverse(layout.begin(), layout.end());
    kiv_heap_clear(h.heap);
    EXPECT_EQ(h.rec.destroyed, layout);
    EXPECT_EQ(h.heap->items, nullptr);
    EXPECT_EQ(h.heap->capacity, 0);
    EXPECT_EQ(h.heap->count, 0);
    EXPECT_EQ(kiv::heap_check(h.heap), nullptr);
    kiv_heap_insert(h.heap, record(3));
    EXPECT_EQ(h.heap->capacity, 8);
}

TEST(HeapBounds, TheOneThirdRuleDoesNotOverflowAtTheLargestCounts)
{
    const std::int32_t big = std::int32_t{1} << 30;
    const struct {
        std::int32_t count, capacity;
        bool halves;
    } cases[] = {
        {5, 16, true},        {6, 16, false},
        {0, 8, false},        {0, 16, true},
        {big / 3, big, true}, {big / 3 + 1, big, false},
        {big - 1, big, false}, // 3 x count passes INT32_MAX
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv::heap_wants_halving(c.count, c.capacity), c.halves)
            << c.count << " of " << c.capacity;
}

// A heap that claims the largest capacity, full: the insertion must be
// refused before anything touches the (small, real) array or calls copy.
TEST(HeapBounds, AFullHeapAtTheLargestCapacityRefusesAnInsertion)
{
    const std::int32_t largest = sizeof(void *) == 4 ? std::int32_t{1} << 28 : std::int32_t{1} << 30;
    Heap h(true, true);
    void *slot[1] = {record(1)};
    h.heap->items = slot;
    h.heap->capacity = largest;
    h.heap->count = largest;
    kiv_heap_insert(h.heap, record(2));
    EXPECT_EQ(h.heap->items, slot);
    EXPECT_EQ(h.heap->capacity, largest);
    EXPECT_EQ(h.heap->count, largest);
    EXPECT_TRUE(h.rec.copied.empty());
    h.heap->items = nullptr;
    h.heap->capacity = 0;
    h.heap->count = 0;
}

TEST(HeapCheck, NamesTheBrokenInvariant)
{
    Heap h;
    for (std::uintptr_t k : {1, 2, 3})
        kiv_heap_insert(h.heap, record(k));
    ASSERT_EQ(kiv::heap_check(h.heap), nullptr);
    kiv_heap *heap = h.heap;

    auto broken = [&](auto mutate, const char *prefix) {
        kiv_heap saved = *heap;
        void *saved_top = heap->items[0];
        mutate();
        const char *problem = kiv::heap_check(heap);
        *heap = saved;
        heap->items[0] = saved_top;
        ASSERT_NE(problem, nullptr) << prefix;
        EXPECT_EQ(std::string(problem).rfind(prefix, 0), 0u) << problem;
    };
    broken([&] { heap->items[0] = record(9); }, "H3");
    broken([&] { heap->count = 9; }, "H2");
    broken([&] { heap->capacity = 12; }, "H2");
    broken([&] { heap->capacity = 0; }, "H1");
    broken([&] { heap->items = nullptr; }, "H1");

    heap->capacity = 16;
    EXPECT_NE(kiv::heap_check_occupancy(heap), nullptr);
    heap->capacity = 8;
    EXPECT_EQ(kiv::heap_check_occupancy(heap), nullptr);
}

} // namespace
