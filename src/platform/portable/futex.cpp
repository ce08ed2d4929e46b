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
//
// Timed sleeps keep to the monotonic clock. Where the system has clock
// selection, the condition variable is put on CLOCK_MONOTONIC and waits for
// the deadline itself. Elsewhere (macOS is such a system) a condition
// variable can only wait for a moment on the wall clock, which may be set
// back by any amount while it sleeps, so a timed sleeper there sleeps in
// poll() on a pipe of its own instead, with the milliseconds left on the
// monotonic clock: the waker writes a byte into the pipe where it would
// signal the condition variable, under the same lock. Only when no pipe can
// be had does it fall back to the wall clock (a wait then may last longer
// if the clock is set back, but never ends early). KIV_NO_CLOCK_SELECTION
// makes a build take that path where the system has clock selection, so
// that it can be tested there.
#include "platform/portable/wait_table.h"

#include <fcntl.h>
#include <poll.h>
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
    pthread_cond_t cond;  // unused by a sleeper with a pipe
    bool woken;
    int wake_fd;          // the write end of its pipe, or -1: its cond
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

#if defined(_POSIX_CLOCK_SELECTION) && _POSIX_CLOCK_SELECTION > 0 && !defined(KIV_NO_CLOCK_SELECTION)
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

// The whole milliseconds from now to the deadline, rounded up so that a
// sleep of them does not end just short of it; at most a day at a time.
int ms_until(const timespec &now, const timespec &deadline)
{
    std::int64_t ns = (std::int64_t{deadline.tv_sec} - now.tv_sec) * 1000000000 +
                      (deadline.tv_nsec - now.tv_nsec);
    std::int64_t ms = (ns + 999999) / 1000000;
    return static_cast<int>(ms < 86400000 ? ms : 86400000);
}

// A pipe for one timed sleep, kept from programs this process starts; false
// when the system has no descriptors left.
bool pipe_make(int fds[2])
{
    if (pipe(fds) != 0)
        return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

void pipe_close(int fds[2])
{
    close(fds[0]);
    close(fds[1]);
}

// One sleep of a sleeper with a pipe, until the monotonic deadline: the
// bucket's lock is let go for the poll and taken again. 0 when woken or
// early, ETIMEDOUT once the deadline has passed, another error on failure.
int sleep_piped(pthread_mutex_t *lock, int read_fd, const timespec &deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!before(now, deadline))
        return ETIMEDOUT;
    pollfd readable{read_fd, POLLIN, 0};
    pthread_mutex_unlock(lock);
    int n = poll(&readable, 1, ms_until(now, deadline));
    int error = n < 0 ? errno : 0;
    pthread_mutex_lock(lock);
    return error == EINTR ? 0 : error;
}

// Wakes a sleeper that the waker has taken out of the queue, under the
// bucket's lock.
void rouse(sleeper *s)
{
    s->woken = true;
    if (s->wake_fd < 0) {
        pthread_cond_signal(&s->cond);
        return;
    }
    // The pipe is empty (one wake per sleep) and its reader still there.
    const char byte = 0;
    while (write(s->wake_fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// One sleep under the bucket's lock until the monotonic deadline (null: no
// limit): 0 when woken or early, ETIMEDOUT once the deadline has passed,
// another error on failure. Without clock selection this is the fallback
// of a sleeper that got no pipe.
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
    // The pipe is made before the bucket's lock is taken: other words'
    // sleepers and wakers share that lock.
    int fds[2];
    bool piped = !portable::monotonic_conds && deadline != nullptr && portable::pipe_make(fds);
    portable::bucket &b = table[bucket_index(&w)];
    pthread_mutex_lock(&b.lock);
    if (w.load(std::memory_order_relaxed) != expected) {
        pthread_mutex_unlock(&b.lock);
        if (piped)
            portable::pipe_close(fds);
        return EAGAIN;
    }
    sleeper me{&w, nullptr, nullptr, {}, false, -1};
    int r = 0;
    if (piped)
        me.wake_fd = fds[1];
    else
        r = portable::cond_make(&me.cond);
    if (r != 0) {
        pthread_mutex_unlock(&b.lock);
        return r == EAGAIN ? ENOMEM : r; // EAGAIN would read as a changed word
    }
    portable::enqueue(b, &me);
    while (!me.woken) {
        r = piped ? portable::sleep_piped(&b.lock, fds[0], *deadline)
                  : portable::sleep_once(&me, &b.lock, deadline);
        if (r != 0 && !me.woken) {
            portable::dequeue(b, &me);
            break;
        }
        r = 0;
    }
    pthread_mutex_unlock(&b.lock);
    // The waker wrote or signalled under the lock, and touches nothing of
    // ours after it.
    if (piped)
        portable::pipe_close(fds);
    else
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
        portable::rouse(s);
        break;
    }
    pthread_mutex_unlock(&b.lock);
}

} // namespace kiv::platform::futex
