// kiv_cond: a condition variable made of an internal lock, a queue of the
// threads waiting on it, the count of waiting threads and the count of
// wake-ups given but not yet taken.
//
// Fields (in the caller's storage, in this order):
//   lock     critical section guarding the queue, waiters and state; held
//            for a few instructions only, never across a wait, an unpark or
//            a call into the caller's mutex;
//   event    the wait queue's head: the oldest and the newest waiter still
//            to be woken, on the heap; null after a failed init and after
//            destroy;
//   waiters  threads inside kiv_cond_timedwait: counted from before they
//            release their mutex until they re-enter lock after the wait;
//   state    how many of the counted waiters a signal or broadcast has
//            chosen and taken off the queue, and that have not yet re-entered
//            lock to take their wake-up. Changed only under lock.
//
// Every counted waiter is either in the queue (still to be woken) or chosen
// (its wake-up given): waiters = queued + state, so 0 <= state <= waiters.
// Each waiter brings a parker of its own (platform.h), published in the
// queue, and sleeps on it alone:
//
//   wait       count, enqueue, release the mutex, sleep on the own parker;
//   signal     one waiter still queued: dequeue the oldest, state + 1, and
//              unpark it;
//   broadcast  dequeue every queued waiter, state + their number, and
//              unpark each;
//   woken      re-enter lock: no longer counted, and state - 1;
//   timed out  re-enter lock: still queued, so nobody chose it: leave the
//              queue, no longer counted, state untouched; or chosen after
//              all, and then it is woken, not timed out (below).
// A signal or broadcast that finds the queue empty does nothing at all.
//
// So a broadcast wakes exactly the threads that were waiting when it was
// made, each once, and is then over; a thread that begins to wait after it
// is in the queue for the next signal or broadcast and is not woken by this
// one. A signal wakes one waiter, the one that has waited longest, and two
// signals wake two. No wake-up is lost: a waiter is queued before it
// releases its mutex, so a thread that takes the mutex afterwards and
// signals finds it; and an unpark that comes before its waiter has gone to
// sleep is kept in the parker, which the sleep then finds. No wake-up goes
// astray either: an unpark reaches the parker it was given to and no other,
// so neither a newcomer nor the signaller itself, waiting again on the same
// cond, can take a wake-up meant for another waiter.
//
// A waiter whose time runs out just as a waker chooses it is woken, not
// timed out: the waker has already counted it in state, and its unpark is on
// the way. The waiter waits for that unpark (its parker is on its stack and
// must outlive the waker's last touch of it) and returns 0. A timeout is
// reported only for a waiter that left the queue unchosen, which takes
// nothing from anybody.
//
// Lock order: the caller's mutex, then lock. A waiter enters lock while it
// holds the mutex (queueing itself), and later without it; no path takes
// the mutex while holding lock. Unparks come after lock has been left, so a
// woken thread never finds lock held by its waker; a waker reads every link
// of the waiters it took before it unparks them, since a woken waiter's
// node may be gone as soon as its unpark has begun.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kiv.h"

#include "common/annotate.h"
#include "common/memory.h"
#include "platform/platform.h"
#include "thread/cond.h"

namespace kiv {
namespace {

static_assert(std::is_same_v<decltype(kiv_cond::lock), platform::critical_section>);
static_assert(std::is_same_v<decltype(kiv_cond::event), void *>);
static_assert(std::is_same_v<decltype(kiv_cond::waiters), std::int32_t>);
static_assert(std::is_same_v<decltype(kiv_cond::state), std::int32_t>);
static_assert(offsetof(kiv_cond, lock) == 0 && offsetof(kiv_cond, event) > offsetof(kiv_cond, lock) &&
              offsetof(kiv_cond, waiters) > offsetof(kiv_cond, event) &&
              offsetof(kiv_cond, state) > offsetof(kiv_cond, waiters));

wait_queue *queue_of(kiv_cond *cond)
{
    return static_cast<wait_queue *>(cond->event);
}

void enqueue(kiv_cond *cond, waiter *w)
{
    wait_queue *q = queue_of(cond);
    w->prev = q->last;
    (q->last != nullptr ? q->last->next : q->first) = w;
    q->last = w;
    w->queued = true;
}

// Takes up to limit (at least 1) waiters off the front of the queue and
// counts them as chosen: the first of them, linked through next, or null
// when nobody waits.
waiter *choose(kiv_cond *cond, std::int32_t limit)
{
    wait_queue *q = queue_of(cond);
    waiter *chosen = q->first;
    if (chosen == nullptr)
        return nullptr;
    waiter *end = chosen;
    end->queued = false;
    std::int32_t n = 1;
    while (n < limit && end->next != nullptr) {
        end = end->next;
        end->queued = false;
        ++n;
    }
    q->first = end->next;
    (q->first != nullptr ? q->first->prev : q->last) = nullptr;
    end->next = nullptr;
    cond->state += n;
    return chosen;
}

// Removes a waiter that nobody chose (its sleep ended by itself).
void withdraw(kiv_cond *cond, waiter *w)
{
    wait_queue *q = queue_of(cond);
    (w->prev != nullptr ? w->prev->next : q->first) = w->next;
    (w->next != nullptr ? w->next->prev : q->last) = w->prev;
    w->queued = false;
}

// Unparks a chain of chosen waiters; each link is read before its waiter
// is released.
void wake(waiter *chosen)
{
    while (chosen != nullptr) {
        waiter *next = chosen->next;
        platform::parker_unpark(&chosen->parker);
        chosen = next;
    }
}

// Chooses up to limit waiters under lock and wakes them after it.
void wake_up_to(kiv_cond *cond, std::int32_t limit)
{
    platform::cs_enter(&cond->lock);
    waiter *chosen = choose(cond, limit);
    platform::cs_leave(&cond->lock);
    wake(chosen);
}

} // namespace

void count_waiter(kiv_cond *cond, waiter *self)
{
    platform::cs_enter(&cond->lock);
    ++cond->waiters;
    enqueue(cond, self);
    platform::cs_leave(&cond->lock);
}

bool finish_wait(kiv_cond *cond, waiter *self)
{
    platform::cs_enter(&cond->lock);
    bool chosen = !self->queued;
    if (chosen)
        --cond->state;
    else
        withdraw(cond, self);
    --cond->waiters;
    platform::cs_leave(&cond->lock);
    return chosen;
}

} // namespace kiv

extern "C" {

KIV_API int32_t KIV_CALL kiv_cond_init(kiv_cond *cond)
{
    auto *q = static_cast<kiv::wait_queue *>(kiv::mem_malloc(sizeof(kiv::wait_queue)));
    cond->event = q;
    if (q == nullptr)
        return kiv_result(KIV_EAGAIN);
    q->first = q->last = nullptr;
    cond->waiters = 0;
    cond->state = 0;
    kiv::platform::cs_init(&cond->lock);
    return 0;
}

KIV_API void KIV_CALL kiv_cond_destroy(kiv_cond *cond)
{
    kiv::mem_free(cond->event);
    cond->event = nullptr;
    kiv::platform::cs_delete(&cond->lock);
}

KIV_API void KIV_CALL kiv_cond_signal(kiv_cond *cond)
{
    if (kiv::annotate::on) [[unlikely]]
        kiv::annotate::release(cond); // what the signaller did, for the woken
    kiv::wake_up_to(cond, 1);
}

KIV_API void KIV_CALL kiv_cond_broadcast(kiv_cond *cond)
{
    if (kiv::annotate::on) [[unlikely]]
        kiv::annotate::release(cond);
    kiv::wake_up_to(cond, INT32_MAX);
}

KIV_API int32_t KIV_CALL kiv_cond_timedwait(kiv_cond *cond, kiv_mutex *mutex, uint32_t timeout)
{
    kiv::waiter self;
    // Without a parker there is nothing to sleep on: a failed wait, which
    // still lets the mutex go and takes it again, as every wait does (a
    // caller's loop then lets the signalling thread in), and says so.
    if (!kiv::platform::parker_prepare(&self.parker)) {
        kiv_mutex_unlock(mutex);
        kiv_mutex_lock(mutex);
        return kiv_result(KIV_EAGAIN);
    }
    kiv::count_waiter(cond, &self);
    kiv_mutex_unlock(mutex);
    std::uint32_t w = kiv::platform::parker_wait(&self.parker, timeout);
    bool chosen = kiv::finish_wait(cond, &self);
    // Chosen after the sleep ended by itself: the unpark is on its way, and
    // self must outlive it.
    if (chosen && w != kiv::platform::wait_object_0)
        kiv::platform::parker_wait(&self.parker, kiv::platform::wait_infinite);
    kiv_mutex_lock(mutex); // a race detector sees the mutex go and come back
    if (kiv::annotate::on) [[unlikely]]
        kiv::annotate::acquire(cond);

    // A timeout is an ordinary outcome, returned without the error hook; a
    // failed wait is reported as a wake-up, which callers must allow for.
    return !chosen && w == kiv::platform::wait_timeout ? KIV_EBUSY : 0;
}

KIV_API int32_t KIV_CALL kiv_cond_wait(kiv_cond *cond, kiv_mutex *mutex)
{
    return kiv_cond_timedwait(cond, mutex, kiv::platform::wait_infinite);
}

} // extern "C"
