// kiv_cond: who a signal or broadcast wakes, with real waiting threads,
// timeouts, waiters that come back, and a waiter that holds its mutex
// recursively.
//
// The count of waiters still in the queue is read through the public
// layout, under the cond's internal lock. Holding that lock (a pin) keeps
// any waiter from queueing itself or leaving after a timeout, so that what
// a sequence of signals and broadcasts takes off the queue is a state the
// test can hold on to instead of a race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"
#include "sync_test.h"

namespace {

using namespace sync_test;

class Cond : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kiv_mutex_init(&mutex), 0);
        ASSERT_EQ(kiv_cond_init(&cond), 0);
        hook_calls = 0;
        kiv_set_error_func(counting_hook, nullptr);
    }
    void TearDown() override
    {
        kiv_set_error_func(nullptr, nullptr);
        EXPECT_EQ(peek(&cond).waiters, 0);
        kiv_cond_destroy(&cond);
        EXPECT_EQ(cond.event, nullptr);
        kiv_mutex_destroy(&mutex);
    }

    // Starts count waiters, alternately in kiv_cond_wait and in a long
    // kiv_cond_timedwait, and returns once all of them are counted.
    std::vector<std::unique_ptr<waiter>> start_waiters(int count)
    {
        std::vector<std::unique_ptr<waiter>> waiters;
        for (int i = 0; i < count; ++i)
            waiters.push_back(
                std::make_unique<waiter>(&cond, &mutex, i % 2 == 0 ? forever : long_wait));
        EXPECT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == count; }, deadline));
        return waiters;
    }

    // One timed wait of the calling thread, which holds no level before.
    std::int32_t timedwait_here(std::uint32_t timeout)
    {
        kiv_mutex_lock(&mutex);
        std::int32_t code = kiv_cond_timedwait(&cond, &mutex, timeout);
        EXPECT_TRUE(held_elsewhere(&mutex)) << "the wait returns with the mutex held";
        kiv_mutex_unlock(&mutex);
        return code;
    }

    kiv_mutex mutex;
    kiv_cond cond;
};

int count_returned(const std::vector<std::unique_ptr<waiter>> &waiters)
{
    int n = 0;
    for (const auto &w : waiters)
        n += w->returned() ? 1 : 0;
    return n;
}

TEST_F(Cond, TimedWaitOfZeroWithNothingPendingTimesOutHoldingTheMutex)
{
    EXPECT_EQ(timedwait_here(0), KIV_EBUSY);
    EXPECT_EQ(peek(&cond), (cond_view{0}));
    EXPECT_EQ(hook_calls, 0) << "a timeout is not reported to the hook";
}

// Without a waiter, signal and broadcast change nothing and leave no
// wake-up behind for a thread that starts waiting afterwards.
TEST_F(Cond, SignalAndBroadcastWithoutWaitersChangeNothing)
{
    kiv_cond_signal(&cond);
    kiv_cond_broadcast(&cond);
    kiv_cond_signal(&cond);
    EXPECT_EQ(peek(&cond), (cond_view{0}));
    EXPECT_EQ(timedwait_here(0), KIV_EBUSY);
    EXPECT_EQ(timedwait_here(20), KIV_EBUSY);
}

// Sequences of signals and broadcasts given while the counts are pinned,
// and what they must come to once the waiters may run.
enum class op { signal, broadcast };

struct wake_case {
    const char *name;
    int waiters;
    std::vector<op> ops;
    std::int32_t chosen; // waiters taken off the queue by the ops, all of them woken
};

const wake_case wake_cases[] = {
    {"signal_wakes_one", 1, {op::signal}, 1},
    {"signal_wakes_one_of_two", 2, {op::signal}, 1},
    {"two_signals_wake_two", 3, {op::signal, op::signal}, 2},
    {"broadcast_wakes_three", 3, {op::broadcast}, 3},
    {"broadcast_after_a_signal_wakes_all", 3, {op::signal, op::broadcast}, 3},
    {"signal_after_a_broadcast_finds_nobody", 3, {op::broadcast, op::signal}, 3},
    {"second_broadcast_finds_nobody", 3, {op::broadcast, op::broadcast}, 3},
};

void PrintTo(const wake_case &c, std::ostream *os)
{
    *os << c.name;
}

class Wake : public Cond, public ::testing::WithParamInterface<wake_case> {};

TEST_P(Wake, WakesTheRightNumberOfWaiters)
{
    const wake_case &c = GetParam();
    auto waiters = start_waiters(c.waiters);
    {
        pin pinned(&cond);
        for (op o : c.ops)
            o == op::signal ? kiv_cond_signal(&cond) : kiv_cond_broadcast(&cond);
        EXPECT_EQ(pinned.waiters(), c.waiters - c.chosen)
            << "the ops take exactly the chosen waiters off the queue, at once";
    }
    ASSERT_TRUE(kiv_test::eventually([&] { return count_returned(waiters) >= c.chosen; }, deadline));
    if (c.chosen < c.waiters) {
        // The others stay asleep: nothing is left for them.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(count_returned(waiters), c.chosen);
        EXPECT_EQ(peek(&cond), (cond_view{c.waiters - c.chosen}));
        kiv_cond_broadcast(&cond);
        ASSERT_TRUE(kiv_test::eventually([&] { return count_returned(waiters) == c.waiters; }, deadline));
    }
    for (const auto &w : waiters) {
        EXPECT_EQ(w->code(), 0);
        EXPECT_TRUE(w->held_on_return());
    }
    EXPECT_EQ(peek(&cond), (cond_view{0})) << "nobody left in the queue";
    EXPECT_EQ(timedwait_here(0), KIV_EBUSY) << "no wake-up left over";
    EXPECT_EQ(hook_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Cond, Wake, ::testing::ValuesIn(wake_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a pin: a signal reaches a waiter that is really asleep.
TEST_F(Cond, SignalWakesASleepingWaiter)
{
    for (std::uint32_t timeout : {forever, long_wait}) {
        waiter w(&cond, &mutex, timeout);
        ASSERT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1; }, deadline));
        // Give it time to be asleep in the event; it is woken either way.
        std::this_thread::sleep_for(20ms);
        kiv_cond_signal(&cond);
        ASSERT_TRUE(kiv_test::eventually([&] { return w.returned(); }, deadline));
        EXPECT_EQ(w.code(), 0) << "timeout " << timeout;
        EXPECT_EQ(peek(&cond), (cond_view{0}));
    }
}

// A signal that meets a waiter whose time has run out (it cannot leave the
// queue while the pin is held) either still finds it waiting, and then
// that waiter is woken and returns 0, or finds it leaving, and then passes
// it over to the next waiter. Either way exactly one of the two is woken:
// the signal is neither lost on the leaving waiter nor given twice.
TEST_F(Cond, SignalMeetingATimedOutWaiterWakesExactlyOne)
{
    waiter patient(&cond, &mutex, long_wait);
    ASSERT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1; }, deadline));
    waiter hasty(&cond, &mutex, 20);
    ASSERT_TRUE(kiv_test::eventually(
        [&] { return peek(&cond).waiters == 2 || hasty.returned(); }, deadline));
    bool raced = false;
    {
        pin pinned(&cond);
        raced = pinned.waiters() == 2;
        // Its 20 ms most likely run out meanwhile; the outcome is checked
        // either way.
        std::this_thread::sleep_for(100ms);
        kiv_cond_signal(&cond);
    }
    ASSERT_TRUE(kiv_test::eventually([&] { return hasty.returned(); }, deadline));
    EXPECT_TRUE(hasty.held_on_return());
    bool hasty_woken = hasty.code() == 0;
    EXPECT_TRUE(hasty_woken || hasty.code() == KIV_EBUSY) << hasty.code();
    if (!raced) {
        EXPECT_FALSE(hasty_woken) << "it timed out before the pin, and nothing chose it";
    }
    if (hasty_woken) {
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(patient.returned()) << "one signal woke two";
        EXPECT_EQ(peek(&cond), (cond_view{1}));
        kiv_cond_signal(&cond);
    }
    ASSERT_TRUE(kiv_test::eventually([&] { return patient.returned(); }, deadline));
    EXPECT_EQ(patient.code(), 0);
    EXPECT_EQ(peek(&cond), (cond_view{0}));
    EXPECT_EQ(timedwait_here(0), KIV_EBUSY) << "no wake-up left over";
    EXPECT_EQ(hook_calls, 0);
}

// A waiter that times out unchosen leaves the queue without a trace: the
// others keep their places, and the next signal goes to the oldest one left.
TEST_F(Cond, TimedOutWaiterLeavesTheOthersInOrder)
{
    waiter first(&cond, &mutex, long_wait);
    ASSERT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1; }, deadline));
    waiter leaving(&cond, &mutex, 30);
    ASSERT_TRUE(kiv_test::eventually([&] { return leaving.returned(); }, deadline));
    EXPECT_EQ(leaving.code(), KIV_EBUSY);
    waiter last(&cond, &mutex, long_wait);
    ASSERT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 2; }, deadline));
    kiv_cond_signal(&cond);
    ASSERT_TRUE(kiv_test::eventually([&] { return first.returned(); }, deadline));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(last.returned()) << "one signal woke two";
    kiv_cond_signal(&cond);
    ASSERT_TRUE(kiv_test::eventually([&] { return last.returned(); }, deadline));
    EXPECT_EQ(first.code(), 0);
    EXPECT_EQ(last.code(), 0);
}

// The ordinary pattern, a flag that stays false: one broadcast returns each
// of the waiters once, and they all sleep again; the broadcast is then
// over, and no waiter returns again until the next one.
TEST_F(Cond, ABroadcastEndsWhileItsWaitersWaitAgain)
{
    constexpr int count = 8;
    std::atomic<int> returns{0};
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] {
            kiv_mutex_lock(&mutex);
            while (!stop) {
                kiv_cond_wait(&cond, &mutex);
                ++returns;
            }
            kiv_mutex_unlock(&mutex);
            ++done;
        });
    ASSERT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == count; }, deadline));
    kiv_cond_broadcast(&cond);
    ASSERT_TRUE(kiv_test::eventually([&] { return returns == count && peek(&cond).waiters == count; },
                                     deadline))
        << "returns " << returns << ", waiting " << peek(&cond).waiters;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(returns, count) << "the broadcast woke waiters that came back after it";
    EXPECT_EQ(peek(&cond), (cond_view{count}));

    kiv_mutex_lock(&mutex);
    stop = true;
    kiv_mutex_unlock(&mutex);
    kiv_cond_broadcast(&cond);
    join_all(threads, done, deadline, "a waiter of the broadcast");
    EXPECT_EQ(returns, 2 * count);
}

// Broadcasts racing a waiter whose short timeouts run out around them, while
// another waiter sleeps without a limit: where the waiters of a cond sleep
// on one shared word, each broadcast changes the word under the timing-out
// one's feet. Every broadcast must still wake the patient waiter (it is
// awaited before the next), and no wait may return 0 without a broadcast
// made since it began.
TEST_F(Cond, BroadcastsRacingATimingOutWaiter)
{
    const int rounds = kiv_test::run_length(2000, 200);
    std::int64_t generation = 0; // broadcasts made, under the mutex
    bool stop = false;
    std::atomic<int> spurious{0};
    std::atomic<int> woken{0};
    std::atomic<int> timed_out{0};
    // The last generation the patient waiter saw, set under the mutex
    // right before each of its waits: once it says the last broadcast's,
    // a thread that takes the mutex finds the patient one in its wait.
    std::atomic<std::int64_t> patient_saw{-1};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        kiv_mutex_lock(&mutex);
        for (std::uint32_t i = 0; !stop; ++i) {
            std::int64_t began = generation;
            std::int32_t code = kiv_cond_timedwait(&cond, &mutex, i % 3);
            if (code == 0 && generation == began)
                ++spurious;
            ++(code == 0 ? woken : timed_out);
        }
        kiv_mutex_unlock(&mutex);
        ++done;
    });
    threads.emplace_back([&] {
        kiv_mutex_lock(&mutex);
        while (!stop) {
            std::int64_t began = generation;
            patient_saw = began;
            kiv_cond_wait(&cond, &mutex);
            if (generation == began)
                ++spurious;
        }
        kiv_mutex_unlock(&mutex);
        ++done;
    });
    std::minstd_rand random(7);
    for (int round = 1; round <= rounds; ++round) {
        ASSERT_TRUE(kiv_test::eventually([&] { return patient_saw.load() == round - 1; }, deadline))
            << "a broadcast did not wake the patient waiter, round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
        kiv_mutex_lock(&mutex);
        ++generation;
        kiv_cond_broadcast(&cond);
        kiv_mutex_unlock(&mutex);
    }
    ASSERT_TRUE(kiv_test::eventually([&] { return patient_saw.load() == rounds; }, deadline))
        << "the last broadcast did not wake the patient waiter";
    kiv_mutex_lock(&mutex);
    stop = true;
    ++generation;
    kiv_cond_broadcast(&cond);
    kiv_mutex_unlock(&mutex);
    join_all(threads, done, deadline, "a waiter of the racing broadcasts");
    EXPECT_EQ(spurious, 0);
    EXPECT_GT(woken.load(), 0);
    EXPECT_GT(timed_out.load(), 0);
    EXPECT_EQ(peek(&cond), (cond_view{0}));
    EXPECT_EQ(hook_calls, 0);
}

// The wait releases one level: a waiter that holds the mutex twice keeps it
// locked against other threads while it waits, and holds both levels again
// afterwards.
TEST_F(Cond, RecursiveHolderKeepsItsOtherLevelsAcrossTheWait)
{
    std::atomic<std::int32_t> code{-1};
    std::atomic<bool> held_after_one_unlock{false};
    std::atomic<bool> free_after_two{false};
    std::thread holder([&] {
        kiv_mutex_lock(&mutex);
        kiv_mutex_lock(&mutex);
        code = kiv_cond_timedwait(&cond, &mutex, long_wait);
        kiv_mutex_unlock(&mutex);
        held_after_one_unlock = held_elsewhere(&mutex);
        kiv_mutex_unlock(&mutex);
        free_after_two = !held_elsewhere(&mutex);
    });
    EXPECT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1; }, deadline));
    EXPECT_EQ(kiv_mutex_trylock(&mutex), KIV_EBUSY) << "still held during the wait";
    kiv_cond_signal(&cond); // without the mutex, which the waiter keeps
    holder.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(held_after_one_unlock);
    EXPECT_TRUE(free_after_two);
    EXPECT_EQ(hook_calls, 0);
}

// A signal or broadcast made while the waker holds the waiters' mutex
// reaches them once it lets the mutex go, however it does: by its last
// unlock of several levels, or by a wait of its own with that mutex on
// another cond (the woken waiter must then get in to signal it, or both
// hang). Waits are bounded by the helpers' deadlines.
TEST_F(Cond, AWakeMadeHoldingTheMutexArrivesWhenTheMutexGoes)
{
    {
        auto waiters = start_waiters(2);
        kiv_mutex_lock(&mutex);
        kiv_mutex_lock(&mutex);
        kiv_cond_broadcast(&cond);
        kiv_mutex_unlock(&mutex);
        EXPECT_EQ(count_returned(waiters), 0) << "one level is still held";
        kiv_mutex_unlock(&mutex);
        EXPECT_TRUE(kiv_test::eventually([&] { return count_returned(waiters) == 2; }, deadline));
        for (const auto &w : waiters)
            EXPECT_EQ(w->code(), 0);
    }
    {
        kiv_cond back;
        ASSERT_EQ(kiv_cond_init(&back), 0);
        std::atomic<bool> signalled{false};
        std::thread first([&] {
            kiv_mutex_lock(&mutex);
            kiv_cond_wait(&cond, &mutex);
            signalled = true;
            kiv_cond_signal(&back);
            kiv_mutex_unlock(&mutex);
        });
        EXPECT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1; }, deadline));
        kiv_mutex_lock(&mutex);
        kiv_cond_signal(&cond);
        std::int32_t code = 0;
        while (!signalled && code == 0)
            code = kiv_cond_timedwait(&back, &mutex, long_wait);
        kiv_mutex_unlock(&mutex);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(signalled);
        first.join();
        kiv_cond_destroy(&back);
    }
}

// The wakes that cannot wait for one unlock: two conds signalled under one
// mutex, and one broadcast to waiters of two mutexes, of which the waker
// holds one. Every waiter wakes; a waiter whose time ran out after it was
// chosen still returns as woken.
TEST_F(Cond, WakesUnderAMutexReachEveryWaiter)
{
    kiv_cond other;
    kiv_mutex second;
    ASSERT_EQ(kiv_cond_init(&other), 0);
    ASSERT_EQ(kiv_mutex_init(&second), 0);
    {
        waiter a(&cond, &mutex, long_wait);
        waiter b(&other, &mutex, long_wait);
        EXPECT_TRUE(kiv_test::eventually(
            [&] { return peek(&cond).waiters == 1 && peek(&other).waiters == 1; }, deadline));
        kiv_mutex_lock(&mutex);
        kiv_cond_signal(&cond);
        kiv_cond_signal(&other);
        kiv_mutex_unlock(&mutex);
        EXPECT_TRUE(kiv_test::eventually([&] { return a.returned() && b.returned(); }, deadline));
    }
    {
        waiter a(&cond, &mutex, long_wait);
        waiter b(&cond, &second, long_wait);
        EXPECT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 2; }, deadline));
        kiv_mutex_lock(&second);
        kiv_cond_broadcast(&cond);
        EXPECT_TRUE(kiv_test::eventually([&] { return a.returned(); }, deadline))
            << "the waiter of the mutex nobody holds";
        kiv_mutex_unlock(&second);
        EXPECT_TRUE(kiv_test::eventually([&] { return b.returned(); }, deadline));
    }
    {
        waiter a(&cond, &mutex, 20);
        EXPECT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1 || a.returned(); }, deadline));
        kiv_mutex_lock(&mutex);
        bool chosen = false;
        {
            // Pinned, a waiter whose time ran out first stays counted.
            pin p(&cond);
            kiv_cond_signal(&cond);
            chosen = p.waiters() == 0;
        }
        std::this_thread::sleep_for(60ms);
        kiv_mutex_unlock(&mutex);
        EXPECT_TRUE(kiv_test::eventually([&] { return a.returned(); }, deadline));
        if (chosen) {
            EXPECT_EQ(a.code(), 0) << "chosen before its time ran out";
        }
    }
    kiv_mutex_destroy(&second);
    kiv_cond_destroy(&other);
}

} // namespace
