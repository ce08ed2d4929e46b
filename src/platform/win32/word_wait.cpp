// Word waits on Windows, made of the library's own parkers (parker.cpp):
// the DLL imports only KERNEL32 and the C runtime, so it cannot sleep on
// an address itself.
//
// Sleepers of every word queue in one list under one slim lock, each with
// its word's address and a parker; word waits are rare (a once word's
// waiters while its init runs), so one list serves. A sleeper reads its
// word under the lock before it queues itself, and a waker, which changed
// the word before it takes the lock, takes every sleeper of that address off
// the list there, marks it woken and unparks it after the lock. So either
// the sleeper reads the new value or the waker finds it: no wake is lost.
// A sleeper whose wait failed leaves the list itself unless a waker has
// marked it woken, whose unpark it then waits for (its parker is on its
// stack).
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace kiv::platform {
namespace {

struct sleeper {
    const std::int32_t *address;
    sleeper *prev;
    sleeper *next;
    parker wake;
    bool woken;
};

SRWLOCK lock = SRWLOCK_INIT;
sleeper *first = nullptr;
sleeper *last = nullptr;

void enqueue(sleeper *s)
{
    s->prev = last;
    s->next = nullptr;
    (last != nullptr ? last->next : first) = s;
    last = s;
}

void dequeue(sleeper *s)
{
    (s->prev != nullptr ? s->prev->next : first) = s->next;
    (s->next != nullptr ? s->next->prev : last) = s->prev;
}

} // namespace

void word_wait(std::int32_t *word, std::int32_t expected)
{
    sleeper me{word, nullptr, nullptr, {}, false};
    // Without a parker there is nothing to sleep on: give up the time
    // slice instead, and let the caller re-test.
    if (!parker_prepare(&me.wake)) {
        yield();
        return;
    }
    AcquireSRWLockExclusive(&lock);
    if (InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(word), 0, 0) != expected) {
        ReleaseSRWLockExclusive(&lock);
        return;
    }
    enqueue(&me);
    ReleaseSRWLockExclusive(&lock);
    if (parker_wait(&me.wake, wait_infinite) == wait_object_0)
        return;
    AcquireSRWLockExclusive(&lock);
    bool woken = me.woken;
    if (!woken)
        dequeue(&me);
    ReleaseSRWLockExclusive(&lock);
    if (woken)
        parker_wait(&me.wake, wait_infinite);
}

void word_wake_all(std::int32_t *word)
{
    sleeper *chosen = nullptr;
    AcquireSRWLockExclusive(&lock);
    for (sleeper *s = first; s != nullptr;) {
        sleeper *next = s->next;
        if (s->address == word) {
            dequeue(s);
            s->woken = true;
            s->next = chosen;
            chosen = s;
        }
        s = next;
    }
    ReleaseSRWLockExclusive(&lock);
    // Each link is read before its sleeper is unparked and may go.
    while (chosen != nullptr) {
        sleeper *next = chosen->next;
        parker_unpark(&chosen->wake);
        chosen = next;
    }
}

} // namespace kiv::platform
