// Helpers of the mutex and condition variable tests: probes of who holds a
// mutex, a view of a cond's wake state, and a waiting thread whose every
// wait is bounded.
#ifndef KIV_SYNC_TEST_H
#define KIV_SYNC_TEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace sync_test {

using namespace std::chrono_literals;

// Every wait of a test ends by this deadline; a wake-up that never comes is
// reported as a failure when it passes.
constexpr std::chrono::milliseconds deadline = 30s;
// A timed wait that only a wake-up is meant to end; longer than deadline, so
// a lost wake-up fails the test's own wait first.
constexpr std::uint32_t long_wait = 60000;
// Passed as the timeout of a waiter that calls kiv_cond_wait instead.
constexpr std::uint32_t forever = 0xFFFFFFFF;

// True when a thread other than the caller cannot take the mutex now: some
// thread holds it (the caller, when it asks about itself).
inline bool held_elsewhere(kiv_mutex *mutex)
{
    std::int32_t code = -1;
    std::thread probe([&] {
        code = kiv_mutex_trylock(mutex);
        if (code == 0)
            kiv_mutex_unlock(mutex);
    });
    probe.join();
    EXPECT_TRUE(code == 0 || code == KIV_EBUSY) << "trylock returned " << code;
    return code == KIV_EBUSY;
}

// The cond's count of waiters still in its queue (neither chosen by a
// signal or broadcast nor gone after a timeout), read under its internal
// lock (the first field of the public layout, itself a kiv_mutex).
struct cond_view {
    std::int32_t waiters;
    bool operator==(const cond_view &) const = default;
};

inline void PrintTo(const cond_view &v, std::ostream *os)
{
    *os << "{waiters " << v.waiters << "}";
}

inline cond_view peek(kiv_cond *cond)
{
    kiv_mutex_lock(&cond->lock);
    cond_view v{cond->waiters};
    kiv_mutex_unlock(&cond->lock);
    return v;
}

// Holds a cond's internal lock, which pins its queue: this thread can still
// signal and broadcast (the lock is recursive), but no waiter can queue
// itself, and none whose time ran out can leave the queue, until the pin
// goes. A waiter that a signal or broadcast chose meanwhile is off the
// queue at once and may return while the pin is held.
class pin {
public:
    explicit pin(kiv_cond *cond) : cond_(cond) { kiv_mutex_lock(&cond_->lock); }
    ~pin() { kiv_mutex_unlock(&cond_->lock); }
    pin(const pin &) = delete;
    pin &operator=(const pin &) = delete;
    std::int32_t waiters() const { return cond_->waiters; }

private:
    kiv_cond *cond_;
};

// Ends the program with a message: for a thread that a lost wake-up (or a
// lost unlock) keeps from ever returning, which a test must not hang on.
[[noreturn]] inline void give_up(const char *what)
{
    std::fprintf(stderr, "FATAL: %s did not finish by its deadline\n", what);
    std::fflush(stderr);
    std::abort();
}

// A thread that takes the mutex, waits once on the cond (kiv_cond_wait for
// the timeout forever, else kiv_cond_timedwait) and records the result and
// whether the mutex was held again on return; then it unlocks.
class waiter {
public:
    waiter(kiv_cond *cond, kiv_mutex *mutex, std::uint32_t timeout)
        : cond_(cond), thread_([this, mutex, timeout] { run(mutex, timeout); })
    {
    }

    ~waiter()
    {
        // A waiter still waiting now has lost its wake-up, and the test
        // has failed already; broadcast until it leaves, within bounds.
        if (!returned()) {
            ADD_FAILURE() << "a waiter had not returned by the end of its test";
            if (!kiv_test::eventually(
                    [&] {
                        kiv_cond_broadcast(cond_);
                        return returned();
                    },
                    deadline))
                give_up("a waiter");
        }
        thread_.join();
    }

    waiter(const waiter &) = delete;
    waiter &operator=(const waiter &) = delete;

    bool returned() const { return code_.load() != pending; }
    // What the wait returned; meaningful once returned().
    std::int32_t code() const { return code_.load(); }
    bool held_on_return() const { return held_.load(); }

private:
    static constexpr std::int32_t pending = -1;

    void run(kiv_mutex *mutex, std::uint32_t timeout)
    {
        kiv_mutex_lock(mutex);
        std::int32_t code =
            timeout == forever ? kiv_cond_wait(cond_, mutex) : kiv_cond_timedwait(cond_, mutex, timeout);
        held_ = held_elsewhere(mutex);
        code_ = code;
        kiv_mutex_unlock(mutex);
    }

    kiv_cond *cond_;
    std::atomic<std::int32_t> code_{pending};
    std::atomic<bool> held_{false};
    std::thread thread_;
};

// Counts the error hook's calls; installed by the fixtures for each test.
inline std::atomic<int> hook_calls{0};
inline std::atomic<std::int32_t> hook_last{0};

inline void KIV_CALL counting_hook(std::int32_t code)
{
    hook_last = code;
    ++hook_calls;
}

// Joins threads that count themselves in done when they finish; gives up
// (see give_up) when they have not all finished by the deadline.
inline void join_all(std::vector<std::thread> &threads, const std::atomic<int> &done,
                     std::chrono::milliseconds limit, const char *what)
{
    int count = static_cast<int>(threads.size());
    if (!kiv_test::eventually([&] { return done.load() == count; }, limit))
        give_up(what);
    for (std::thread &t : threads)
        t.join();
}

} // namespace sync_test

#endif
