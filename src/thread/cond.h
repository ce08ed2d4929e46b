// The condition variable's waiters and the two steps of a wait that touch
// the cond's bookkeeping (cond.cpp has the state machine); a header of its
// own so that a white-box test can play a waiter on its way to its sleep.
#ifndef KIV_THREAD_COND_H
#define KIV_THREAD_COND_H

#include <cstdint>

#include "kiv.h"

#include "platform/platform.h"

namespace kiv {

// A waiting thread, on its own stack. The links and queued are guarded by
// the cond's lock while the waiter is in the queue; once a waker has taken
// it off, only that waker reads next, and only before the unpark.
struct waiter {
    platform::parker parker;
    waiter *prev = nullptr;
    waiter *next = nullptr;
    bool queued = false;
};

// Oldest first: a signal takes first, a wait appends after last.
struct wait_queue {
    waiter *first;
    waiter *last;
};

// Counts the calling thread, which holds its mutex, and queues it.
void count_waiter(kiv_cond *cond, waiter *self);
// A waiter's bookkeeping once its sleep has ended, by an unpark or by
// itself: it is no longer counted, and either takes the wake-up it was
// chosen for or leaves the queue unchosen. True when it was chosen.
bool finish_wait(kiv_cond *cond, waiter *self);

} // namespace kiv

#endif
