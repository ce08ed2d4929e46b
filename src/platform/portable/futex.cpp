// The word waits of the portable backend: what the kernel's futex does on
// Linux, made of pthread mutexes and condition variables.
//
// A sleeper enqueues itself in the bucket of its word's address, with a
// condition variable of its own, after it has read the word under the
// bucket's lock; a waker changes the word before it takes that lock, and
// then signals the first sleeper of the bucket that sleeps on the same
// address. So either the sleeper reads the new value, or it is in the queue
// when the waker looks: no wake is lost between the test and the sleep.
//
// The waker touches the sleeper only under the bucket's lock: it takes the
// sleeper out of the queue, marks it woken and signals its condition
// variable there. The sleeper cannot leave its wait without that lock, so
// it destroys the condition variable (on its stack) only after the waker is
// done with it. The bucket's lock itself is never destroyed; the word is
// never read by a wake, as the word's owner may free it at once.
//
// Sleepers of one bucket queue in their order of arrival, and a wake takes
// the earliest on its address, so a wake is aimed as a futex's is: nobody
// sleeping on another word of the bucket is woken.
#include "platform/portable/wait_table.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/futex.h"

namespace kiv::platform::portable {
namespace {

struct sleeper {
    const void *address;
    sleeper *prev;
    sleeper *next;
    pthread_cond_t cond;
    bool woken;
};

struct bucket {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    sleeper *first = nullptr;
    sleeper *last = nullptr;
};

bucket table[bucket_count];

void enqueue(bucket &b, sleeper *s)
{
    s->prev = b.last;
    s->next = nullptr;
    if (b.last != nullptr)
        b.last->next = s;
    else
        b.first = s;
    b.last = s;
}

void dequeue(bucket &b, sleeper *s)
{
    if (s->prev != nullptr)
        s->prev->next = s->next;
    else
        b.first = s->next;
    if (s->next != nullptr)
        s->next->prev = s->prev;
    else
        b.last = s->prev;
}

// Where the platform can put a condition variable on the monotonic clock, a
// timed sleep waits for the deadline itself; elsewhere it waits for the same
// span on the wall clock, and only the monotonic clock decides whether the
// deadline has passed (a wall clock set back makes that sleep longer).
#if defined(_POSIX_CLOCK_SELECTION) && _POSIX_CLOCK_SELECTION > 0
constexpr bool monotonic_conds = true;
#else
constexpr bool monotonic_conds = false;
#endif

int cond_make(pthread_cond_t *cond)
{
    if constexpr (!monotonic_conds) {
        return pthread_cond_init(cond, nullptr);
    } else {
        pthread_condattr_t attr;
        int r = pthread_condattr_init(&attr);
        if (r != 0)
            return r;
        r = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (r == 0)
            r = pthread_cond_init(cond, &attr);
        pthread_condattr_destroy(&attr);
        return r;
    }
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// One sleep under the bucket's lock until the monotonic deadline (null: no
// limit): 0 when woken or early, ETIMEDOUT once the deadline has passed,
// another error on failure.
int sleep_once(sleeper *s, pthread_mutex_t *lock, const timespec *deadline)
{
    if (deadline == nullptr)
        return pthread_cond_wait(&s->cond, lock);
    if constexpr (monotonic_conds) {
        return pthread_cond_timedwait(&s->cond, lock, deadline);
    } else {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!before(now, *deadline))
            return ETIMEDOUT;
        timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        // The span left, at most a day at a time, so the sum cannot overflow.
        std::int64_t span_ms = (std::int64_t{deadline->tv_sec} - now.tv_sec) * 1000 +
                               (deadline->tv_nsec - now.tv_nsec) / 1000000 + 1;
        if (span_ms > 86400000)
            span_ms = 86400000;
        timespec until = deadline_after(wall, static_cast<std::uint32_t>(span_ms));
        int r = pthread_cond_timedwait(&s->cond, lock, &until);
        return r == ETIMEDOUT ? 0 : r;
    }
}

} // namespace

std::size_t bucket_index(const void *address)
{
    // Fibonacci hashing of the address without its low bits, which words
    // of four bytes share.
    auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)) >> 2;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> 56) % bucket_count;
}

} // namespace kiv::platform::portable

namespace kiv::platform::futex {

using portable::bucket_index;
using portable::sleeper;
using portable::table;

void wait(word &w, std::uint32_t expected)
{
    wait_until(w, expected, nullptr);
}

int wait_until(word &w, std::uint32_t expected, const timespec *deadline)
{
    portable::bucket &b = table[bucket_index(&w)];
    pthread_mutex_lock(&b.lock);
    if (w.load(std::memory_order_relaxed) != expected) {
        pthread_mutex_unlock(&b.lock);
        return EAGAIN;
    }
    sleeper me{&w, nullptr, nullptr, {}, false};
    int r = portable::cond_make(&me.cond);
    if (r != 0) {
        pthread_mutex_unlock(&b.lock);
        return r == EAGAIN ? ENOMEM : r; // EAGAIN would read as a changed word
    }
    portable::enqueue(b, &me);
    while (!me.woken) {
        r = portable::sleep_once(&me, &b.lock, deadline);
        if (r != 0 && !me.woken) {
            portable::dequeue(b, &me);
            break;
        }
        r = 0;
    }
    pthread_mutex_unlock(&b.lock);
    pthread_cond_destroy(&me.cond);
    return r;
}

void wake_one(word &w)
{
    portable::bucket &b = table[bucket_index(&w)];
    pthread_mutex_lock(&b.lock);
    for (sleeper *s = b.first; s != nullptr; s = s->next) {
        if (s->address != &w)
            continue;
        portable::dequeue(b, s);
        s->woken = true;
        pthread_cond_signal(&s->cond);
        break;
    }
    pthread_mutex_unlock(&b.lock);
}

} // namespace kiv::platform::futex
