// kiv_cond: a condition variable made of an internal lock, one auto-reset
// event, the count of waiting threads and a wake state.
//
// Fields (in the caller's storage, in this order):
//   lock     critical section guarding waiters and state; held for a few
//            instructions only, never across a wait, an event operation or
//            a call into the caller's mutex;
//   event    auto-reset event, not signalled at creation; null after a
//            failed init and after destroy;
//   waiters  threads inside kiv_cond_timedwait: counted from before they
//            release their mutex until they re-enter lock after the wait;
//   state    the wake state below; changed only under lock.
//
// The wake state. At most one wake-up is pending at any time:
//   idle               no wake-up pending;
//   signal_pending     one waiter is to wake;
//   broadcast_pending  every waiter is to wake, each passing it on.
// Only a signal sets signal_pending, only a broadcast sets
// broadcast_pending, and only a woken waiter sets idle again:
//
//   idle       --signal, waiters > 0-->     signal_pending, event set
//   idle       --broadcast, waiters > 0-->  broadcast_pending, event set
//   signal_pending     --broadcast-->       broadcast_pending, event set again
//   signal_pending     --waiter consumes--> idle
//   broadcast_pending  --waiter consumes, waiters left-->  event set again
//   broadcast_pending  --waiter consumes, none left-->     idle
// A signal or broadcast that finds nothing to change, no waiter, or a
// wake-up of at least its own strength pending, does nothing at all. A
// waiter that times out, or whose wait fails, leaves the state as it is.
//
// A broadcast thus runs as a chain: the event is set once, and each waiter
// that consumes it sets it again while others are still counted; the one
// that brings waiters to 0 ends the broadcast. Threads that begin to wait
// while a chain runs are counted and woken by the same chain.
//
// Why nothing is lost: a waiter is counted before it releases its mutex, so
// a thread that takes the mutex afterwards and signals finds it; and the
// event stays signalled until a wait consumes it, so a wake-up that comes
// between the unlock and the wait is still there when the wait begins. The
// event itself orders memory: what a setter did before setting it is seen
// by the waiter that consumes it.
//
// But an event left set for a waiter still on its way to the wait could as
// well be consumed by a thread that begins to wait after the signal, and
// whoever consumes a signal ends it: the waiter it was meant for would sleep
// on, with the state idle and nothing left to wake it. The thread most likely
// to do this is the signaller itself, when it goes on to wait on the same
// cond for a condition of its own (two threads handing a turn back and
// forth), and then both sleep for good. So a thread that comes to wait while
// a signal is pending for the waiters already counted does not wait at all:
// it releases its mutex, lets one of them take the signal, takes the mutex
// again and returns 0, a spurious wake-up as callers allow for. A broadcast
// needs no such care: whoever consumes it passes it on while anyone is
// counted, so a newcomer can join its chain but never end it early.
//
// What is tolerated: a waiter that times out just as a signal meant for it
// is given leaves the event set, and some later waiter returns 0 for it; a
// broadcast can leave the event set once more than it needed. Both show as
// a return of 0 that no signal was meant for, which callers allow for by
// re-testing their condition after every return.
//
// Lock order: the caller's mutex, then lock. A waiter enters lock while it
// holds the mutex (counting itself), and later without it; no path takes
// the mutex while holding lock. The event is always set after lock has
// been left, so a woken thread never finds lock held by its waker.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kiv.h"

#include "platform/platform.h"

namespace kiv {
namespace {

static_assert(std::is_same_v<decltype(kiv_cond::lock), platform::critical_section>);
static_assert(std::is_same_v<decltype(kiv_cond::event), platform::event>);
static_assert(std::is_same_v<decltype(kiv_cond::waiters), std::int32_t>);
static_assert(std::is_same_v<decltype(kiv_cond::state), std::int32_t>);
static_assert(offsetof(kiv_cond, lock) == 0 && offsetof(kiv_cond, event) > offsetof(kiv_cond, lock) &&
              offsetof(kiv_cond, waiters) > offsetof(kiv_cond, event) &&
              offsetof(kiv_cond, state) > offsetof(kiv_cond, waiters));

constexpr std::int32_t idle = 0;
constexpr std::int32_t signal_pending = 1;
constexpr std::int32_t broadcast_pending = 2;

// Raises the wake state to wanted (signal_pending or broadcast_pending)
// when there is a waiter and no wake-up of at least that strength is
// pending (idle < signal_pending < broadcast_pending): a signal acts only
// on idle, a broadcast on anything but broadcast_pending. True when the
// event is then to be set.
bool request_wake(kiv_cond *cond, std::int32_t wanted)
{
    platform::cs_enter(&cond->lock);
    bool set = cond->waiters > 0 && cond->state < wanted;
    if (set)
        cond->state = wanted;
    platform::cs_leave(&cond->lock);
    return set;
}

// True when a signal is pending for waiters already counted: then it is
// theirs, and a thread that comes to wait must not count itself yet (see the
// top of the file).
bool signal_owed(const kiv_cond *cond)
{
    return cond->state == signal_pending && cond->waiters > 0;
}

// Step 1 of a wait: counts the calling thread, which holds its mutex; false,
// counting nobody, when a signal is owed to the waiters already counted.
bool count_waiter(kiv_cond *cond)
{
    platform::cs_enter(&cond->lock);
    bool counted = !signal_owed(cond);
    if (counted)
        ++cond->waiters;
    platform::cs_leave(&cond->lock);
    return counted;
}

// Returns once no signal is owed to counted waiters any more. What it waits
// for is the bookkeeping of a counted waiter that consumes the event, which
// needs lock but not the caller's mutex, so it always comes: the signal's
// event is set, and each counted waiter either consumes it, which ends the
// signal, or times out and is no longer counted. It polls, giving up its
// time slice between looks, because nothing would wake it from a sleep:
// ending a signal sets no event.
void let_owed_signal_go(kiv_cond *cond)
{
    for (;;) {
        platform::cs_enter(&cond->lock);
        bool owed = signal_owed(cond);
        platform::cs_leave(&cond->lock);
        if (!owed)
            return;
        platform::yield();
    }
}

// A waiter's bookkeeping after its wait, which ended with outcome w: it is
// no longer counted, and if it consumed the event it ends or passes on the
// pending wake-up. True when the event is to be set again for the next
// waiter of a broadcast.
bool finish_wait(kiv_cond *cond, std::uint32_t w)
{
    platform::cs_enter(&cond->lock);
    std::int32_t left = --cond->waiters;
    bool pass_on = false;
    if (w == platform::wait_object_0) {
        if (cond->state == signal_pending || left == 0)
            cond->state = idle;
        else if (cond->state == broadcast_pending)
            pass_on = true;
    }
    platform::cs_leave(&cond->lock);
    return pass_on;
}

} // namespace
} // namespace kiv

extern "C" {

KIV_API int32_t KIV_CALL kiv_cond_init(kiv_cond *cond)
{
    cond->event = kiv::platform::event_create();
    if (cond->event == nullptr)
        return kiv_result(KIV_EAGAIN);
    cond->waiters = 0;
    cond->state = kiv::idle;
    kiv::platform::cs_init(&cond->lock);
    return 0;
}

KIV_API void KIV_CALL kiv_cond_destroy(kiv_cond *cond)
{
    if (cond->event != nullptr) {
        kiv::platform::event_close(cond->event);
        cond->event = nullptr;
    }
    kiv::platform::cs_delete(&cond->lock);
}

KIV_API void KIV_CALL kiv_cond_signal(kiv_cond *cond)
{
    if (kiv::request_wake(cond, kiv::signal_pending))
        kiv::platform::event_set(cond->event);
}

KIV_API void KIV_CALL kiv_cond_broadcast(kiv_cond *cond)
{
    if (kiv::request_wake(cond, kiv::broadcast_pending))
        kiv::platform::event_set(cond->event);
}

KIV_API int32_t KIV_CALL kiv_cond_timedwait(kiv_cond *cond, kiv_mutex *mutex, uint32_t timeout)
{
    if (!kiv::count_waiter(cond)) {
        // Not this thread's signal: let a counted waiter have it, with the
        // mutex free meanwhile, and return as from a spurious wake-up. The
        // caller re-tests its condition under the mutex, so whatever changed
        // meanwhile is seen.
        kiv_mutex_unlock(mutex);
        kiv::let_owed_signal_go(cond);
        kiv_mutex_lock(mutex);
        return 0;
    }
    kiv_mutex_unlock(mutex);
    std::uint32_t w = kiv::platform::event_wait(cond->event, timeout);
    if (kiv::finish_wait(cond, w))
        kiv::platform::event_set(cond->event);
    kiv_mutex_lock(mutex);

    // A timeout is an ordinary outcome, returned without the error hook; a
    // failed wait is reported as a wake-up, which callers must allow for.
    return w == kiv::platform::wait_timeout ? KIV_EBUSY : 0;
}

KIV_API int32_t KIV_CALL kiv_cond_wait(kiv_cond *cond, kiv_mutex *mutex)
{
    return kiv_cond_timedwait(cond, mutex, kiv::platform::wait_infinite);
}

} // extern "C"
