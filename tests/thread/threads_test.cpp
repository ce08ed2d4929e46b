// Threads and once, through the shared library. Joins whose outcome depends
// on the joiner being inside kiv_thread_join before the thread ends are in
// threads_internal_test.cpp, which can see the record's references.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "threads_support.h"

namespace {

using threads_test::hook_call;
using threads_test::hook_log;
using threads_test::latch;

// The hook log is in place for the whole of each test, so a test can compare both what a call
// returned and which errors reached the hook, in order, or that none did.
class Threads : public ::testing::Test {
protected:
    void SetUp() override { hook_log::install(); }
    void TearDown() override { hook_log::remove(); }
};

TEST_F(Threads, SelfIsTheIdTheCreatorGot)
{
    std::atomic<kiv_thread> seen{0};
    threads_test::kiv_threads threads;
    kiv_thread id = threads.start([&] { seen.store(kiv_thread_self()); });
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(threads.wait_all());
    EXPECT_EQ(seen.load(), id);
    EXPECT_NE(kiv_thread_self(), id);
    EXPECT_TRUE(hook_log::taken().empty());
}

TEST_F(Threads, DistinctLiveThreadsHaveDistinctIds)
{
    constexpr int count = 8;
    // Holds every started thread inside its body until the ids have been compared; a thread that
    // ended early could give its id back for reuse.
    latch release;
    std::atomic<int> running{0};
    threads_test::kiv_threads threads;
    std::vector<kiv_thread> ids;
    for (int i = 0; i < count; ++i) {
        kiv_thread id = threads.start([&] {
            running.fetch_add(1);
            release.wait();
        });
        ASSERT_NE(id, 0u);
        ids.push_back(id);
    }
    // None of the eight can get past the latch yet, so a count of 8 means that all of them are
    // alive at the same moment.
    ASSERT_TRUE(kiv_test::eventually([&] { return running.load() == count; }));
    // The calling thread takes part too, which makes nine ids to compare.
    ids.push_back(kiv_thread_self());
    std::vector<kiv_thread> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal ids side by side: 7, 4, 7 becomes 4, 7, 7, and adjacent_find would stop
    // at the first 7. Reaching the end means no duplicates.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    release.open();
}

TEST_F(Threads, SelfJoinReports36AtOnceThroughTheHook)
{
    EXPECT_EQ(kiv_thread_join(kiv_thread_self(), nullptr), KIV_EDEADLK);

    std::atomic<int32_t> code{-1};
    std::atomic<kiv_thread> self{0};
    threads_test::kiv_threads threads;
    ASSERT_NE(threads.start([&] {
        self.store(kiv_thread_self());
        // A marker value: finding 7 again afterwards shows that the refused join did not write to
        // the result.
        void *result = threads_test::as_ptr(7);
        code.store(kiv_thread_join(kiv_thread_self(), &result));
        EXPECT_EQ(result, threads_test::as_ptr(7));
    }), 0u);
    ASSERT_TRUE(threads.wait_all());
    EXPECT_EQ(code.load(), KIV_EDEADLK);
    kiv_thread main = kiv_thread_self();
    EXPECT_EQ(hook_log::taken(),
              (std::vector<hook_call>{{KIV_EDEADLK, main}, {KIV_EDEADLK, self.load()}}));
}

TEST_F(Threads, JoinOfAThreadTheLibraryDidNotStartReports3)
{
    kiv_thread main = kiv_thread_self();
    std::atomic<kiv_thread> platform_self{0};
    void *result = threads_test::as_ptr(5);
    int32_t from_platform = -1;
    ASSERT_TRUE(threads_test::run_on_platform_thread([&] {
        platform_self.store(kiv_thread_self());
        from_platform = kiv_thread_join(main, &result);
    }));
    EXPECT_EQ(from_platform, KIV_ESRCH);
    EXPECT_EQ(kiv_thread_join(platform_self.load(), &result), KIV_ESRCH);
    EXPECT_EQ(result, threads_test::as_ptr(5));
    // The second member is the caller's id, not the target's: the platform thread tried to join
    // main and is logged first, then main tried the reverse.
    EXPECT_EQ(hook_log::taken(),
              (std::vector<hook_call>{{KIV_ESRCH, platform_self.load()}, {KIV_ESRCH, main}}));
}

// ---- once ------------------------------------------------------------------

std::atomic<int> once_runs{0};
std::atomic<int> once_entered{0};
std::atomic<bool> once_finished{false};
// A plain int, so it must be set before the threads that may run once_init are started.
int once_callers = 0;

void KIV_CALL once_init()
{
    once_runs.fetch_add(1);
    // Keep init running until every caller is inside kiv_thread_once, so that
    // the others really find it running; bounded in case one never comes.
    kiv_test::eventually([] { return once_entered.load() == once_callers; });
    once_finished.store(true);
}

TEST_F(Threads, OnceRunsInitOnceAndNobodyReturnsBeforeItEnds)
{
    constexpr int callers = 4 * threads_test::scale;
    // These counters are shared at file scope because once_init takes no argument, so each test
    // resets what it checks.
    once_runs = 0;
    once_entered = 0;
    once_finished = false;
    once_callers = callers;
    kiv_once word = 0;
    latch go;
    std::atomic<int> early{0};
    threads_test::kiv_threads threads;
    for (int i = 0; i < callers; ++i) {
        ASSERT_NE(threads.start([&] {
            go.wait();
            // Counted before the call, because no caller can count itself afterwards while init is
            // still waiting for the full number.
            once_entered.fetch_add(1);
            EXPECT_EQ(kiv_thread_once(&word, once_init), 0);
            // once_init sets the flag as its last step, so a caller that still reads false here
            // has returned too early.
            if (!once_finished.load())
                early.fetch_add(1);
        }), 0u);
    }
    go.open();
    ASSERT_TRUE(threads.wait_all());
    EXPECT_EQ(once_runs.load(), 1);
    EXPECT_EQ(early.load(), 0);
    // A completed run takes the word from 0 to 2, and the next call finds it so and leaves the run
    // count at 1.
    EXPECT_EQ(word, 2);
    EXPECT_EQ(kiv_thread_once(&word, once_init), 0);
    EXPECT_EQ(once_runs.load(), 1);
}

// The processor time the calling thread has used, in microseconds.
std::int64_t thread_cpu_us()
{
#if defined(_WIN32)
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    auto ticks = [](FILETIME t) {
        return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10;
#else
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
#endif
}

constexpr int slow_waiters = 3;
constexpr auto slow_init_time = std::chrono::milliseconds(300);
std::atomic<int> slow_entered{0};

void KIV_CALL slow_init()
{
    kiv_test::eventually([] { return slow_entered.load() == slow_waiters; });
    std::this_thread::sleep_for(slow_init_time);
}

// Callers that find init running block until it ends: during a 300 ms
// init, three of them use next to no processor time between them (a caller
// that polled the word would use most of the 300 ms each). The bound is a
// quarter of the init's span, which only a waiter that keeps running
// reaches, however slow the machine.
TEST_F(Threads, OnceWaitersSleepWhileInitRuns)
{
    slow_entered = 0;
    kiv_once word = 0;
    std::atomic<std::int64_t> waiters_cpu_us{0};
    std::atomic<int> returned{0};
    std::thread runner([&] { kiv_thread_once(&word, slow_init); });
    ASSERT_TRUE(kiv_test::eventually([&] { return std::atomic_ref<kiv_once>(word).load() == 1; }));
    std::vector<std::thread> waiters;
    for (int i = 0; i < slow_waiters; ++i)
        waiters.emplace_back([&] {
            std::int64_t before = thread_cpu_us();
            slow_entered.fetch_add(1);
            kiv_thread_once(&word, slow_init);
            waiters_cpu_us.fetch_add(thread_cpu_us() - before);
            returned.fetch_add(1);
        });
    runner.join();
    ASSERT_TRUE(kiv_test::eventually([&] { return returned.load() == slow_waiters; }))
        << "a waiter was not woken when init ended";
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(word, 2);
    auto bound_us = std::chrono::duration_cast<std::chrono::microseconds>(slow_init_time).count() / 4;
    EXPECT_LT(waiters_cpu_us.load(), bound_us) << "the waiters kept running while init ran";
}

// Many short races on fresh words: init runs once per word, and every
// caller returns after it, whether it found the word running or done.
TEST_F(Threads, OnceRacesOnFreshWords)
{
    constexpr int callers = 4;
    const int rounds = kiv_test::run_length(400, 40);
    static std::atomic<int> runs{0};
    static std::atomic<bool> finished{false};
    for (int round = 0; round < rounds; ++round) {
        runs = 0;
        finished = false;
        kiv_once word = 0;
        std::atomic<int> early{0};
        // A start that lets them all go within a few instructions: they
        // spin for the moment it takes to start the others.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                kiv_thread_once(&word, [] {
                    runs.fetch_add(1);
                    std::this_thread::yield();
                    finished.store(true);
                });
                if (!finished.load())
                    early.fetch_add(1);
            });
        go = true;
        for (std::thread &t : threads)
            t.join();
        ASSERT_EQ(runs.load(), 1) << "round " << round;
        ASSERT_EQ(early.load(), 0) << "round " << round;
        ASSERT_EQ(word, 2);
    }
}

TEST_F(Threads, OnceOnAWordThatSaysDoneCallsNothing)
{
    once_runs = 0;
    once_callers = 0;
    // A finished run leaves 2, but the other values must count as done too; a test for greater
    // than 1 would miss -1 and INT32_MIN.
    for (kiv_once start : {2, 3, -1, INT32_MAX, INT32_MIN}) {
        kiv_once word = start;
        EXPECT_EQ(kiv_thread_once(&word, once_init), 0);
        EXPECT_EQ(word, start);
    }
    EXPECT_EQ(once_runs.load(), 0);
    EXPECT_TRUE(hook_log::taken().empty());
}

} // namespace
