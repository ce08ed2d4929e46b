// The platform layer: the one seam between the library and the operating
// system. Everything above it (src/thread in particular) is written against
// these operations only and does not know which backend is built; the build
// picks exactly one backend (win32/ or posix/).
//
// The operations mirror the Win32 kernel and C runtime calls the threading
// layer is defined with; on Windows they are those calls, elsewhere the
// POSIX backend provides the same behaviour. What each operation must do is
// written here once; the backends do not repeat it.
#ifndef KIV_PLATFORM_PLATFORM_H
#define KIV_PLATFORM_PLATFORM_H

#include <cstdint>

#include "kiv.h"

namespace kiv::platform {

// ---- Critical sections -----------------------------------------------------
//
// A critical section lives in neutral storage (the public kiv_mutex words);
// each backend checks with static_assert that its own object fits. It is
// recursive with counted ownership: a thread that owns it enters again at
// once, and other threads can enter only after the owner has left once for
// each enter and successful try-enter.
using critical_section = kiv_mutex;

void cs_init(critical_section *cs);
void cs_delete(critical_section *cs);
// Blocks until the calling thread owns the section. Returns 0, the result
// of a lock, so that a lock that returns it can hand the call on whole.
std::int32_t cs_enter(critical_section *cs);
// Enters without blocking; true when entered, also when the caller already
// owned the section.
bool cs_try_enter(critical_section *cs);
// cs_enter for a thread coming back from a condition wait: where the
// backend marks a section as having sleepers, it enters with that mark, so
// that its leave wakes the next sleeper whether or not one has gone to
// sleep meanwhile (the other threads woken by the same broadcast are on
// their way to the section, and some may sleep there already).
std::int32_t cs_enter_contended(critical_section *cs);
// Drops one level of ownership.
void cs_leave(critical_section *cs);

// A call deferred to the end of the calling thread's ownership of cs:
// run(arg, bits) right after the leave that lets cs go, so that threads it
// wakes (a condition variable's waiters, released while their waker holds
// their mutex) find cs free instead of going to sleep on it at once. True
// when deferred; false when the calling thread does not own cs, when it has
// a call deferred already, or where the backend defers nothing: the caller
// then makes the call itself. run must not touch cs, which may be gone by
// then; a thread that ends owning cs never makes its deferred call.
using deferred_call = void (*)(void *arg, std::uint32_t bits);
bool cs_defer(critical_section *cs, deferred_call run, void *arg, std::uint32_t bits);

// ---- Waits -----------------------------------------------------------------

inline constexpr std::uint32_t wait_object_0 = 0;
inline constexpr std::uint32_t wait_timeout = 0x102;
inline constexpr std::uint32_t wait_infinite = 0xFFFFFFFF;

// ---- Parkers ---------------------------------------------------------------
//
// A one-shot wake-up for one waiting thread, in storage of the waiter's own
// (its stack), which it publishes to its wakers by means of its own (the
// condition variable's queue, under the cond's lock):
//
//   parker_prepare  by the waiter, before publishing the parker; false when
//                   the platform refuses (then nothing is to be published
//                   and nothing released);
//   parker_wait     by the waiter, any number of times, until it has seen
//                   the parker unparked;
//   parker_unpark   by one waker, at most once per preparation.
//
// An unpark that comes before the wait is not lost: the wait then returns at
// once. Waking is aimed: an unpark releases the thread that owns the parker
// and nobody else, so a thread that begins to wait later can never take a
// wake-up meant for another. What the waker did before parker_unpark is seen
// by the waiter after a parker_wait that reports it.
//
// Once parker_unpark has begun, the parker and the thread that owns it may
// go on at any moment: the unpark touches neither after it has released the
// waiter. So a waiter whose wait timed out must, before its parker goes out
// of scope, either make sure under its own lock that no waker can reach the
// parker any more, or wait again (without a limit) for the unpark that a
// waker has already taken it for.
struct parker {
    alignas(void *) unsigned char storage[2 * sizeof(void *) + 8];
};

bool parker_prepare(parker *p);
// Waits at most timeout milliseconds (wait_infinite: no limit), relative and
// on a monotonic clock: wait_object_0 once the parker has been unparked,
// wait_timeout when the time ran out first, any other value on failure.
std::uint32_t parker_wait(parker *p, std::uint32_t timeout);
void parker_unpark(parker *p);

// Parkers of a group: the waiters of one condition variable, whose wakers
// may release several of them and then wake them all at once, where the
// platform can (the POSIX backends: they sleep on one shared word, each with
// a bit of its own of 32, and one wake names all the bits of a batch).
// Elsewhere a release is an unpark and the batch's wake does nothing.
//
//   parker_group_init   once, before the group's first use; the group must
//                       outlive every use of its parkers, including waits
//                       that have already been released;
//   parker_join         after parker_prepare, before publishing: the parker
//                       is then of the group, index choosing its bit;
//   parker_release      by a waker, at most once per preparation, in place
//                       of parker_unpark: the waiter's wait may report the
//                       unpark from then on; the parker may be gone as soon
//                       as this has begun, so the waker touches it no more;
//   parker_wake_batch   once the batch's releases are done: wakes the
//                       released parkers of the group that still sleep.
// A parker of a group is not unparked by parker_unpark.
struct parker_group {
    alignas(std::uint32_t) unsigned char storage[sizeof(std::uint32_t)];
};
struct parker_batch {
    std::uint32_t bits = 0;
};

void parker_group_init(parker_group *g);
void parker_join(parker *p, parker_group *g, std::uint32_t index);
void parker_release(parker *p, parker_batch *batch);
void parker_wake_batch(parker_group *g, const parker_batch *batch);

// ---- Word waits ------------------------------------------------------------
//
// Sleeping on a 32-bit word in the caller's storage until another thread
// has changed it (kiv_thread_once's waiters, on the once word):
//
//   word_wait      sleeps while *word holds expected, without a time limit;
//                  returns at once when it does not. May also return
//                  without a change: callers re-test.
//   word_wake_all  wakes every thread sleeping on word; called after the
//                  change, which a woken thread then sees.
//
// A wake names the address only and never reads the word, so the word may
// be gone as soon as it was changed. The word is read and changed by its
// users with atomic operations.
void word_wait(std::int32_t *word, std::int32_t expected);
void word_wake_all(std::int32_t *word);

// ---- Threads ---------------------------------------------------------------

// The calling convention the platform's thread starter calls its entry
// routine with: _beginthreadex wants __stdcall on 32-bit Windows, which is
// not the library's KIV_CALL (__cdecl). The entry routine is declared with
// it wherever it is defined.
#if defined(_WIN32) && !defined(_WIN64)
#define KIV_THREAD_CALL __stdcall
#else
#define KIV_THREAD_CALL
#endif

using thread_handle = void *;
using thread_entry = unsigned(KIV_THREAD_CALL *)(void *arg);

// Starts a thread at once, with the default stack size, running entry(arg).
// The new thread's id (see current_thread_id) is stored into *id before
// this returns (and before entry can observe it through the record that
// holds id). Returns a handle on which any number of threads may wait at the
// same time, or null when no thread could be started.
thread_handle thread_start(thread_entry entry, void *arg, std::uint32_t *id);
// Waits without a time limit until the thread has ended completely, after
// its thread-end notification: wait_object_0, or another value on failure.
std::uint32_t thread_wait(thread_handle handle);
// Releases the handle; the thread itself goes on if it still runs.
void thread_close(thread_handle handle);
// The calling thread's id: 32 bits, never 0, and never that of another
// live thread or of a thread whose handle is still open.
std::uint32_t current_thread_id();

// ---- Thread-local storage --------------------------------------------------

inline constexpr std::uint32_t tls_out_of_indexes = 0xFFFFFFFF;

// A free index whose value is null in every thread, or tls_out_of_indexes.
std::uint32_t tls_alloc();
// Gives the index back; false when it was not allocated.
bool tls_free(std::uint32_t index);

// The two that every key access comes down to are the backend's own header's,
// so that a backend can make them inline:
//   void *tls_get(std::uint32_t index)
//       The calling thread's value under the index; null when never set,
//       and for an index out of range.
//   bool tls_set(std::uint32_t index, void *value)
//       Stores the calling thread's value under the index; false when
//       refused (an index out of range, or no memory for the storage).

} // namespace kiv::platform

#if defined(_WIN32)
#include "platform/win32/tls.h"
#else
#include "platform/posix/tls.h"
#endif

namespace kiv::platform {

// ---- Module notifications --------------------------------------------------
//
// The backend delivers three moments to module_notification(), which the
// threading layer implements: process_attach once at load, before any other
// call of the library; thread_detach on each thread of the process that ends
// normally while the library is loaded (a thread that never touched the
// library may be skipped, since its pass would call nothing); and
// process_detach once at unload, after every other call. Process exit is not
// a thread end. The reasons carry the Win32 loader's numbers.
inline constexpr std::uint32_t reason_process_detach = 0;
inline constexpr std::uint32_t reason_process_attach = 1;
inline constexpr std::uint32_t reason_thread_attach = 2;
inline constexpr std::uint32_t reason_thread_detach = 3;

} // namespace kiv::platform

namespace kiv {
// Implemented by the threading layer; returns 1 for every reason.
int module_notification(std::uint32_t reason);
} // namespace kiv

#endif
