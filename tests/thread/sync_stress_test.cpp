// Many threads on one mutex and its conds: a bounded queue that must move
// every item, and signals and broadcasts racing timed waits at their
// deadline. A lost wake-up leaves a thread in kiv_cond_wait for good, which
// shows as a lack of progress (the program then stops with a message saying
// how many rounds were done); a slow machine only makes the rounds slow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "kiv.h"
#include "kiv_progress.h"
#include "sync_test.h"

namespace {

using namespace sync_test;
using kiv_test::progress_watch;

// Round counts are divided by this.
constexpr int scale = kiv_test::run_length(1, 3);

// Waits on cond one of three ways, chosen by n: without a limit, for a few
// milliseconds, or not at all. Returns what the wait returned.
std::int32_t mixed_wait(kiv_cond *cond, kiv_mutex *mutex, unsigned n)
{
    switch (n % 3) {
    case 0:
        return kiv_cond_wait(cond, mutex);
    case 1:
        return kiv_cond_timedwait(cond, mutex, 1 + n % 4);
    default:
        return kiv_cond_timedwait(cond, mutex, 0);
    }
}

// Wakes through cond by signal or broadcast, chosen by n.
void mixed_wake(kiv_cond *cond, unsigned n)
{
    if (n % 4 == 0)
        kiv_cond_broadcast(cond);
    else
        kiv_cond_signal(cond);
}

// A queue of at most capacity items between producers and consumers, with
// the two conds of the textbook: not_full for producers, not_empty for
// consumers. Every wait re-tests its condition, as callers must.
struct bounded_queue {
    static constexpr std::size_t capacity = 4;

    kiv_mutex mutex;
    kiv_cond not_full;
    kiv_cond not_empty;
    std::deque<int> items; // guarded by mutex
    int taken = 0;         // guarded by mutex
    int total = 0;
    std::vector<int> seen; // guarded by mutex: times each item was taken
    std::atomic<std::int64_t> waits{0};
    std::atomic<std::int64_t> timeouts{0};

    void count(std::int32_t code)
    {
        ++waits;
        if (code == KIV_EBUSY)
            ++timeouts;
        else
            EXPECT_EQ(code, 0);
    }

    void produce(int item, unsigned n)
    {
        kiv_mutex_lock(&mutex);
        while (items.size() == capacity)
            count(mixed_wait(&not_full, &mutex, n++));
        items.push_back(item);
        // Half the wakes are given with the mutex held, half after.
        if (n % 2 == 0) {
            mixed_wake(&not_empty, n);
            kiv_mutex_unlock(&mutex);
        } else {
            kiv_mutex_unlock(&mutex);
            mixed_wake(&not_empty, n);
        }
    }

    // False once every item has been taken.
    bool consume(unsigned n)
    {
        kiv_mutex_lock(&mutex);
        while (items.empty() && taken < total)
            count(mixed_wait(&not_empty, &mutex, n++));
        if (taken == total) {
            kiv_mutex_unlock(&mutex);
            return false;
        }
        ++seen[items.front()];
        items.pop_front();
        if (++taken == total)
            kiv_cond_broadcast(&not_empty); // the other consumers may stop
        kiv_mutex_unlock(&mutex);
        mixed_wake(&not_full, n);
        return true;
    }
};

TEST(SyncStress, BoundedQueueMovesEveryItem)
{
    constexpr int producers = 3;
    constexpr int consumers = 3;
    constexpr int per_producer = 30000 / scale;

    bounded_queue q;
    ASSERT_EQ(kiv_mutex_init(&q.mutex), 0);
    ASSERT_EQ(kiv_cond_init(&q.not_full), 0);
    ASSERT_EQ(kiv_cond_init(&q.not_empty), 0);
    q.total = producers * per_producer;
    q.seen.assign(q.total, 0);

    progress_watch watch("the producers and consumers");
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) {
                q.produce(p * per_producer + i, static_cast<unsigned>(i * 7 + p));
                watch.round();
            }
        });
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&, c] {
            unsigned n = static_cast<unsigned>(c);
            while (q.consume(n)) {
                n += 5;
                watch.round();
            }
        });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(q.taken, q.total);
    EXPECT_TRUE(q.items.empty());
    int wrong = 0;
    for (int times : q.seen)
        wrong += times != 1 ? 1 : 0;
    EXPECT_EQ(wrong, 0) << "items not taken exactly once";
    EXPECT_GT(q.waits.load(), 0) << "the queue never filled or emptied";
    EXPECT_EQ(peek(&q.not_full).waiters, 0);
    EXPECT_EQ(peek(&q.not_empty).waiters, 0);
    kiv_cond_destroy(&q.not_empty);
    kiv_cond_destroy(&q.not_full);
    kiv_mutex_destroy(&q.mutex);
}

// Two threads hand a turn back and forth through one cond, each signalling
// and then waiting on the same cond for its own turn: a signal that its
// sender took back for itself would leave both asleep.
TEST(SyncStress, TurnTakingOnOneCond)
{
    constexpr int rounds = 100000 / scale;
    kiv_mutex mutex;
    kiv_cond cond;
    ASSERT_EQ(kiv_mutex_init(&mutex), 0);
    ASSERT_EQ(kiv_cond_init(&cond), 0);
    int turn = 0; // guarded by mutex: 0 the first thread's, 1 the second's
    progress_watch watch("the two threads taking turns");
    std::vector<std::thread> threads;
    for (int self = 0; self < 2; ++self)
        threads.emplace_back([&, self] {
            kiv_mutex_lock(&mutex);
            for (int i = 0; i < rounds; ++i) {
                while (turn != self)
                    EXPECT_EQ(kiv_cond_wait(&cond, &mutex), 0);
                turn = 1 - self;
                kiv_cond_signal(&cond);
                watch.round();
            }
            kiv_mutex_unlock(&mutex);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(peek(&cond).waiters, 0);
    kiv_cond_destroy(&cond);
    kiv_mutex_destroy(&mutex);
}

// Waiters with timeouts of 0 to 2 ms and wakers that signal and broadcast
// all the while, so that wake-ups keep landing on waits right at their end.
// Each wait returns 0 or 16 with the mutex held; afterwards the cond is
// quiet and sound: nobody counted, no wake-up left over, and a fresh waiter
// is woken by a fresh signal.
TEST(SyncStress, WakesRacingTimeoutsAtTheirDeadline)
{
    constexpr int waiter_count = 4;
    constexpr int waker_count = 2;
    constexpr int rounds = 3000 / scale;

    kiv_mutex mutex;
    kiv_cond cond;
    ASSERT_EQ(kiv_mutex_init(&mutex), 0);
    ASSERT_EQ(kiv_cond_init(&cond), 0);
    hook_calls = 0;
    kiv_set_error_func(counting_hook, nullptr);

    int inside = 0; // guarded by mutex
    std::atomic<int> overlaps{0};
    std::atomic<std::int64_t> woken{0};
    std::atomic<std::int64_t> timed_out{0};
    std::atomic<std::int64_t> other{0};
    std::atomic<int> waiters_done{0};
    progress_watch watch("the waiters racing wakes");
    std::vector<std::thread> threads;
    for (int t = 0; t < waiter_count; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                kiv_mutex_lock(&mutex);
                std::int32_t code = kiv_cond_timedwait(&cond, &mutex, static_cast<std::uint32_t>((i + t) % 3));
                if (inside++ != 0)
                    ++overlaps;
                --inside;
                if (code == 0)
                    ++woken;
                else if (code == KIV_EBUSY)
                    ++timed_out;
                else
                    ++other;
                kiv_mutex_unlock(&mutex);
                watch.round();
                // Work outside the mutex now and then: a broadcast chain
                // ends only when, for a moment, nobody is waiting.
                if (i % 4 == 0)
                    std::this_thread::yield();
            }
            ++waiters_done;
        });
    for (int t = 0; t < waker_count; ++t)
        threads.emplace_back([&, t] {
            std::minstd_rand random(static_cast<unsigned>(t) + 1);
            while (waiters_done.load() < waiter_count) {
                unsigned n = static_cast<unsigned>(random());
                bool locked = n & 1;
                if (locked)
                    kiv_mutex_lock(&mutex);
                // Mostly signals: a broadcast chain runs on for as long as
                // its waiters come back to wait before it ends.
                if ((n >> 1) % 8 == 0)
                    kiv_cond_broadcast(&cond);
                else
                    kiv_cond_signal(&cond);
                if (locked)
                    kiv_mutex_unlock(&mutex);
                // Pauses from nothing to 2 ms, the span of the waiters'
                // timeouts, so that wakes drift across their deadlines.
                auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((n >> 4) % 2000);
                while (std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
        });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(overlaps, 0) << "a wait returned without the mutex";
    EXPECT_EQ(other, 0);
    EXPECT_EQ(woken + timed_out, std::int64_t{waiter_count} * rounds);
    EXPECT_GT(woken.load(), 0);
    EXPECT_GT(timed_out.load(), 0);
    EXPECT_EQ(hook_calls, 0);

    // Quiet now: a waiter chosen as its time ran out took its wake-up, so
    // nothing is left for a waiter that comes after.
    EXPECT_EQ(peek(&cond), (cond_view{0})) << "a wake-up given with nobody to take it";
    kiv_mutex_lock(&mutex);
    EXPECT_EQ(kiv_cond_timedwait(&cond, &mutex, 0), KIV_EBUSY);
    kiv_mutex_unlock(&mutex);
    {
        waiter w(&cond, &mutex, long_wait);
        ASSERT_TRUE(kiv_test::eventually([&] { return peek(&cond).waiters == 1; }, deadline));
        kiv_cond_signal(&cond);
        ASSERT_TRUE(kiv_test::eventually([&] { return w.returned(); }, deadline));
        EXPECT_EQ(w.code(), 0);
    }

    kiv_set_error_func(nullptr, nullptr);
    kiv_cond_destroy(&cond);
    EXPECT_EQ(cond.event, nullptr);
    kiv_mutex_destroy(&mutex);
}

} // namespace
