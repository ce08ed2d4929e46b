// Parkers on POSIX: one futex word in the parker's storage, 0 until the
// unpark stores 1.
//
// The unpark stores 1 with release order and only then names the word in a
// wake (futex.h). From that store on the waiter may return and its storage
// be reused, so the wake must not read the word: it passes the address on,
// which at worst wakes a thread sleeping on whatever lives there now, and
// every sleeper here re-tests its word after waking.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/posix/backend.h"
#include "platform/posix/futex.h"

namespace kiv::platform {
namespace {

static_assert(sizeof(futex::word) <= sizeof(parker::storage) &&
              alignof(futex::word) <= alignof(parker));

futex::word &word_of(parker *p)
{
    return *std::launder(reinterpret_cast<futex::word *>(p->storage));
}

timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

} // namespace

bool parker_prepare(parker *p)
{
    new (p->storage) futex::word{0};
    return true;
}

std::uint32_t parker_wait(parker *p, std::uint32_t timeout)
{
    futex::word &word = word_of(p);
    if (word.load(std::memory_order_acquire) != 0)
        return wait_object_0;
    if (timeout == 0)
        return wait_timeout;

    // The deadline is fixed once, on the monotonic clock, so neither early
    // wakes nor changes of the wall clock move it.
    timespec deadline;
    const timespec *limit = nullptr;
    if (timeout != wait_infinite) {
        deadline = deadline_after(monotonic_now(), timeout);
        limit = &deadline;
    }
    while (word.load(std::memory_order_acquire) == 0) {
        int r = futex::wait_until(word, 0, limit);
        if (r == ETIMEDOUT)
            return word.load(std::memory_order_acquire) != 0 ? wait_object_0 : wait_timeout;
        if (r != 0 && r != EAGAIN && r != EINTR)
            return posix::wait_failed;
    }
    return wait_object_0;
}

void parker_unpark(parker *p)
{
    futex::word &word = word_of(p);
    word.store(1, std::memory_order_release);
    futex::wake_one(word);
}

} // namespace kiv::platform
