// Auto-reset events on POSIX: a small lock, a signalled flag and a queue of
// the threads asleep in event_wait, oldest first.
//
// A setting goes to a thread that is already waiting, if there is one: it
// takes the oldest waiter off the queue and releases it, and the event does
// not become signalled. Only when nobody waits does it become signalled,
// for the next wait to consume. So a thread that arrives after the setting
// never takes a wake-up away from a thread that was asleep before it, which
// the condition variable relies on: a thread that signals and then waits on
// the same event must not consume its own signal while the waiter it was
// meant for sleeps on. Invariant: the event is never signalled while the
// queue holds a waiter.
//
// Each waiter sleeps on a word of its own (its node, on its stack), so a
// setting wakes exactly the thread it chose. The setter unlinks the node
// under the lock, leaves the lock, and only then marks the node released:
// from that store on, the waiter may return, and its node, and the event
// with it (a woken waiter may go on to destroy the condition variable),
// may be gone. The wake that follows names the address only. A waiter whose
// time runs out just as a setting chose it finds itself unlinked, waits for
// the mark that is on its way, and returns as released: the setting was
// given while it waited.
//
// The release and acquire on a node's mark order what the setter did before
// event_set before what the released waiter does after event_wait; the lock
// does the same for a signal consumed from the flag.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "common/fault.h"
#include "common/memory.h"
#include "platform/platform.h"
#include "platform/posix/backend.h"
#include "platform/posix/futex.h"

namespace kiv::platform {
namespace {

struct waiter_node {
    futex::word released{0};
    // Guarded by the event's lock.
    waiter_node *prev = nullptr;
    waiter_node *next = nullptr;
    bool queued = false;
};

struct event_object {
    futex::word lock{futex::unlocked};
    // Guarded by lock.
    bool signalled = false;
    waiter_node *first = nullptr;
    waiter_node *last = nullptr;
};

event_object *object(event e)
{
    return static_cast<event_object *>(e);
}

void enqueue(event_object *ev, waiter_node *node)
{
    node->prev = ev->last;
    node->next = nullptr;
    (ev->last != nullptr ? ev->last->next : ev->first) = node;
    ev->last = node;
    node->queued = true;
}

void unlink(event_object *ev, waiter_node *node)
{
    (node->prev != nullptr ? node->prev->next : ev->first) = node->next;
    (node->next != nullptr ? node->next->prev : ev->last) = node->prev;
    node->queued = false;
}

timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Sleeps until a setting releases node, or the deadline (null: none)
// passes, or the wait fails: 0, ETIMEDOUT or the failure's errno.
int sleep_until_released(waiter_node &node, const timespec *deadline)
{
    while (node.released.load(std::memory_order_acquire) == 0) {
        int r = futex::wait_until(node.released, 0, deadline);
        if (r != 0 && r != EAGAIN && r != EINTR)
            return r;
    }
    return 0;
}

} // namespace

event event_create()
{
    if (fault_inject(fault_site::event))
        return nullptr;
    void *memory = mem_malloc(sizeof(event_object));
    if (memory == nullptr)
        return nullptr;
    return new (memory) event_object;
}

void event_close(event e)
{
    object(e)->~event_object();
    mem_free(e);
}

void event_set(event e)
{
    event_object *ev = object(e);
    futex::lock(ev->lock);
    waiter_node *chosen = ev->first;
    if (chosen != nullptr)
        unlink(ev, chosen);
    else
        ev->signalled = true;
    futex::unlock(ev->lock);
    if (chosen != nullptr) {
        chosen->released.store(1, std::memory_order_release);
        futex::wake_one(chosen->released);
    }
}

std::uint32_t event_wait(event e, std::uint32_t timeout)
{
    event_object *ev = object(e);
    waiter_node node;
    futex::lock(ev->lock);
    if (ev->signalled) {
        ev->signalled = false;
        futex::unlock(ev->lock);
        return wait_object_0;
    }
    if (timeout == 0) {
        futex::unlock(ev->lock);
        return wait_timeout;
    }
    enqueue(ev, &node);
    futex::unlock(ev->lock);

    // The deadline is fixed once, on the monotonic clock, so neither early
    // wakes nor changes of the wall clock move it.
    timespec deadline;
    const timespec *limit = nullptr;
    if (timeout != wait_infinite) {
        deadline = deadline_after(monotonic_now(), timeout);
        limit = &deadline;
    }
    int r = sleep_until_released(node, limit);
    if (r == 0)
        return wait_object_0;

    // Out of time, or the wait failed: leave the queue, unless a setting
    // has already chosen this waiter.
    futex::lock(ev->lock);
    bool chosen = !node.queued;
    if (!chosen)
        unlink(ev, &node);
    futex::unlock(ev->lock);
    if (chosen) {
        // Its mark is on the way; the node must outlive the setter's store.
        while (node.released.load(std::memory_order_acquire) == 0)
            futex::wait(node.released, 0);
        return wait_object_0;
    }
    return r == ETIMEDOUT ? wait_timeout : posix::wait_failed;
}

} // namespace kiv::platform
