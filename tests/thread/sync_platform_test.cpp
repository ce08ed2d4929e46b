// White-box: the platform layer's event as the condition variable relies
// on it, the deadline arithmetic of the POSIX backend's timed wait, a cond's
// signal owed to a waiter still on its way to the wait, and kiv_cond_init
// when the platform refuses the event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/fault.h"
#include "kiv.h"
#include "kiv_test.h"
#include "platform/platform.h"
#include "sync_test.h"

#ifndef _WIN32
#include "platform/posix/futex.h"
#endif

namespace {

namespace platform = kiv::platform;
using namespace sync_test;

class Event : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(e = platform::event_create(), nullptr); }
    void TearDown() override { platform::event_close(e); }

    platform::event e = nullptr;
};

// A thread in one event_wait; records its outcome.
class event_waiter {
public:
    event_waiter(platform::event e, std::uint32_t timeout)
        : e_(e), thread_([this, e, timeout] {
              started_ = true;
              result_ = platform::event_wait(e, timeout);
              returned_ = true;
          })
    {
    }
    ~event_waiter()
    {
        // Still waiting: its wake-up was lost and the test has failed; set
        // the event until it leaves, within bounds.
        if (!returned()) {
            ADD_FAILURE() << "an event waiter had not returned by the end of its test";
            if (!kiv_test::eventually(
                    [&] {
                        platform::event_set(e_);
                        return returned();
                    },
                    deadline))
                give_up("an event waiter");
        }
        thread_.join();
    }

    bool started() const { return started_; }
    bool returned() const { return returned_; }
    std::uint32_t result() const { return result_; }

private:
    platform::event e_;
    std::atomic<bool> started_{false};
    std::atomic<bool> returned_{false};
    std::atomic<std::uint32_t> result_{0xDEAD};
    std::thread thread_;
};

TEST_F(Event, StartsUnsignalledAndOneWaitConsumesIt)
{
    EXPECT_EQ(platform::event_wait(e, 0), platform::wait_timeout);
    platform::event_set(e);
    platform::event_set(e); // already signalled: nothing changes
    EXPECT_EQ(platform::event_wait(e, 0), platform::wait_object_0);
    EXPECT_EQ(platform::event_wait(e, 0), platform::wait_timeout) << "auto-reset";
    platform::event_set(e);
    EXPECT_EQ(platform::event_wait(e, sync_test::long_wait), platform::wait_object_0);
}

TEST_F(Event, EachSettingReleasesOneWaiter)
{
    constexpr int count = 3;
    std::vector<std::unique_ptr<event_waiter>> waiters;
    for (int i = 0; i < count; ++i)
        waiters.push_back(std::make_unique<event_waiter>(e, long_wait));
    auto returned = [&] {
        int n = 0;
        for (const auto &w : waiters)
            n += w->returned() ? 1 : 0;
        return n;
    };
    for (int released = 1; released <= count; ++released) {
        platform::event_set(e);
        ASSERT_TRUE(kiv_test::eventually([&] { return returned() >= released; }, deadline));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(returned(), released) << "one setting released more than one waiter";
    }
    for (const auto &w : waiters)
        EXPECT_EQ(w->result(), platform::wait_object_0);
}

// A setting releases a thread that is already waiting, at once, rather than
// leaving the event set for whichever thread comes first: a wait that
// begins right after the setting finds nothing.
TEST_F(Event, ASettingGoesToAThreadAlreadyWaiting)
{
    // The waiter must be asleep before the setting, which a pause makes
    // likely, not certain; a run in which it was not proves nothing and is
    // tried again with a longer pause.
    for (auto pause : {20ms, 200ms, 1000ms}) {
        event_waiter w(e, long_wait);
        ASSERT_TRUE(kiv_test::eventually([&] { return w.started(); }, deadline));
        std::this_thread::sleep_for(pause);
        platform::event_set(e);
        if (platform::event_wait(e, 0) == platform::wait_object_0) {
            platform::event_set(e); // it was not asleep yet: release it
            ASSERT_TRUE(kiv_test::eventually([&] { return w.returned(); }, deadline));
            continue;
        }
        ASSERT_TRUE(kiv_test::eventually([&] { return w.returned(); }, deadline));
        EXPECT_EQ(w.result(), platform::wait_object_0);
        return;
    }
    FAIL() << "the setting never went to the waiting thread";
}

TEST_F(Event, TimedWaitRunsOut)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::event_wait(e, 50), platform::wait_timeout);
#ifndef _WIN32
    // The deadline is on the monotonic clock that steady_clock reads too.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
#else
    (void)start;
#endif
}

// Large finite timeouts must not wrap into a deadline in the past (which
// would time out at once) or into an invalid one (which would fail): a
// setting still ends them, as it ends a wait without a limit.
class LongTimeout : public Event, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LongTimeout, IsEndedBySettingNotByTime)
{
    event_waiter w(e, GetParam());
    ASSERT_TRUE(kiv_test::eventually([&] { return w.started(); }, deadline));
    std::this_thread::sleep_for(50ms); // into the wait, most likely
    EXPECT_FALSE(w.returned()) << "the wait ended by itself";
    platform::event_set(e);
    ASSERT_TRUE(kiv_test::eventually([&] { return w.returned(); }, deadline));
    EXPECT_EQ(w.result(), platform::wait_object_0);
}

INSTANTIATE_TEST_SUITE_P(Event, LongTimeout,
                         ::testing::Values(0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, platform::wait_infinite));

#ifndef _WIN32

// deadline_after(now, ms) on made-up clock readings: carries, the largest
// finite timeout, and saturation instead of overflow near the end of time.
TEST(Deadline, AddsMillisecondsWithoutOverflow)
{
    using seconds = decltype(timespec{}.tv_sec);
    constexpr seconds latest = std::numeric_limits<seconds>::max();
    struct row {
        timespec now;
        std::uint32_t ms;
        timespec expected;
    };
    const row rows[] = {
        {{5, 0}, 0, {5, 0}},
        {{5, 0}, 1, {5, 1000000}},
        {{5, 999999999}, 1, {6, 999999}},
        {{5, 500000000}, 1500, {7, 0}},
        {{5, 1}, 999, {5, 999000001}},
        {{0, 0}, 0xFFFFFFFE, {4294967, 294000000}},
        {{100, 999999999}, 0xFFFFFFFE, {100 + 4294967 + 1, 293999999}},
        {{latest - 4294968, 999999999}, 0xFFFFFFFE, {latest, 293999999}},
        {{latest - 4294967, 999999999}, 0xFFFFFFFE, {latest, 999999999}},
        {{latest, 0}, 1, {latest, 1000000}},
        {{latest, 999999999}, 1, {latest, 999999999}},
        {{latest, 999999999}, 0xFFFFFFFE, {latest, 999999999}},
    };
    for (const row &r : rows) {
        timespec got = platform::deadline_after(r.now, r.ms);
        EXPECT_EQ(got.tv_sec, r.expected.tv_sec) << r.now.tv_sec << " s " << r.now.tv_nsec << " ns + " << r.ms;
        EXPECT_EQ(got.tv_nsec, r.expected.tv_nsec) << r.now.tv_sec << " s " << r.now.tv_nsec << " ns + " << r.ms;
    }
}

#endif

// A signal given while the waiter it is meant for is counted but not yet in
// its wait (it is still releasing its mutex) leaves the event set. A thread
// that begins to wait meanwhile must leave it for that waiter. The waiter on
// its way is played by hand here: counted through the layout, and later
// consuming the event and doing its bookkeeping as a woken waiter would.
TEST(CondOwedSignal, IsLeftForTheWaiterOnItsWay)
{
    kiv_mutex mutex;
    kiv_cond cond;
    ASSERT_EQ(kiv_mutex_init(&mutex), 0);
    ASSERT_EQ(kiv_cond_init(&cond), 0);
    {
        pin pinned(&cond);
        ++cond.waiters; // counted, on its way to the wait
    }
    kiv_cond_signal(&cond);
    ASSERT_EQ(peek(&cond), (cond_view{1, signal_pending}));

    // A thread that signalled takes its mutex and waits on the same cond.
    std::atomic<bool> holding{false};
    std::atomic<std::int32_t> code{-1};
    std::atomic<bool> held_on_return{false};
    std::thread newcomer([&] {
        kiv_mutex_lock(&mutex);
        holding = true;
        code = kiv_cond_timedwait(&cond, &mutex, long_wait);
        held_on_return = held_elsewhere(&mutex);
        kiv_mutex_unlock(&mutex);
    });
    // Once it has let its mutex go, it is inside its wait.
    ASSERT_TRUE(kiv_test::eventually(
        [&] {
            if (!holding || kiv_mutex_trylock(&mutex) != 0)
                return false;
            kiv_mutex_unlock(&mutex);
            return true;
        },
        deadline));
    EXPECT_EQ(peek(&cond), (cond_view{1, signal_pending})) << "the newcomer is not counted";
    EXPECT_EQ(platform::event_wait(cond.event, 0), platform::wait_object_0)
        << "the signal was taken from the waiter it was meant for";
    {
        pin pinned(&cond);
        --cond.waiters; // the waiter on its way consumed the event: it ends
        cond.state = idle; // the signal
    }
    ASSERT_TRUE(kiv_test::eventually([&] { return code != -1; }, deadline));
    newcomer.join();
    EXPECT_EQ(code, 0) << "it returns as from a spurious wake-up";
    EXPECT_TRUE(held_on_return);
    EXPECT_EQ(peek(&cond), (cond_view{0, idle}));
    EXPECT_EQ(platform::event_wait(cond.event, 0), platform::wait_timeout);
    kiv_cond_destroy(&cond);
    kiv_mutex_destroy(&mutex);
}

class CondInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        hook_calls = 0;
        hook_last = 0;
        kiv_set_error_func(counting_hook, nullptr);
    }
    void TearDown() override
    {
        kiv::fault_reset();
        kiv_set_error_func(nullptr, nullptr);
    }

    // Fails one kiv_cond_init through the armed site and checks what it
    // leaves: 11 through the hook, a null event, the rest untouched.
    void expect_refused()
    {
        kiv_cond cond;
        std::memset(&cond, 0xA5, sizeof cond);
        EXPECT_EQ(kiv_cond_init(&cond), KIV_EAGAIN);
        EXPECT_EQ(hook_calls, 1);
        EXPECT_EQ(hook_last, KIV_EAGAIN);
        EXPECT_EQ(cond.event, nullptr);
        std::int32_t pattern;
        std::memset(&pattern, 0xA5, sizeof pattern);
        EXPECT_EQ(cond.waiters, pattern);
        EXPECT_EQ(cond.state, pattern);

        // The failure was a single one: the next init works, silently.
        hook_calls = 0;
        ASSERT_EQ(kiv_cond_init(&cond), 0);
        EXPECT_EQ(hook_calls, 0);
        EXPECT_NE(cond.event, nullptr);
        EXPECT_EQ(peek(&cond), (cond_view{0, idle}));
        kiv_cond_destroy(&cond);
    }
};

TEST_F(CondInit, RefusedEventIsEAGAINThroughTheHook)
{
    kiv::fault_fail_nth(kiv::fault_site::event, 1);
    expect_refused();
    EXPECT_EQ(kiv::fault_failures(kiv::fault_site::event), 1);
}

#ifndef _WIN32
// The POSIX event lives on the heap; no memory for it is a refused event too.
TEST_F(CondInit, NoMemoryForTheEventIsEAGAINThroughTheHook)
{
    kiv::fault_fail_nth(kiv::fault_site::allocation, 1);
    expect_refused();
}
#endif

} // namespace
