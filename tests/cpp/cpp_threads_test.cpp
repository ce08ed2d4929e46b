// The C++ threading layer on real threads: Lockable mutexes with the
// standard's locks, condition variables with std::chrono, threads whose
// result survives their end, thread-local pointers, call_once, and the
// error reporting. Every wait is bounded, so a lost wake-up fails a test
// instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <ratio>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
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
        std::vector<kiv::thread<void>> pool;
        for (int i = 0; i < 8; ++i)
            pool.emplace_back([&] {
                std::this_thread::sleep_for(2ms);
                done.fetch_add(1);
            });
        kiv::thread<void> moved = std::move(pool[0]);
        EXPECT_FALSE(pool[0].joinable());
        EXPECT_TRUE(moved.joinable());
        EXPECT_NE(moved.get_id(), kiv::this_thread::get_id());
    }
    EXPECT_EQ(done.load(), 8);

    // A detached thread runs on; its state goes with the last reference.
    std::atomic<bool> ran{false};
    kiv::thread<int> d([&] {
        ran = true;
        return 3;
    });
    d.detach();
    EXPECT_FALSE(d.joinable());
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

// ---- Timed waits of every type ------------------------------------------------------

// Ends a wait that would otherwise never end: after the limit, notifies
// until told to stop, so a wait that ignores its time fails the test
// instead of hanging it.
class watchdog {
public:
    watchdog(kiv::mutex &m, kiv::condition_variable &cv) : thread_([&] {
        std::unique_lock<std::mutex> g(lock_);
        if (!stop_cv_.wait_for(g, 20s, [&] { return stop_; })) {
            fired_ = true;
            std::lock_guard<kiv::mutex> l(m);
            cv.notify_all();
        }
    })
    {
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        stop_cv_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex lock_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// The count of D nearest above 30 ms, or 0 when D cannot hold it in a
// count that keeps the run short (at most 100 ms).
template <class D>
typename D::rep thirty_ms_in()
{
    using Rep = typename D::rep;
    using P = typename D::period;
    const long double unit_s = static_cast<long double>(P::num) / static_cast<long double>(P::den);
    long double n = 0.030L / unit_s;
    if constexpr (std::is_integral_v<Rep>)
        n = std::ceil(n);
    if (n > static_cast<long double>(std::numeric_limits<Rep>::max()) || n * unit_s > 0.1L)
        return Rep(0);
    return static_cast<Rep>(n);
}

template <class Rep, class Period>
void check_waits_of(kiv::mutex &m, kiv::condition_variable &cv)
{
    using D = std::chrono::duration<Rep, Period>;
    using steady_point = std::chrono::time_point<std::chrono::steady_clock, D>;
    using system_point = std::chrono::time_point<std::chrono::system_clock, D>;
    SCOPED_TRACE(std::string(typeid(Rep).name()) + " x " + std::to_string(Period::num) + "/" +
                 std::to_string(Period::den));
    lock l(m);
    const auto never = [] { return false; };
    const auto always = [] { return true; };

    // Nothing to wait for: zero, negative, deadlines long past.
    EXPECT_EQ(cv.wait_for(l, D::zero()), std::cv_status::timeout);
    EXPECT_FALSE(cv.wait_for(l, D::zero(), never));
    EXPECT_TRUE(cv.wait_for(l, D::zero(), always));
    if constexpr (std::is_signed_v<Rep>) {
        EXPECT_EQ(cv.wait_for(l, D(-1)), std::cv_status::timeout);
        EXPECT_EQ(cv.wait_for(l, D::min()), std::cv_status::timeout);
        EXPECT_FALSE(cv.wait_until(l, steady_point::min(), never));
        EXPECT_FALSE(cv.wait_until(l, system_point::min(), never));
    }
    EXPECT_EQ(cv.wait_until(l, steady_point(D::zero())), std::cv_status::timeout);

    // About 30 ms: each wait times out, not before its time, and soon.
    if (const Rep n = thirty_ms_in<D>(); n != Rep(0)) {
        const D d(n);
        // A deadline of the clock plus d is only representable when d's
        // unit is no finer than the clock's.
        constexpr int forms = std::ratio_less_equal_v<std::nano, Period> ? 4 : 2;
        for (int form = 0; form < forms; ++form) {
            watchdog dog(m, cv);
            const auto start = std::chrono::steady_clock::now();
            const auto system_start = std::chrono::system_clock::now();
            bool timed_out = false;
            switch (form) {
            case 0:
                timed_out = cv.wait_for(l, d) == std::cv_status::timeout;
                break;
            case 1:
                timed_out = !cv.wait_for(l, d, never);
                break;
            case 2:
                timed_out = !cv.wait_until(l, start + d, never);
                break;
            default:
                timed_out = !cv.wait_until(l, system_start + d, never);
                break;
            }
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_TRUE(timed_out) << "form " << form;
            EXPECT_FALSE(dog.fired()) << "form " << form << ": the wait ignored its time";
            if (form != 3) { // the system clock may be set meanwhile
                EXPECT_GE(took, d) << "form " << form;
            }
        }
    }

    // The longest waits end when notified, with the predicate (where the
    // longest is long enough to outlast the notification).
    if (std::chrono::duration<long double>(D::max()) < std::chrono::duration<long double>(3600))
        return;
    bool go = false;
    std::thread waker([&] {
        std::this_thread::sleep_for(2ms);
        std::lock_guard<kiv::mutex> g(m);
        go = true;
        cv.notify_all();
    });
    EXPECT_TRUE(cv.wait_for(l, D::max(), [&] { return go; }));
    EXPECT_TRUE(cv.wait_until(l, steady_point::max(), [&] { return go; }));
    EXPECT_TRUE(cv.wait_until(l, system_point::max(), [&] { return go; }));
    l.unlock();
    waker.join();
}

template <class Rep, class... Periods>
void check_waits_of_rep(kiv::mutex &m, kiv::condition_variable &cv)
{
    (check_waits_of<Rep, Periods>(m, cv), ...);
}

TEST(CppCondition, TimedWaitsTakeEveryDurationAndTimePoint)
{
    kiv::mutex m;
    kiv::condition_variable cv;
    using std::milli, std::micro, std::nano, std::pico;
    using seconds = std::ratio<1>;
    using minutes = std::ratio<60>;
    using hours = std::ratio<3600>;
    check_waits_of_rep<short, pico, nano, micro, milli, seconds, minutes, hours>(m, cv);
    check_waits_of_rep<int, pico, nano, micro, milli, seconds, minutes, hours>(m, cv);
    check_waits_of_rep<long long, pico, nano, micro, milli, seconds, minutes, hours>(m, cv);
    check_waits_of_rep<unsigned, micro, milli>(m, cv);
    check_waits_of_rep<double, pico, nano, micro, milli, seconds, minutes, hours>(m, cv);
}

// ---- Joins --------------------------------------------------------------------------

// A self-join is a thread joining its own kiv::thread, known by the state
// they share: a thread that merely has the id an ended one had is not it.
TEST(CppThread, ASelfJoinIsKnownByItsStateNotItsId)
{
    kiv::thread<int> first([] { return 7; });
    const kiv::thread_id target = first.get_id();
    std::atomic<int> joined{0}; // 1: joined, 2: refused
    const int tries = kiv_test::run_length(6000, 3000);
    int started = 0;
    while (joined.load() == 0 && started < tries) {
        kiv::thread<void> candidate([&] {
            if (kiv::this_thread::get_id() != target)
                return;
            try {
                joined = first.join() == 7 ? 1 : 3;
            } catch (const std::system_error &) {
                joined = 2;
            }
        });
        candidate.join();
        ++started;
    }
    if (joined.load() == 0)
        GTEST_SKIP() << "no id came back in " << started << " threads";
    EXPECT_EQ(joined.load(), 1) << "after " << started << " threads";
}

// A value whose destructor takes a moment, so that a join returning before
// the thread's destructor pass would see it alive.
struct slow_value {
    std::atomic<int> *gone;
    ~slow_value()
    {
        std::this_thread::sleep_for(1ms);
        gone->fetch_add(1);
    }
};

TEST(CppThread, JoinReturnsAfterTheThreadsLocalValuesAreDestroyed)
{
    std::atomic<int> gone{0};
    const int rounds = kiv_test::run_length(100, 20);
    for (int i = 0; i < rounds; ++i) {
        kiv::thread_local_ptr<slow_value> p, q, r;
        kiv::thread t([&] {
            p.reset(new slow_value{&gone});
            q.reset(new slow_value{&gone});
            q.reset(new slow_value{&gone}); // the first one deleted here
            r.reset(new slow_value{&gone});
            delete r.release(); // not at the end
            return 1;
        });
        EXPECT_EQ(t.join(), 1);
        ASSERT_EQ(gone.load(), 4 * (i + 1)) << "round " << i;
    }
    // The same when the thread ended long before the join, and through the
    // destructor's join.
    {
        kiv::thread_local_ptr<slow_value> p;
        {
            kiv::thread<void> t([&] { p.reset(new slow_value{&gone}); });
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(gone.load(), 4 * rounds + 1);
    }
}

// Destroying a thread_local_ptr while another thread holds a value under it
// waits until that thread lets go of it: the key outlives every value, and
// the value is destroyed once, on its thread.
TEST(CppThreadLocal, TheDestructorWaitsForOtherThreadsValues)
{
    std::atomic<int> gone{0};
    auto p = std::make_unique<kiv::thread_local_ptr<slow_value>>();
    std::atomic<bool> holding{false}, let_go{false}, destroyed{false};
    std::thread holder([&] { // not a kiv thread: its end destroys the value too
        p->reset(new slow_value{&gone});
        holding = true;
        ASSERT_TRUE(eventually([&] { return let_go.load(); }));
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    std::thread destroyer([&] {
        p.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(gone.load(), 0);
    let_go = true;
    holder.join();
    destroyer.join();
    EXPECT_EQ(gone.load(), 1);
}

// As std::call_once: an exception reaches the caller and leaves the flag
// for the next call, which runs its own callable; callers that arrive while
// a call runs wait for it (and one of them runs when it throws).
TEST(CppOnce, AThrowLeavesTheFlagForTheNextCall)
{
    kiv::once_flag flag;
    int runs = 0;
    EXPECT_THROW(kiv::call_once(flag, [&] {
        ++runs;
        throw std::runtime_error("not yet");
    }),
                 std::runtime_error);
    kiv::call_once(flag, [&] { runs += 10; });
    kiv::call_once(flag, [&] { runs += 100; });
    EXPECT_EQ(runs, 11);

    kiv::once_flag shared;
    std::atomic<bool> first_in{false};
    std::atomic<int> succeeded{0}, threw{0}, returned{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            try {
                kiv::call_once(shared, [&] {
                    if (!first_in.exchange(true)) {
                        std::this_thread::sleep_for(20ms); // the others arrive and wait
                        throw std::runtime_error("first");
                    }
                    succeeded.fetch_add(1);
                });
            } catch (const std::runtime_error &) {
                threw.fetch_add(1);
                return;
            }
            EXPECT_EQ(succeeded.load(), 1) << "thread " << i << " returned before a call had";
            returned.fetch_add(1);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(threw.load(), 1);
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(returned.load(), 3);
}

TEST(CppThread, IdsCompareHashAndPrint)
{
    static_assert(std::is_same_v<kiv::mutex, kiv::recursive_mutex>);
    const kiv::thread_id none, me = kiv::this_thread::get_id();
    EXPECT_NE(none, me);
    EXPECT_TRUE(none < me || me < none);
    EXPECT_EQ(std::hash<kiv::thread_id>{}(me), std::hash<kiv::thread_id>{}(kiv::this_thread::get_id()));
    std::ostringstream out;
    out << me;
    EXPECT_EQ(out.str(), std::to_string(kiv_thread_self()));
    kiv::thread<int> a([] { return 1; }), b([] { return 2; });
    const kiv::thread_id a_id = a.get_id();
    swap(a, b);
    EXPECT_EQ(b.get_id(), a_id);
    EXPECT_EQ(a.join(), 2);
    EXPECT_EQ(b.join(), 1);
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
