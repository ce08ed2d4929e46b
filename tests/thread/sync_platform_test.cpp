// White-box: the platform layer's parker as the condition variable relies
// on it, the deadline arithmetic of the POSIX backend's timed wait, a cond's
// signal chosen for a waiter still on its way to its sleep, and what a cond
// does when the platform refuses it memory or a parker.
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
#include "thread/cond.h"

#ifndef _WIN32
#include "platform/posix/futex.h"
#endif

namespace {

namespace platform = kiv::platform;
using namespace sync_test;

// A thread that prepares a parker of its own (of group, when given, with
// index), publishes it, and waits on it once; records the outcome.
class parked {
public:
    explicit parked(std::uint32_t timeout, platform::parker_group *group = nullptr,
                    std::uint32_t index = 0)
        : group_(group), thread_([this, timeout, index] {
              ASSERT_TRUE(platform::parker_prepare(&parker_));
              if (group_ != nullptr)
                  platform::parker_join(&parker_, group_, index);
              ready_ = true;
              result_ = platform::parker_wait(&parker_, timeout);
              returned_ = true;
          })
    {
        EXPECT_TRUE(kiv_test::eventually([&] { return ready_.load(); }, deadline));
    }
    ~parked()
    {
        if (!returned()) {
            ADD_FAILURE() << "a parked thread had not returned by the end of its test";
            unpark();
        }
        thread_.join();
    }

    void unpark()
    {
        if (group_ == nullptr) {
            platform::parker_unpark(&parker_);
            return;
        }
        platform::parker_batch batch;
        release(&batch);
        platform::parker_wake_batch(group_, &batch);
    }
    void release(platform::parker_batch *batch) { platform::parker_release(&parker_, batch); }
    bool returned() const { return returned_; }
    std::uint32_t result() const { return result_; }

private:
    platform::parker_group *group_;
    platform::parker parker_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> returned_{false};
    std::atomic<std::uint32_t> result_{0xDEAD};
    std::thread thread_;
};

TEST(Parker, AnUnparkBeforeTheWaitIsKept)
{
    platform::parker p;
    ASSERT_TRUE(platform::parker_prepare(&p));
    EXPECT_EQ(platform::parker_wait(&p, 0), platform::wait_timeout);
    platform::parker_unpark(&p);
    EXPECT_EQ(platform::parker_wait(&p, long_wait), platform::wait_object_0);

    // Prepared again, it starts over: nothing is left of the last unpark.
    ASSERT_TRUE(platform::parker_prepare(&p));
    EXPECT_EQ(platform::parker_wait(&p, 0), platform::wait_timeout);
    EXPECT_EQ(platform::parker_wait(&p, 20), platform::wait_timeout);
}

TEST(Parker, TimedWaitRunsOutAndALaterUnparkIsStillSeen)
{
    platform::parker p;
    ASSERT_TRUE(platform::parker_prepare(&p));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::parker_wait(&p, 50), platform::wait_timeout);
#ifndef _WIN32
    // The deadline is on the monotonic clock that steady_clock reads too.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
#else
    (void)start;
#endif
    // A waker that had chosen this waiter unparks it after its time ran out:
    // the waiter's second wait takes that unpark.
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        platform::parker_unpark(&p);
    });
    EXPECT_EQ(platform::parker_wait(&p, platform::wait_infinite), platform::wait_object_0);
    late.join();
}

// Parkers of one group: a batch wakes exactly the parkers released into it,
// with one wake, also where a parker that was not released shares a bit
// with one that was (indices 0 and 32); the others sleep on.
TEST(ParkerGroup, ABatchWakesItsReleasedParkersOnly)
{
    platform::parker_group group;
    platform::parker_group_init(&group);
    const std::uint32_t indices[] = {0, 1, 2, 32};
    std::vector<std::unique_ptr<parked>> threads;
    for (std::uint32_t index : indices)
        threads.push_back(std::make_unique<parked>(long_wait, &group, index));
    std::this_thread::sleep_for(20ms); // most likely asleep by now
    platform::parker_batch batch;
    threads[0]->release(&batch);
    threads[1]->release(&batch);
    platform::parker_wake_batch(&group, &batch);
    ASSERT_TRUE(kiv_test::eventually([&] { return threads[0]->returned() && threads[1]->returned(); },
                                     deadline));
    EXPECT_EQ(threads[0]->result(), platform::wait_object_0);
    EXPECT_EQ(threads[1]->result(), platform::wait_object_0);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(threads[2]->returned());
    EXPECT_FALSE(threads[3]->returned()) << "woken by a release of another parker of its bit";
    // An empty batch wakes nobody.
    platform::parker_batch empty;
    platform::parker_wake_batch(&group, &empty);
    threads[3]->unpark();
    threads[2]->unpark();
    ASSERT_TRUE(kiv_test::eventually([&] { return threads[2]->returned() && threads[3]->returned(); },
                                     deadline));
    EXPECT_EQ(threads[2]->result(), platform::wait_object_0);
    EXPECT_EQ(threads[3]->result(), platform::wait_object_0);
}

// An unpark releases the thread of its parker and nobody else, however
// many sleep beside it.
TEST(Parker, AnUnparkReleasesItsOwnThreadOnly)
{
    constexpr int count = 3;
    std::vector<std::unique_ptr<parked>> threads;
    for (int i = 0; i < count; ++i)
        threads.push_back(std::make_unique<parked>(long_wait));
    for (int i = count - 1; i >= 0; --i) {
        std::this_thread::sleep_for(20ms); // most likely asleep by now
        threads[i]->unpark();
        ASSERT_TRUE(kiv_test::eventually([&] { return threads[i]->returned(); }, deadline));
        EXPECT_EQ(threads[i]->result(), platform::wait_object_0);
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(threads[j]->returned()) << "thread " << j << " woke for the unpark of " << i;
    }
}

// Large finite timeouts must not wrap into a deadline in the past (which
// would time out at once) or into an invalid one (which would fail): an
// unpark still ends them, as it ends a wait without a limit.
class LongTimeout : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(LongTimeout, IsEndedByTheUnparkNotByTime)
{
    parked t(GetParam());
    std::this_thread::sleep_for(50ms); // into the wait, most likely
    EXPECT_FALSE(t.returned()) << "the wait ended by itself";
    t.unpark();
    ASSERT_TRUE(kiv_test::eventually([&] { return t.returned(); }, deadline));
    EXPECT_EQ(t.result(), platform::wait_object_0);
}

INSTANTIATE_TEST_SUITE_P(Parker, LongTimeout,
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

// A signal given while the waiter it is meant for is counted but not yet
// asleep (it is still releasing its mutex) belongs to that waiter. The
// signaller, which then takes its mutex and waits on the same cond, must not
// take it; and the waiter on its way finds it when it gets to its sleep.
// The waiter on its way is played by hand: queued through the cond's own
// step, and later sleeping as a woken waiter would.
TEST(CondOwedSignal, StaysWithTheWaiterOnItsWay)
{
    kiv_mutex mutex;
    kiv_cond cond;
    ASSERT_EQ(kiv_mutex_init(&mutex), 0);
    ASSERT_EQ(kiv_cond_init(&cond), 0);
    kiv::waiter on_its_way;
    ASSERT_TRUE(platform::parker_prepare(&on_its_way.parker));
    kiv::count_waiter(&cond, &on_its_way);
    kiv_cond_signal(&cond);
    ASSERT_EQ(peek(&cond), (cond_view{0})) << "the signal took the waiter on its way off the queue";
    EXPECT_EQ(on_its_way.status.load(), kiv::waiter_status::released);

    // The signaller waits on the same cond.
    std::atomic<std::int32_t> code{-1};
    std::atomic<bool> held_on_return{false};
    std::thread signaller([&] {
        kiv_mutex_lock(&mutex);
        code = kiv_cond_timedwait(&cond, &mutex, long_wait);
        held_on_return = held_elsewhere(&mutex);
        kiv_mutex_unlock(&mutex);
    });
    ASSERT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1; }, deadline));
    std::this_thread::sleep_for(50ms); // asleep, most likely
    EXPECT_EQ(code, -1) << "the signaller took the signal meant for the waiter on its way";

    // The waiter on its way gets to its sleep: the signal is there, and a
    // claim to have timed out comes too late.
    EXPECT_EQ(platform::parker_wait(&on_its_way.parker, 0), platform::wait_object_0);
    EXPECT_FALSE(kiv::claim_self(&on_its_way));
    EXPECT_EQ(peek(&cond), (cond_view{1}));
    EXPECT_EQ(code, -1) << "the signaller still waits, for a signal of its own";

    kiv_cond_signal(&cond);
    ASSERT_TRUE(kiv_test::eventually([&] { return code != -1; }, deadline));
    signaller.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(held_on_return);
    EXPECT_EQ(peek(&cond), (cond_view{0}));
    kiv_cond_destroy(&cond);
    kiv::let_go(&on_its_way);
    kiv_mutex_destroy(&mutex);
}

// A waiter released as its time runs out learns it from its own status
// alone: its claim fails with the cond already destroyed and its storage
// overwritten, which a touch of the cond would trip over.
TEST(CondReleased, WaiterWhoseTimeRanOutLeavesTheDestroyedCondAlone)
{
    kiv_cond cond;
    ASSERT_EQ(kiv_cond_init(&cond), 0);
    kiv::waiter late;
    ASSERT_TRUE(platform::parker_prepare(&late.parker));
    kiv::count_waiter(&cond, &late);
    kiv_cond_broadcast(&cond);
    kiv_cond_destroy(&cond);
    std::memset(&cond, 0xFF, sizeof cond);
    EXPECT_FALSE(kiv::claim_self(&late));
    EXPECT_EQ(platform::parker_wait(&late.parker, platform::wait_infinite), platform::wait_object_0);
    kiv::let_go(&late);
}

// A waiter that has claimed itself after its timeout is passed over by
// signals, and a destroy that comes before it has left the queue waits for
// it to leave, since it still touches the cond once more.
TEST(CondLeaving, IsPassedOverAndAwaitedByDestroy)
{
    kiv_cond cond;
    ASSERT_EQ(kiv_cond_init(&cond), 0);
    kiv::waiter leaving;
    ASSERT_TRUE(platform::parker_prepare(&leaving.parker));
    kiv::count_waiter(&cond, &leaving);
    ASSERT_TRUE(kiv::claim_self(&leaving));
    kiv_cond_signal(&cond);
    kiv_cond_broadcast(&cond);
    EXPECT_EQ(peek(&cond), (cond_view{1})) << "a leaving waiter was chosen";
    EXPECT_EQ(platform::parker_wait(&leaving.parker, 0), platform::wait_timeout) << "and unparked";

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        kiv_cond_destroy(&cond);
        destroyed = true;
    });
    auto destroyer_waits = [&] {
        kiv_mutex_lock(&cond.lock);
        bool waits = static_cast<kiv::wait_queue *>(cond.event)->destroying != 0;
        kiv_mutex_unlock(&cond.lock);
        return waits;
    };
    ASSERT_TRUE(kiv_test::eventually(destroyer_waits, deadline));
    EXPECT_FALSE(destroyed);
    kiv::leave_queue(&cond, &leaving);
    ASSERT_TRUE(kiv_test::eventually([&] { return destroyed.load(); }, deadline));
    destroyer.join();
    EXPECT_EQ(cond.event, nullptr);
    kiv::let_go(&leaving);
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
};

// The wait queue lives on the heap: without memory for it the init is
// refused with 11 through the hook, a null event and the rest untouched.
TEST_F(CondInit, NoMemoryForTheQueueIsEAGAINThroughTheHook)
{
    kiv_cond cond;
    std::memset(&cond, 0xA5, sizeof cond);
    kiv::fault_fail_nth(kiv::fault_site::allocation, 1);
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
    EXPECT_EQ(peek(&cond), (cond_view{0}));
    kiv_cond_destroy(&cond);
}

// A thread whose parker the platform refuses (on Windows, its first wait
// needs an event of its own) cannot sleep: its wait lets the mutex go and
// takes it again, as every wait does, and reports 11 through the hook,
// holding the mutex and leaving nothing counted; its next wait, with the
// platform willing again, sleeps as usual.
TEST_F(CondInit, ARefusedParkerIsAFailedWait)
{
    kiv_mutex mutex;
    kiv_cond cond;
    ASSERT_EQ(kiv_mutex_init(&mutex), 0);
    ASSERT_EQ(kiv_cond_init(&cond), 0);
    bool refused = false;
    std::thread fresh([&] {
        kiv::fault_fail_nth(kiv::fault_site::event, 1);
        kiv_mutex_lock(&mutex);
        // Where parkers need nothing of the platform (POSIX), this is an
        // ordinary wait that times out.
        std::int32_t code = kiv_cond_timedwait(&cond, &mutex, 20);
        refused = kiv::fault_failures(kiv::fault_site::event) > 0;
        EXPECT_TRUE(held_elsewhere(&mutex));
        EXPECT_EQ(peek(&cond), (cond_view{0}));
        EXPECT_EQ(code, refused ? KIV_EAGAIN : KIV_EBUSY);
        EXPECT_EQ(hook_calls, refused ? 1 : 0);
        EXPECT_EQ(kiv_cond_timedwait(&cond, &mutex, 20), KIV_EBUSY);
        kiv_mutex_unlock(&mutex);
    });
    fresh.join();
    EXPECT_EQ(hook_calls, refused ? 1 : 0);
    kiv_cond_destroy(&cond);
    kiv_mutex_destroy(&mutex);
}

} // namespace
