// Waits and wakes on a 32-bit word, a plain lock on one such word, and the
// deadline arithmetic of a timed wait: what both POSIX backends build their
// critical sections and parkers from. The lock and the deadline are here,
// inline; the three waiting operations are each backend's own: the kernel's
// futex on Linux (futex/), a table of condition variables elsewhere
// (portable/). Both are process-private: the words live in one process's
// memory and are never shared with another process.
#ifndef KIV_PLATFORM_POSIX_FUTEX_H
#define KIV_PLATFORM_POSIX_FUTEX_H

#include <time.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace kiv::platform::futex {

using word = std::atomic<std::uint32_t>;

static_assert(sizeof(word) == sizeof(std::uint32_t) && word::is_always_lock_free,
              "a wait must see the atomic as a plain 32-bit word");

// Sleeps while w holds expected, without a time limit. Returns at once when
// w no longer holds it, and may return spuriously: callers re-test.
void wait(word &w, std::uint32_t expected);

// Sleeps while w holds expected, until the absolute deadline on
// CLOCK_MONOTONIC (null: no limit); a waiter woken early that sleeps again
// keeps its deadline. 0 when woken, else an errno value: EAGAIN (w did not
// hold expected), EINTR, ETIMEDOUT, or a failure of the platform.
int wait_until(word &w, std::uint32_t expected, const timespec *deadline);

// wait_until for a sleeper that only wakes for wakes naming one of its
// bits (wake_bits); wait and wait_until sleep with every bit.
int wait_bits_until(word &w, std::uint32_t expected, std::uint32_t bits, const timespec *deadline);

// Wakes every thread sleeping on w with one of bits; like wake_one, it only
// names the address.
void wake_bits(word &w, std::uint32_t bits);

// Wakes at most one thread sleeping on w. It only names the address: the
// word itself is not read, so the object may already be gone by now, and at
// worst a thread sleeping on whatever lives there now wakes, which re-tests
// its word.
void wake_one(word &w);

// Wakes every thread sleeping on w; like wake_one, it only names the
// address.
void wake_all(word &w);

// A plain lock (not recursive) on one word, which holds
//   0  free;
//   1  taken, and no thread has gone to sleep on it since it was taken;
//   2  taken, and threads may be sleeping on it: unlocking must wake one.
// A thread that finds the lock taken swaps in 2 before it sleeps, and a
// woken thread takes the lock with 2 as well, because it cannot know
// whether others still sleep; the cost is at most one needless wake.
inline constexpr std::uint32_t unlocked = 0;
inline constexpr std::uint32_t locked = 1;
inline constexpr std::uint32_t contended = 2;

inline bool try_lock(word &w)
{
    std::uint32_t seen = unlocked;
    return w.compare_exchange_strong(seen, locked, std::memory_order_acquire,
                                     std::memory_order_relaxed);
}

inline void lock_contended(word &w)
{
    std::uint32_t seen = w.exchange(contended, std::memory_order_acquire);
    while (seen != unlocked) {
        wait(w, contended);
        seen = w.exchange(contended, std::memory_order_acquire);
    }
}

inline void lock(word &w)
{
    if (!try_lock(w))
        lock_contended(w);
}

// After the exchange the lock, and the object around it, may be taken,
// released and freed by another thread at once: the wake names the address
// only.
inline void unlock(word &w)
{
    if (w.exchange(unlocked, std::memory_order_release) == contended)
        wake_one(w);
}

} // namespace kiv::platform::futex

namespace kiv::platform {

// The moment ms milliseconds after now. Saturates at the latest time a
// timespec can hold rather than wrapping: a timeout of 0xFFFFFFFE ms (about
// 49.7 days) is 4294967 s and 294 ms, which no intermediate value here can
// overflow, whatever the width of time_t and long.
inline timespec deadline_after(timespec now, std::uint32_t ms)
{
    using seconds = decltype(now.tv_sec);
    constexpr seconds latest = std::numeric_limits<seconds>::max();
    constexpr long ns_per_s = 1000000000L;

    seconds add = static_cast<seconds>(ms / 1000);
    // At most 999999999 + 999000000, below 2^31.
    long ns = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    if (ns >= ns_per_s) {
        ns -= ns_per_s;
        ++add;
    }
    if (now.tv_sec > latest - add)
        return timespec{latest, ns_per_s - 1};
    return timespec{now.tv_sec + add, ns};
}

} // namespace kiv::platform

#endif
