// kiv_cond: a condition variable made of an internal lock, a queue of the
// threads waiting on it and the count of those threads.
//
// Fields (in the caller's storage, in this order):
//   lock     critical section guarding the queue and waiters; held for a
//            few instructions only, never across a wait, an unpark or a
//            call into the caller's mutex;
//   event    the wait queue's head: the oldest and the newest waiter still
//            in the queue, on the heap; null after a failed init and after
//            destroy;
//   waiters  the threads in the queue: counted from before they release
//            their mutex until a waker takes them off, or until, their
//            sleep over by itself, they leave it themselves;
//   state    0; unused.
//
// Each waiter brings a parker of its own (platform.h) and a status, both
// on its stack; it publishes them in the queue and sleeps on the parker
// alone. The status moves once, away from waiting:
//
//   wait       count, enqueue (waiting), release the mutex, sleep on the own
//              parker;
//   signal     the oldest waiter still waiting: released, dequeued, no
//              longer counted; unparked after lock has been left;
//   broadcast  the same for every waiter still waiting, and all of them
//              unparked as one batch (platform.h's parker groups: on the
//              POSIX backends one wake call however many they are);
//   woken      the parker says so: the waker has done all the bookkeeping,
//              and the waiter goes straight back to its mutex;
//   timed out  the waiter claims itself (waiting -> leaving) and, under
//              lock, leaves the queue and is no longer counted; or it finds
//              itself released after all, and then it is woken, not timed
//              out (below).
// Both moves are compare-and-swaps, so exactly one of waker and waiter wins
// a waiter whose time runs out as it is chosen. A waker passes over a
// leaving waiter, which takes nothing from anybody: the signal goes to the
// next one. A signal or broadcast that finds nobody waiting does nothing.
//
// So a broadcast wakes exactly the threads that were waiting when it was
// made, each once, and is then over; a thread that begins to wait after it
// is in the queue for the next signal or broadcast and is not woken by this
// one. A signal wakes one waiter, the one that has waited longest, and two
// signals wake two. No wake-up is lost: a waiter is queued before it
// releases its mutex, so a thread that takes the mutex afterwards and
// signals finds it; and an unpark that comes before its waiter has gone to
// sleep is kept in the parker, which the sleep then finds. No wake-up goes
// astray either: an unpark reaches the parker it was given to and no other.
//
// The waiters' parkers are of one group, which lives in the queue's heap
// block: a waiter may still read the group's word after its release, so
// the block is held by the cond and by each waiter until its wait is over,
// and freed by the last of them (cond.h), never under a waiter's feet.
//
// A woken waiter never touches the cond again, so a cond may be destroyed
// as soon as its last waiter has been released, while the woken threads are
// still on their way out: the pattern "lock; done = 1; broadcast; destroy;
// unlock" is safe. A waiter that timed out, still in the queue, does enter
// lock once more to leave it; destroy waits for such waiters (they need only
// lock, never the caller's mutex, so the wait is short and cannot deadlock
// with a caller that destroys holding its mutex).
//
// A waiter whose time runs out just after a waker released it is woken:
// the unpark is on the way. It waits for that unpark (its parker is on its
// stack and must outlive the waker's last touch of it) and returns 0.
//
// Lock order: the caller's mutex, then lock. A waiter enters lock while it
// holds the mutex (queueing itself), and later without it; no path takes
// the mutex while holding lock. A waker reads every link of the waiters it
// took before it unparks them, since a woken waiter's node may be gone as
// soon as its unpark has begun.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "kiv.h"

#include "common/annotate.h"
#include "common/memory.h"
#include "platform/platform.h"
#include "thread/cond.h"
#include "thread/mutex.h"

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
    platform::parker_join(&w->parker, &q->group, q->joined++);
    q->holds.fetch_add(1, std::memory_order_relaxed);
    w->queue = q;
    w->prev = q->last;
    w->next = nullptr;
    (q->last != nullptr ? q->last->next : q->first) = w;
    q->last = w;
    ++cond->waiters;
}

void unlink(kiv_cond *cond, waiter *w)
{
    wait_queue *q = queue_of(cond);
    (w->prev != nullptr ? w->prev->next : q->first) = w->next;
    (w->next != nullptr ? w->next->prev : q->last) = w->prev;
    --cond->waiters;
}

// Under lock: releases up to limit (at least 1) waiting waiters from the
// front of the queue, oldest first, and takes them off it. Returns the first
// of them, linked through next, or null when nobody waits.
waiter *choose(kiv_cond *cond, std::int32_t limit)
{
    waiter *chosen = nullptr;
    waiter **tail = &chosen;
    std::int32_t n = 0;
    for (waiter *w = queue_of(cond)->first; w != nullptr && n < limit;) {
        waiter *next = w->next;
        waiter_status seen = waiter_status::waiting;
        if (w->status.compare_exchange_strong(seen, waiter_status::released)) {
            unlink(cond, w);
            w->next = nullptr;
            *tail = w;
            tail = &w->next;
            ++n;
        }
        w = next;
    }
    return chosen;
}

void let_go_of(wait_queue *q)
{
    if (q->holds.fetch_sub(1, std::memory_order_acq_rel) == 1)
        mem_free(q);
}

// The mutex every waiter of a chain waits with, or null when they differ.
kiv_mutex *mutex_of_all(const waiter *chosen)
{
    kiv_mutex *m = chosen->mutex;
    for (const waiter *w = chosen->next; w != nullptr; w = w->next)
        if (w->mutex != m)
            return nullptr;
    return m;
}

// A batch's wake made when its waker let go of the waiters' mutex; the
// queue, held for it, is let go of after.
void wake_deferred(void *queue, std::uint32_t bits)
{
    auto *q = static_cast<wait_queue *>(queue);
    platform::parker_batch batch;
    batch.bits = bits;
    platform::parker_wake_batch(&q->group, &batch);
    let_go_of(q);
}

// Releases a chain of chosen waiters and wakes them, in one batch where the
// platform can; each link is read before its waiter is released. The group
// outlives the call: the cond, which the caller may not destroy meanwhile,
// holds the queue.
//
// A waker that holds the mutex all of them wait with wakes them when it
// lets the mutex go, not now: a waiter returns only with its mutex, so one
// woken now would sleep on the mutex at once and need a second wake from
// the unlock. Released now and woken then, each finds the mutex free (or
// taken by another of them, whose unlock passes it on). Nothing else
// changes: a released waiter whose time runs out meanwhile finds itself
// released, and a cond destroyed meanwhile leaves the queue to the hold
// taken for the wake.
void wake(wait_queue *q, waiter *chosen)
{
    kiv_mutex *mutex = mutex_of_all(chosen);
    platform::parker_batch batch;
    while (chosen != nullptr) {
        waiter *next = chosen->next;
        platform::parker_release(&chosen->parker, &batch);
        chosen = next;
    }
    if (batch.bits == 0)
        return;
    if (mutex != nullptr) {
        q->holds.fetch_add(1, std::memory_order_relaxed);
        if (platform::cs_defer(mutex, wake_deferred, q, batch.bits))
            return;
        q->holds.fetch_sub(1, std::memory_order_relaxed); // the cond's own hold remains
    }
    platform::parker_wake_batch(&q->group, &batch);
}

// Chooses up to limit waiters under lock and wakes them after it.
void wake_up_to(kiv_cond *cond, std::int32_t limit)
{
    platform::cs_enter(&cond->lock);
    wait_queue *q = queue_of(cond);
    waiter *chosen = choose(cond, limit);
    platform::cs_leave(&cond->lock);
    if (chosen != nullptr)
        wake(q, chosen);
}

// Under lock, and left by it: waits until the leaving waiters still in the
// queue have left it. Only they can be there when destroy is called as it
// must be (nobody waiting). The last of them to leave clears destroying
// under lock and wakes the word after it; a return from the word's sleep
// that finds the queue still not empty sleeps again.
void await_leavers(kiv_cond *cond)
{
    wait_queue *q = queue_of(cond);
    std::atomic_ref<std::int32_t> destroying(q->destroying);
    while (q->first != nullptr) {
        destroying.store(1, std::memory_order_relaxed);
        platform::cs_leave(&cond->lock);
        platform::word_wait(&q->destroying, 1);
        platform::cs_enter(&cond->lock);
    }
    platform::cs_leave(&cond->lock);
}

} // namespace

void count_waiter(kiv_cond *cond, waiter *self)
{
    platform::cs_enter(&cond->lock);
    enqueue(cond, self);
    platform::cs_leave(&cond->lock);
}

void let_go(waiter *self)
{
    let_go_of(self->queue);
}

bool claim_self(waiter *self)
{
    waiter_status seen = waiter_status::waiting;
    return self->status.compare_exchange_strong(seen, waiter_status::leaving);
}

void leave_queue(kiv_cond *cond, waiter *self)
{
    platform::cs_enter(&cond->lock);
    unlink(cond, self);
    wait_queue *q = queue_of(cond);
    std::atomic_ref<std::int32_t> destroying(q->destroying);
    bool last = q->first == nullptr && destroying.load(std::memory_order_relaxed) != 0;
    if (last)
        destroying.store(0, std::memory_order_relaxed);
    platform::cs_leave(&cond->lock);
    // The destroy may go on from here, but the queue, which holds the word,
    // is this waiter's too until its let_go; nothing of the cond is touched.
    if (last)
        platform::word_wake_all(&q->destroying);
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
    q->destroying = 0;
    kiv::platform::parker_group_init(&q->group);
    q->joined = 0;
    new (&q->holds) std::atomic<std::int32_t>(1);
    cond->waiters = 0;
    cond->state = 0;
    kiv::platform::cs_init(&cond->lock);
    return 0;
}

KIV_API void KIV_CALL kiv_cond_destroy(kiv_cond *cond)
{
    kiv::platform::cs_enter(&cond->lock);
    kiv::await_leavers(cond);
    kiv::let_go_of(kiv::queue_of(cond));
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
    self.mutex = mutex;
    kiv::count_waiter(cond, &self);
    kiv_mutex_unlock(mutex);
    std::uint32_t w = kiv::platform::parker_wait(&self.parker, timeout);
    // Woken: the waker did the bookkeeping, and the cond is not touched
    // again. Else the sleep ended by itself, unless a waker released this
    // waiter meanwhile: then its unpark is on the way, and self must
    // outlive it.
    bool chosen = w == kiv::platform::wait_object_0 || !kiv::claim_self(&self);
    if (!chosen)
        kiv::leave_queue(cond, &self);
    else if (w != kiv::platform::wait_object_0)
        kiv::platform::parker_wait(&self.parker, kiv::platform::wait_infinite);
    kiv::let_go(&self);
    // As kiv_mutex_lock, a race detector told, but a contended entry
    // (platform.h): after a broadcast the threads it woke all come here.
    kiv::lock_mutex<kiv::platform::cs_enter_contended>(mutex);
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
