// The C++ threading layer on real threads: Lockable mutexes with the
// standard's locks, condition variables with std::chrono, threads whose
// result survives their end, thread-local pointers, call_once, and the
// error reporting. Every wait is bounded, so a lost wake-up fails a test
// instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv.hpp"
#include "kiv_test.h"

namespace {

using namespace std::chrono_literals;
using kiv_test::eventually;
using lock = std::unique_lock<kiv::mutex>;

#if defined(KIV_HPP_CONCEPTS)
// Satisfied when these expressions compile. lockable adds try_lock and asks for exactly bool as
// its result, not just something convertible to it.
template <class M>
concept basic_lockable = requires(M m) {
    m.lock();
    m.unlock();
};
template <class M>
concept lockable = basic_lockable<M> && requires(M m) {
    { m.try_lock() } -> std::same_as<bool>;
};
static_assert(lockable<kiv::mutex>);
#endif
// Stated without concepts, so the result type of try_lock is also checked in builds that lack
// them.
static_assert(std::is_same_v<decltype(std::declval<kiv::mutex &>().try_lock()), bool>);
static_assert(!std::is_copy_constructible_v<kiv::thread<int>> && std::is_nothrow_move_constructible_v<kiv::thread<int>>);

// Records every code that reaches the error hook.
class hooked : public ::testing::Test {
protected:
    // The list is static and outlives each test, so it is emptied before the recorder is
    // installed; codes from an earlier test would otherwise be counted again.
    void SetUp() override
    {
        codes().clear();
        kiv_set_error_func(&record, nullptr);
    }
    void TearDown() override { kiv_set_error_func(nullptr, nullptr); }
    // Static, because the recorder is a plain function without a fixture object and has to reach
    // the list by itself.
    static std::vector<int32_t> &codes()
    {
        static std::vector<int32_t> c;
        return c;
    }

private:
    // Errors can be reported from several threads at once, so the append is guarded. A std::mutex
    // keeps the hook from calling back into the library. Reading codes() takes no lock, so tests
    // do it after their threads have been joined.
    static void KIV_CALL record(int32_t code)
    {
        static std::mutex guard;
        std::lock_guard<std::mutex> g(guard);
        codes().push_back(code);
    }
};

// ---- Mutex ------------------------------------------------------------------

TEST(CppMutex, ScopedLockTakesTwoWithoutDeadlock)
{
    // Two threads take the same two mutexes named in opposite orders, many
    // times; std::scoped_lock's deadlock avoidance needs try_lock.
    kiv::mutex a, b;
    // Deliberately a plain long: nothing but the two mutexes protects it, so a failure to exclude
    // the other thread can show as a total below 40000.
    long shared = 0;
    auto work = [&](bool ab) {
        for (int i = 0; i < 20000; ++i) {
            if (ab) {
                std::scoped_lock both(a, b);
                ++shared;
            } else {
                std::scoped_lock both(b, a);
                ++shared;
            }
        }
    };
    std::thread t1(work, true), t2(work, false);
    t1.join();
    t2.join();
    EXPECT_EQ(shared, 40000);
}

TEST(CppMutex, IsRecursiveAndRefusesOtherThreads)
{
    kiv::mutex m;
    std::lock_guard<kiv::mutex> outer(m);
    {
        std::lock_guard<kiv::mutex> inner(m); // counted, not a deadlock
        // This is the third hold by the same thread. It needs the explicit unlock below, while the
        // guards release the other two.
        EXPECT_TRUE(m.try_lock());
        m.unlock();
    }
    // Starts as true, so the false expected later can come only from try_lock. The attempt needs a
    // second thread, since the owner's would succeed, and it is joined at once, while outer still
    // holds the mutex.
    bool other = true;
    std::thread([&] { other = m.try_lock(); }).join();
    EXPECT_FALSE(other);
}

// ---- Condition variable --------------------------------------------------------

TEST(CppCondition, HandsJobsFromProducerToConsumers)
{
    kiv::mutex m;
    kiv::condition_variable ready;
    std::vector<int> queue;
    bool closed = false;
    std::atomic<int> sum{0};
    auto consume = [&] {
        // The lock is held whenever the queue or closed is touched; the wait gives it up while
        // sleeping and holds it again when the predicate runs.
        lock l(m);
        for (;;) {
            ASSERT_TRUE(ready.wait_for(l, 20s, [&] { return !queue.empty() || closed; }));
            // The wait succeeded, so an empty queue here means closed. Jobs still queued at
            // closing are taken first, and the consumer leaves only when none remain.
            if (queue.empty())
                return;
            sum += queue.back();
            queue.pop_back();
        }
    };
    std::thread c1(consume), c2(consume);
    for (int i = 1; i <= 1000; ++i) {
        std::lock_guard<kiv::mutex> g(m);
        queue.push_back(i);
        ready.notify_one();
    }
    {
        std::lock_guard<kiv::mutex> g(m);
        closed = true;
        // Both consumers may be asleep and each has to see closed, so waking one would not be
        // enough.
        ready.notify_all();
    }
    c1.join();
    c2.join();
    // 1 + 2 + ... + 1000 = 1000 * 1001 / 2 = 500500; a lost job would lower the sum.
    EXPECT_EQ(sum.load(), 500500);
}

TEST(CppCondition, TimedWaitsNeverEndEarly)
{
    // Each wait times out (nobody notifies; a spurious return re-waits for
    // the rest): no rounding may end it before its time.
    kiv::mutex m;
    kiv::condition_variable cv;
    lock l(m);
    const auto never = [] { return false; };
    // 1 ns and 1.5 ms are not whole milliseconds: rounded down they would become waits of 0 and 1
    // ms and end too early.
    for (auto d : {std::chrono::nanoseconds(1), std::chrono::nanoseconds(1500us), std::chrono::nanoseconds(7ms)}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(cv.wait_for(l, d, never));
        EXPECT_GE(std::chrono::steady_clock::now() - start, d);
    }
    const auto deadline = std::chrono::system_clock::now() + 3ms;
    EXPECT_FALSE(cv.wait_until(l, deadline, never));
    EXPECT_GE(std::chrono::system_clock::now(), deadline);
    // A deadline already past: timeout at once, predicate tested.
    EXPECT_EQ(cv.wait_for(l, -5s), std::cv_status::timeout);
    EXPECT_TRUE(cv.wait_for(l, 0s, [] { return true; }));
}

TEST(CppCondition, StepsCoverWaitsBeyondOneCall)
{
    using kiv::detail::longest_step;
    using kiv::detail::wait_step;
    // A step is in whole milliseconds, rounded up: 1 ns becomes 1, exactly 1000 us stays 1, 1001
    // us becomes 2 and 10.5 ms becomes 11.
    EXPECT_EQ(wait_step(std::chrono::nanoseconds(1)), 1u);
    EXPECT_EQ(wait_step(std::chrono::microseconds(1000)), 1u);
    EXPECT_EQ(wait_step(std::chrono::microseconds(1001)), 2u);
    EXPECT_EQ(wait_step(std::chrono::duration<double>(0.0105)), 11u);
    EXPECT_EQ(wait_step(std::chrono::milliseconds(longest_step)), longest_step);
    // Rounding up would pass the longest step by one here, so the result has to be capped.
    EXPECT_EQ(wait_step(std::chrono::milliseconds(longest_step) + 1ns), longest_step);
    // 1193 hours are 4294800000 ms, which a 32-bit unsigned count still holds (up to 4294967295).
    // 1194 hours are 4298400000 ms and no longer fit, so the next line expects the cap.
    EXPECT_EQ(wait_step(std::chrono::hours(1193)), 1193u * 3600u * 1000u);
    EXPECT_EQ(wait_step(std::chrono::hours(1194)), longest_step);
    // In milliseconds this can exceed even a 64-bit count; the result must be the cap and not a
    // small number left by an overflow.
    EXPECT_EQ(wait_step(std::chrono::hours::max()), longest_step);

    // The longest waits there are end when notified, without overflow.
    kiv::mutex m;
    kiv::condition_variable cv;
    bool go = false;
    // The waker may run before or after the main thread starts to wait. The flag, set under the
    // mutex, makes both orders work, since a notification alone would be lost if it came first.
    std::thread waker([&] {
        std::lock_guard<kiv::mutex> g(m);
        go = true;
        cv.notify_all();
    });
    lock l(m);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::hours::max(), [&] { return go; }));
    // go is already true, so what is tried here is a deadline at the very end of the clock's
    // range.
    EXPECT_TRUE(cv.wait_until(l, std::chrono::steady_clock::time_point::max(), [&] { return go; }));
    l.unlock();
    waker.join();
}

TEST(CppCondition, ConditionVariableAnyTakesTheMutex)
{
    kiv::mutex m;
    // The standard's variable works with any lock type, so here it is the one that releases and
    // retakes the kiv mutex while waiting.
    std::condition_variable_any cv;
    bool go = false;
    std::thread waker([&] {
        std::lock_guard<kiv::mutex> g(m);
        go = true;
        cv.notify_one();
    });
    std::unique_lock<kiv::mutex> l(m);
    EXPECT_TRUE(cv.wait_for(l, 20s, [&] { return go; }));
    l.unlock();
    waker.join();
}

// ---- Thread -------------------------------------------------------------------

// The thread's end is seen through a thread-local value whose destructor
// the library runs after the thread's function has returned.
struct end_marker {
    std::atomic<bool> *ended;
    ~end_marker() { ended->store(true); }
};

TEST_F(hooked, AThreadsResultOutlivesItsEnd)
{
    // marker and ended are declared before the thread, which uses them by reference, so they are
    // destroyed after it.
    kiv::thread_local_ptr<end_marker> marker;
    std::atomic<bool> ended{false};
    kiv::thread t([&](int a, std::string b) {
        marker.reset(new end_marker{&ended});
        return b + std::to_string(a);
    }, 17, std::string("issue "));
    // Waits until the marker's destructor has run, so the join below meets a thread that has
    // already ended and must still deliver its string.
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    std::this_thread::sleep_for(20ms); // the thread is well past its end
    EXPECT_EQ(t.join(), "issue 17");
    EXPECT_FALSE(t.joinable());
    EXPECT_TRUE(codes().empty()) << "the error hook saw code " << codes().front();
}

TEST_F(hooked, JoinFailuresThrowAndReachTheHook)
{
    kiv::thread<void> t([] {});
    t.join();
    // If the second join returned normally, FAIL would end the test. The code is then compared
    // both with the library's own value and with the portable condition.
    try {
        t.join();
        FAIL() << "a second join must throw";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), kiv::make_error_code(KIV_EINVAL));
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }

    // A thread joining itself.
    std::atomic<kiv::thread<int> *> self{nullptr};
    // The thread can start before self is set below, so it polls until the pointer arrives.
    kiv::thread<int> u([&] {
        kiv::thread<int> *me = nullptr;
        EXPECT_TRUE(eventually([&] { return (me = self.load()) != nullptr; }));
        try {
            me->join();
        } catch (const std::system_error &e) {
            // 1 stands for the expected error, 2 for a different one and 0 for a join that did not
            // throw. The main thread's join then has to return 1, which also shows that the
            // refused join left the thread joinable.
            return e.code() == std::errc::resource_deadlock_would_occur ? 1 : 2;
        }
        return 0;
    });
    self = &u;
    EXPECT_EQ(u.join(), 1);
    // One code for each failed join, in the order they happened; the successful joins must add
    // none.
    EXPECT_EQ(codes(), (std::vector<int32_t>{KIV_EINVAL, KIV_EDEADLK}));
}

TEST(CppThread, TheDestructorJoinsAndMovesCarryTheThread)
{
    std::atomic<int> done{0};
    {
        // The vector may grow while earlier threads are running, so their handles are moved in
        // mid-run, before the explicit move below.
        std::vector<kiv::thread<void>> pool;
        for (int i = 0; i < 8; ++i)
            pool.emplace_back([&] {
                std::this_thread::sleep_for(2ms);
                done.fetch_add(1);
            });
        kiv::thread<void> moved = std::move(pool[0]);
        EXPECT_FALSE(pool[0].joinable());
        EXPECT_TRUE(moved.joinable());
        EXPECT_NE(moved.get_id(), kiv_thread_self());
    }
    // Nothing was joined by hand. The count can be relied on to be 8 only because the destructors
    // waited for the sleeping threads, the one in moved included.
    EXPECT_EQ(done.load(), 8);

    // A detached thread runs on; its state goes with the last reference.
    std::atomic<bool> ran{false};
    kiv::thread<int> d([&] {
        ran = true;
        return 3;
    });
    d.detach();
    EXPECT_FALSE(d.joinable());
    // Also keeps the local flag alive until the detached thread has made its one write to it.
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

// ---- Thread-local pointer and once ----------------------------------------------

TEST(CppThreadLocal, EachThreadOwnsItsValue)
{
    struct value {
        std::atomic<int> *deleted;
        int n;
        ~value() { deleted->fetch_add(1); }
    };
    std::atomic<int> deleted{0};
    {
        kiv::thread_local_ptr<value> slot;
        slot.reset(new value{&deleted, 0});
        std::vector<kiv::thread<int>> threads;
        for (int i = 1; i <= 4; ++i)
            threads.emplace_back([&, i] {
                // The main thread has already set its own value in the same slot; a new thread
                // must nevertheless start with null. The -1 would fail the comparison at the join.
                if (slot.get() != nullptr)
                    return -1; // another thread's value
                slot.reset(new value{&deleted, i});
                slot.reset(new value{&deleted, i * 10}); // deletes the first
                return slot->n;
            });
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(threads[static_cast<std::size_t>(i - 1)].join(), i * 10);
        // Polled, because a thread's last value is deleted after its function has returned.
        EXPECT_TRUE(eventually([&] { return deleted.load() == 8; })); // 4 replaced, 4 at thread end
        EXPECT_EQ(slot->n, 0);
        // release gives the pointer away without deleting it, so the slot tests as empty and the
        // count stays at 8. It is put back for the slot's destructor to delete as the ninth.
        std::unique_ptr<value> mine(slot.release());
        EXPECT_FALSE(slot);
        slot.reset(mine.release());
    }
    EXPECT_EQ(deleted.load(), 9); // the destructor deleted the main thread's
}

TEST(CppOnce, RunsOnceForEveryThreadAndNests)
{
    kiv::once_flag flag, inner;
    std::atomic<int> runs{0}, inner_runs{0};
    std::atomic<int> seen_before_done{0};
    // The argument shows which call ran: the threads pass 1 and the late call 100. The nested call
    // uses a flag of its own while the outer one is still in progress.
    auto init = [&](int by) {
        runs.fetch_add(by);
        kiv::call_once(inner, [&] { inner_runs.fetch_add(1); });
        std::this_thread::sleep_for(5ms); // others arrive meanwhile
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            kiv::call_once(flag, init, 1);
            if (runs.load() != 1)
                seen_before_done.fetch_add(1);
        });
    for (auto &t : threads)
        t.join();
    // The flag is used up, so this must do nothing; had it run, runs would be 101.
    kiv::call_once(flag, init, 100);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(inner_runs.load(), 1);
    EXPECT_EQ(seen_before_done.load(), 0);
}

TEST(CppErrors, TheCategoryMapsToTheStandardConditions)
{
    // The library's codes have a category of their own. Comparing them with std::errc works only
    // because that category maps its numbers to the standard conditions, so callers can test for
    // errors portably.
    EXPECT_EQ(kiv::make_error_code(KIV_EBUSY), std::errc::device_or_resource_busy);
    EXPECT_EQ(kiv::make_error_code(KIV_EAGAIN), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(kiv::make_error_code(KIV_ESRCH), std::errc::no_such_process);
    EXPECT_STREQ(kiv::error_category().name(), "kiv");
    EXPECT_EQ(kiv::make_error_code(KIV_EDEADLK).message(), "a thread tried to join itself");
}

} // namespace
