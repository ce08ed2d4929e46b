// Word waits on Windows: one slim lock and one of the kernel's condition
// variables for every word. The DLL imports only KERNEL32 and the C
// runtime, so it cannot sleep on an address itself; and unlike the
// library's parkers, which need an event per thread, these sleep without
// anything made for the thread, so a word wait never fails.
//
// A sleeper reads its word under the lock and sleeps on the condition
// variable, which lets the lock go and begins the sleep as one step; a
// waker, which changed the word before, takes the lock once (so every
// sleeper that read the old value is asleep by then) and wakes all the
// sleepers. So either the sleeper reads the new value or the waker finds
// it asleep: no wake is lost. Sleepers of other words wake too and find
// their words unchanged; word waits are rare (a once word's waiters while
// its init runs), so one condition variable serves them all.
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace kiv::platform {
namespace {

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;

std::int32_t load(std::int32_t *word)
{
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(word), 0, 0);
}

} // namespace

void word_wait(std::int32_t *word, std::int32_t expected)
{
    AcquireSRWLockExclusive(&lock);
    if (load(word) == expected)
        SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
}

void word_wake_all(std::int32_t *)
{
    AcquireSRWLockExclusive(&lock);
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&changed);
}

} // namespace kiv::platform
