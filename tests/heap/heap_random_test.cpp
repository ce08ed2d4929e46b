// A randomized run against std::priority_queue. Ties may leave in another
// order than the model's, so the run compares keys, not records. After every
// step: the invariants H1 to H4, the size, the capacity the growth and
// shrink rules give, the top's key, and the callback accounting (every
// record copy made is in the heap until it leaves exactly once, by destroy
// or handed back by pop or shift).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <unordered_set>
#include <vector>

#include "heap/heap.h"
#include "heap_fixture.h"

namespace {

using heap_test::key_of;
using heap_test::record;
using heap_test::recorder;

#ifdef _WIN32
constexpr int steps = 40000;
#else
constexpr int steps = 300000;
#endif

class Differential {
public:
    Differential() : rec(true, true), heap(kiv_heap_create(&rec.ops, &rec)) {}
    ~Differential()
    {
        if (heap != nullptr)
            kiv_heap_free(heap);
    }
    Differential(const Differential &) = delete;
    Differential &operator=(const Differential &) = delete;

    void insert(std::uintptr_t key)
    {
        kiv_heap_insert(heap, record(key));
        if (capacity == 0)
            capacity = 8;
        else if (static_cast<std::int32_t>(model.size()) == capacity)
            capacity *= 2;
        model.push(key);
        enter();
    }

    void remove(bool erase)
    {
        std::size_t destroyed = rec.destroyed.size();
        if (erase) {
            kiv_heap_erase_top(heap);
        } else {
            void *top = kiv_heap_pop(heap);
            if (model.empty()) {
                EXPECT_EQ(top, nullptr);
            } else {
                leave(top);
            }
        }
        if (model.empty()) {
            EXPECT_EQ(rec.destroyed.size(), destroyed);
            return;
        }
        EXPECT_EQ(rec.destroyed.size(), destroyed + (erase ? 1 : 0));
        if (erase && rec.destroyed.size() == destroyed + 1) {
            EXPECT_EQ(key_of(rec.destroyed.back()), model.top());
        }
        model.pop();
        const auto count = static_cast<std::int64_t>(model.size());
        if (3 * count <= capacity && capacity > 8)
            capacity /= 2;
    }

    void shift(std::uintptr_t key)
    {
        void *old_top = kiv_heap_shift(heap, record(key));
        enter();
        if (model.empty()) {
            EXPECT_EQ(old_top, rec.copied.back());
        } else {
            EXPECT_EQ(key_of(old_top), model.top());
            model.pop();
            model.push(key);
        }
        leave(old_top);
    }

    void clear()
    {
        kiv_heap_clear(heap);
        EXPECT_EQ(rec.destroyed.size() - destroyed_seen, model.size());
        model = {};
        capacity = 0;
    }

    // Everything the heap must agree on after a step; false at the first
    // disagreement. Without `full` the O(n) heap order check is left out.
    bool agrees(bool full = true)
    {
        account_destroyed();
        if (const char *problem = full ? kiv::heap_check(heap) : nullptr) {
            ADD_FAILURE() << problem;
            return false;
        }
        if (const char *problem = kiv::heap_check_occupancy(heap)) {
            ADD_FAILURE() << problem;
            return false;
        }
        EXPECT_EQ(kiv_heap_size(heap), static_cast<std::int32_t>(model.size()));
        EXPECT_EQ(heap->capacity, capacity);
        EXPECT_EQ(live.size(), model.size());
        if (!model.empty()) {
            EXPECT_EQ(key_of(kiv_heap_top(heap)), model.top());
        }
        return !::testing::Test::HasFailure();
    }

    std::size_t size() const { return model.size(); }

    // At the end: free destroys exactly the records still in the heap.
    void free_all()
    {
        kiv_heap_free(heap);
        heap = nullptr;
        account_destroyed();
        EXPECT_TRUE(live.empty()) << live.size() << " records never left the heap";
    }

private:
    // The record copy made last is now in the heap (or about to leave it).
    void enter()
    {
        for (; copied_seen < rec.copied.size(); ++copied_seen)
            EXPECT_TRUE(live.insert(rec.copied[copied_seen]).second) << "copy made a duplicate";
    }

    void leave(void *stored) { EXPECT_EQ(live.erase(stored), 1u) << "a record left twice or was never stored"; }

    void account_destroyed()
    {
        for (; destroyed_seen < rec.destroyed.size(); ++destroyed_seen)
            leave(rec.destroyed[destroyed_seen]);
    }

    recorder rec;
    kiv_heap *heap;
    std::priority_queue<std::uintptr_t, std::vector<std::uintptr_t>, std::greater<>> model;
    std::int32_t capacity = 0; // what the growth and shrink rules give
    std::unordered_set<void *> live;
    std::size_t copied_seen = 0;
    std::size_t destroyed_seen = 0;
};

// The shape of a run: the size drifts towards a target drawn anew whenever
// it is reached, a small one (below 20) a quarter of the time and otherwise
// one in [low, high); the heap order check runs every `check_every` steps
// (the size, top, capacity and accounting after every one).
struct drift {
    std::uint32_t low;
    std::uint32_t high;
    int steps;
    int check_every;
};

void run(std::uint32_t seed, const drift &shape)
{
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 gen(seed);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); };
    Differential d;
    std::size_t target = 0;
    for (int step = 0; step < shape.steps; ++step) {
        if (d.size() == target)
            target = below(4) == 0 ? below(20) : shape.low + below(shape.high - shape.low);
        const bool grow = d.size() < target;
        const std::uint32_t roll = below(100);
        const std::uintptr_t key = below(64);
        if (roll < (grow ? 70u : 30u))
            d.insert(key);
        else if (roll < 80)
            d.remove(below(3) == 0);
        else if (roll < 99)
            d.shift(key);
        else if (below(50) == 0)
            d.clear();
        else
            d.remove(false);
        ASSERT_TRUE(d.agrees(step % shape.check_every == 0)) << "at step " << step;
    }
    ASSERT_TRUE(d.agrees());
    d.free_all();
}

// Every capacity from 8 to 1024 slots, both ways, many times; keys come
// from a small range so that ties are common.
TEST(HeapRandom, AgreesWithPriorityQueue)
{
    for (std::uint32_t seed : {0x5eed1u, 0x5eed2u})
        run(seed, {0, 700, steps, 1});
}

// Sizes that cross 4,096 records both ways, where sift-down changes from
// its select loop to its branching one.
TEST(HeapRandom, AgreesAcrossTheSiftDownSwitch)
{
    run(0x5eed3u, {3000, 6000, steps / 2, 997});
}

} // namespace
