// White-box: the portable backend's word waits, where several words share
// one bucket of the table, and the ids it gives threads it did not start.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"
#include "platform/platform.h"
#include "platform/portable/wait_table.h"
#include "platform/posix/futex.h"

namespace {

namespace futex = kiv::platform::futex;
namespace portable = kiv::platform::portable;
using namespace std::chrono_literals;

constexpr auto deadline = 30s;

// Words that all fall into one bucket of the table.
class SharedBucket : public ::testing::Test {
protected:
    static constexpr std::size_t wanted = 4;

    void SetUp() override
    {
        std::size_t bucket = portable::bucket_index(&pool_[0]);
        for (futex::word &w : pool_) {
            if (portable::bucket_index(&w) == bucket && words_.size() < wanted)
                words_.push_back(&w);
        }
        ASSERT_EQ(words_.size(), wanted) << "no four words of the pool share a bucket";
    }

    futex::word pool_[8 * portable::bucket_count * wanted] = {};
    std::vector<futex::word *> words_;
};

// A thread sleeping on one word until it no longer holds 0.
class sleeper {
public:
    explicit sleeper(futex::word &w)
        : thread_([this, &w] {
              while (w.load() == 0)
                  futex::wait(w, 0);
              woken_ = true;
          })
    {
    }
    ~sleeper() { thread_.join(); }
    bool woken() const { return woken_; }

private:
    std::atomic<bool> woken_{false};
    std::thread thread_;
};

void release(futex::word &w)
{
    w.store(1);
    futex::wake_one(w);
}

// A wake is aimed: of the sleepers of one bucket, only the one on the woken
// word returns, whatever order they came in.
TEST_F(SharedBucket, AWakeReleasesTheSleeperOfItsWordOnly)
{
    std::vector<std::unique_ptr<sleeper>> sleepers;
    for (futex::word *w : words_)
        sleepers.push_back(std::make_unique<sleeper>(*w));
    std::this_thread::sleep_for(50ms); // most likely all asleep by now
    const std::size_t order[] = {2, 0, 3, 1};
    for (std::size_t k = 0; k < wanted; ++k) {
        std::size_t i = order[k];
        release(*words_[i]);
        bool woken = kiv_test::eventually([&] { return sleepers[i]->woken(); }, deadline);
        EXPECT_TRUE(woken) << "the sleeper on word " << i << " was not woken";
        if (!woken)
            break;
        for (std::size_t j = k + 1; j < wanted; ++j)
            EXPECT_FALSE(sleepers[order[j]]->woken()) << "word " << order[j] << " woke for word " << i;
    }
    // Whatever went wrong, every sleeper can now leave, and be joined.
    for (futex::word *w : words_)
        w->store(1);
    for (std::size_t round = 0; round < wanted; ++round) {
        for (futex::word *w : words_)
            futex::wake_one(*w);
    }
}

// Locks on words of one bucket, taken and released by several threads each:
// a lost or misdirected wake leaves a thread asleep on a free lock, which
// shows as missing progress.
TEST_F(SharedBucket, LocksOfOneBucketAllMakeProgress)
{
    constexpr int threads_per_word = 3;
    constexpr int rounds = 20000;
    long counts[wanted] = {};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < wanted; ++i) {
        for (int t = 0; t < threads_per_word; ++t) {
            threads.emplace_back([&, i] {
                for (int r = 0; r < rounds; ++r) {
                    futex::lock(*words_[i]);
                    ++counts[i];
                    futex::unlock(*words_[i]);
                }
                ++finished;
            });
        }
    }
    bool done = kiv_test::eventually([&] { return finished.load() == int{wanted} * threads_per_word; },
                                     deadline);
    // Should a thread be stuck, wakes until every thread has finished, so
    // that they can be joined.
    while (!done && finished.load() != int{wanted} * threads_per_word) {
        for (futex::word *w : words_)
            futex::wake_one(*w);
        std::this_thread::sleep_for(1ms);
    }
    for (std::thread &t : threads)
        t.join();
    ASSERT_TRUE(done) << "a lock of the bucket stopped making progress";
    for (long c : counts)
        EXPECT_EQ(c, long{threads_per_word} * rounds);
}

TEST(WaitTable, AWordThatNoLongerHoldsTheValueIsNotSleptOn)
{
    futex::word w{5};
    EXPECT_EQ(futex::wait_until(w, 4, nullptr), EAGAIN);
}

TEST(WaitTable, APassedDeadlineTimesOutAndLeavesTheQueue)
{
    futex::word w{0};
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    EXPECT_EQ(futex::wait_until(w, 0, &now), ETIMEDOUT);
    // The timed-out sleeper is out of the queue: a wake now finds nobody,
    // and a later sleeper on the same word is the one it releases.
    futex::wake_one(w);
    sleeper s(w);
    std::this_thread::sleep_for(20ms);
    release(w);
    EXPECT_TRUE(kiv_test::eventually([&] { return s.woken(); }, deadline));
}

TEST(WaitTable, ATimedSleepEndsAtItsDeadlineOnTheMonotonicClock)
{
    futex::word w{0};
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec limit = kiv::platform::deadline_after(now, 50);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(futex::wait_until(w, 0, &limit), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

// Ids of threads the library did not start come from a counter at their
// first call: bit 31 set, the same on every call of the thread, and new for
// each thread even when the one before has ended already.
TEST(ForeignIds, AreGivenOnceEachInTheOrderOfFirstCalls)
{
    constexpr int count = 200;
    std::vector<kiv_thread> ids;
    for (int i = 0; i < count; ++i) {
        kiv_thread first = 0, again = 0;
        std::thread([&] {
            first = kiv_thread_self();
            again = kiv_thread_self();
        }).join();
        EXPECT_EQ(first, again);
        EXPECT_NE(first & 0x80000000u, 0u) << std::hex << first;
        if (!ids.empty()) {
            EXPECT_GT(first, ids.back()) << "thread " << i;
        }
        ids.push_back(first);
    }
}

std::atomic<kiv_thread> started_self{0};

void *KIV_CALL record_self(void *)
{
    started_self = kiv_thread_self();
    return nullptr;
}

// Not joined: a join after the thread has ended finds no record.
TEST(ForeignIds, NeverMeetTheIdsOfStartedThreads)
{
    kiv_thread id = 0;
    ASSERT_EQ(kiv_thread_create(&id, record_self, nullptr), 0);
    ASSERT_TRUE(kiv_test::eventually([] { return started_self.load() != 0; }, deadline));
    EXPECT_EQ(started_self.load(), id);
    EXPECT_EQ(id & 0x80000000u, 0u) << std::hex << id;
}

} // namespace
