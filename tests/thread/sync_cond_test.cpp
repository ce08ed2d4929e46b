// kiv_cond: the wake state machine with real waiting threads, timeouts,
// and a waiter that holds its mutex recursively.
//
// The wake state and the count of waiters are read through the public
// layout, under the cond's internal lock. Holding that lock (a pin) keeps
// any waiter from finishing its wake-up, which makes "while a wake-up is
// pending" a state the test can hold on to instead of a race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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
    EXPECT_EQ(peek(&cond), (cond_view{0, idle}));
    EXPECT_EQ(hook_calls, 0) << "a timeout is not reported to the hook";
}

// Without a waiter, signal and broadcast change nothing and leave no
// wake-up behind for a thread that starts waiting afterwards.
TEST_F(Cond, SignalAndBroadcastWithoutWaitersChangeNothing)
{
    kiv_cond_signal(&cond);
    kiv_cond_broadcast(&cond);
    kiv_cond_signal(&cond);
    EXPECT_EQ(peek(&cond), (cond_view{0, idle}));
    EXPECT_EQ(timedwait_here(0), KIV_EBUSY);
    EXPECT_EQ(timedwait_here(20), KIV_EBUSY);
}

// Sequences of signals and broadcasts given while the state is pinned, and
// what they must come to once the waiters may run.
enum class op { signal, broadcast };

struct wake_case {
    const char *name;
    int waiters;
    std::vector<op> ops;
    std::int32_t pinned_state; // the state right after the ops
    int woken;                 // waiters that return
    // Whether the event may stay set once the waiters have returned: a
    // broadcast that follows a signal already being consumed sets it once
    // more than the chain needs.
    bool may_leave_event_set;
};

const wake_case wake_cases[] = {
    {"signal_wakes_one", 1, {op::signal}, signal_pending, 1, false},
    {"signal_wakes_one_of_two", 2, {op::signal}, signal_pending, 1, false},
    {"second_signal_while_pending_adds_nothing", 2, {op::signal, op::signal}, signal_pending, 1, false},
    {"broadcast_wakes_three", 3, {op::broadcast}, broadcast_pending, 3, false},
    {"broadcast_after_pending_signal_wakes_all", 3, {op::signal, op::broadcast}, broadcast_pending, 3, true},
    {"signal_during_pending_broadcast_changes_nothing", 3, {op::broadcast, op::signal}, broadcast_pending, 3,
     false},
    {"second_broadcast_while_pending_adds_nothing", 3, {op::broadcast, op::broadcast}, broadcast_pending, 3,
     false},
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
        EXPECT_EQ(pinned.state(), c.pinned_state);
        EXPECT_EQ(pinned.waiters(), c.waiters) << "nobody leaves while the state is pinned";
    }
    ASSERT_TRUE(kiv_test::eventually([&] { return count_returned(waiters) >= c.woken; }, deadline));
    if (c.woken < c.waiters) {
        // The others stay asleep: nothing is left pending for them.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(count_returned(waiters), c.woken);
        EXPECT_EQ(peek(&cond), (cond_view{c.waiters - c.woken, idle}));
        kiv_cond_broadcast(&cond);
        ASSERT_TRUE(kiv_test::eventually([&] { return count_returned(waiters) == c.waiters; }, deadline));
    }
    for (const auto &w : waiters) {
        EXPECT_EQ(w->code(), 0);
        EXPECT_TRUE(w->held_on_return());
    }
    EXPECT_EQ(peek(&cond), (cond_view{0, idle})) << "the last woken waiter ends the wake-up";
    if (!c.may_leave_event_set) {
        EXPECT_EQ(timedwait_here(0), KIV_EBUSY) << "no wake-up left over";
    }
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
        EXPECT_EQ(peek(&cond), (cond_view{0, idle}));
    }
}

// A waiter whose time runs out leaves the wake state alone: a signal given
// after its wait ended but before its bookkeeping stays pending, and the next
// waiter returns at once.
TEST_F(Cond, TimedOutWaiterLeavesAPendingSignalForTheNext)
{
    // The waiter's 20 ms must run out while the pin is held. That is only
    // likely, not certain, on a loaded machine: a run in which the signal
    // reached the waiter first proves nothing and is tried again with
    // longer.
    for (auto grace : {100ms, 500ms, 2000ms, 5000ms}) {
        waiter w(&cond, &mutex, 20);
        ASSERT_TRUE(kiv_test::eventually(
            [&] { return peek(&cond).waiters == 1 || w.returned(); }, deadline));
        {
            pin pinned(&cond);
            if (pinned.waiters() == 0)
                continue; // it timed out and left before the pin
            std::this_thread::sleep_for(grace);
            kiv_cond_signal(&cond);
            EXPECT_EQ(pinned.state(), signal_pending);
        }
        ASSERT_TRUE(kiv_test::eventually([&] { return w.returned(); }, deadline));
        if (w.code() == 0) {
            // It consumed the signal: the state is idle again; try again.
            EXPECT_EQ(peek(&cond), (cond_view{0, idle}));
            continue;
        }
        EXPECT_EQ(w.code(), KIV_EBUSY);
        EXPECT_TRUE(w.held_on_return());
        EXPECT_EQ(peek(&cond), (cond_view{0, signal_pending})) << "the timeout left the signal pending";
        EXPECT_EQ(timedwait_here(0), 0) << "the next waiter takes the pending signal at once";
        EXPECT_EQ(peek(&cond), (cond_view{0, idle}));
        EXPECT_EQ(hook_calls, 0);
        return;
    }
    FAIL() << "the waiter never timed out before the signal";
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

} // namespace
