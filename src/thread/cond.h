// The condition variable's waiters and the two steps of a wait that touch
// the cond's bookkeeping (cond.cpp has the state machine); a header of its
// own so that a white-box test can play a waiter on its way to its sleep.
#ifndef KIV_THREAD_COND_H
#define KIV_THREAD_COND_H

#include <atomic>
#include <cstdint>

#include "kiv.h"

#include "platform/platform.h"

namespace kiv {

// Where a waiter stands; see cond.cpp.
enum class waiter_status : std::uint32_t { waiting, released, leaving };

// A waiting thread, on its own stack. The links are guarded by the cond's
// lock while the waiter is in the queue; once a waker has taken it off,
// only that waker reads next, and only before the unpark. status moves
// once, from waiting: to released by a waker (under the cond's lock), or to
// leaving by the waiter itself when its sleep ended by itself.
struct wait_queue;

struct waiter {
    platform::parker parker;
    waiter *prev = nullptr;
    waiter *next = nullptr;
    std::atomic<waiter_status> status{waiter_status::waiting};
    wait_queue *queue = nullptr; // held from count_waiter until let_go
    kiv_mutex *mutex = nullptr;  // the one it waits with
};

// Oldest first: a signal takes first, a wait appends after last.
// destroying is a word (platform.h's word waits) that holds 1 while a
// kiv_cond_destroy sleeps until the leaving waiters have unlinked
// themselves, else 0; it changes under the cond's lock. The waiters'
// parkers are of group, whose word they may read until their wait is over,
// after the cond has been destroyed too; so the queue is freed by whoever
// lets go of it last: the cond (at destroy) and each waiter hold it, and
// holds counts them.
struct wait_queue {
    waiter *first;
    waiter *last;
    std::int32_t destroying;
    platform::parker_group group;
    std::uint32_t joined;            // parkers that joined group: the next one's index
    std::atomic<std::int32_t> holds;
};

// Counts the calling thread, which holds its mutex, and queues it; its
// parker (prepared) joins the cond's group, and it holds the queue.
void count_waiter(kiv_cond *cond, waiter *self);
// The waiter's wait is over: it lets go of the queue, and frees it when it
// is the last.
void let_go(waiter *self);
// The two steps of a waiter whose sleep ended by itself (a timeout or a
// failed wait). claim_self: true when it was still unchosen, and now no
// waker will choose it; false when a waker had released it first: its
// wake-up is then on the way to its parker, and the cond is not to be
// touched again (it may be gone). leave_queue, after a claim: takes it off
// the queue, no longer counted, and lets a destroy that waits for it go on.
bool claim_self(waiter *self);
void leave_queue(kiv_cond *cond, waiter *self);

} // namespace kiv

#endif
