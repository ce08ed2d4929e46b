// Parkers on POSIX: a futex word in the parker's storage, 0 until the
// unpark stores 1, and for a parker of a group the group's shared word and
// the parker's bit.
//
// A parker alone sleeps on its own word. The unpark stores 1 with release
// order and only then names the word in a wake (futex.h). From that store on
// the waiter may return and its storage be reused, so the wake must not read
// the word: it passes the address on, which at worst wakes a thread sleeping
// on whatever lives there now, and every sleeper here re-tests its word
// after waking.
//
// A parker of a group sleeps on the group's word instead, with its own bit,
// expecting the value it read before it last tested its own flag. A release
// stores the flag only; the batch's wake then adds 1 to the group's word
// (release order, after every flag of the batch) and wakes every sleeper of
// the word with one of the batch's bits, in one call. A sleeper that read
// the group's word before the add and its flag before the store sleeps
// with the old value: either the kernel sees the add and does not let it
// sleep, or the wake finds it asleep. A sleeper woken for another parker
// that shares its bit (the 33rd waiter of a group shares the first's), or
// by an add meant for others, re-tests its flag and sleeps again. The group
// outlives its sleepers, so reading its word is safe at any time.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/posix/backend.h"
#include "platform/posix/futex.h"

namespace kiv::platform {
namespace {

struct parker_state {
    futex::word flag;
    std::uint32_t bit;       // 0 for a parker alone
    futex::word *group;      // null for a parker alone
};

static_assert(sizeof(parker_state) <= sizeof(parker::storage) &&
              alignof(parker_state) <= alignof(parker));
static_assert(sizeof(futex::word) <= sizeof(parker_group::storage) &&
              alignof(futex::word) <= alignof(parker_group));

parker_state &state_of(parker *p)
{
    return *std::launder(reinterpret_cast<parker_state *>(p->storage));
}

futex::word &word_of(parker_group *g)
{
    return *std::launder(reinterpret_cast<futex::word *>(g->storage));
}

timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// One sleep of a parker: on its own word while it holds 0, or on its
// group's word while that holds seen, with its bit.
int sleep_once(parker_state &s, std::uint32_t seen, const timespec *limit)
{
    if (s.group == nullptr)
        return futex::wait_until(s.flag, 0, limit);
    return futex::wait_bits_until(*s.group, seen, s.bit, limit);
}

} // namespace

bool parker_prepare(parker *p)
{
    new (p->storage) parker_state{{0}, 0, nullptr};
    return true;
}

void parker_group_init(parker_group *g)
{
    new (g->storage) futex::word{0};
}

void parker_join(parker *p, parker_group *g, std::uint32_t index)
{
    parker_state &s = state_of(p);
    s.bit = std::uint32_t{1} << (index % 32);
    s.group = &word_of(g);
}

std::uint32_t parker_wait(parker *p, std::uint32_t timeout)
{
    parker_state &s = state_of(p);
    if (s.flag.load(std::memory_order_acquire) != 0)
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
    for (;;) {
        // The group's word first, then the flag: see above.
        std::uint32_t seen = s.group != nullptr ? s.group->load(std::memory_order_acquire) : 0;
        if (s.flag.load(std::memory_order_acquire) != 0)
            return wait_object_0;
        int r = sleep_once(s, seen, limit);
        if (r == ETIMEDOUT)
            return s.flag.load(std::memory_order_acquire) != 0 ? wait_object_0 : wait_timeout;
        if (r != 0 && r != EAGAIN && r != EINTR)
            return posix::wait_failed;
    }
}

void parker_unpark(parker *p)
{
    futex::word &word = state_of(p).flag;
    word.store(1, std::memory_order_release);
    futex::wake_one(word);
}

void parker_release(parker *p, parker_batch *batch)
{
    parker_state &s = state_of(p);
    if (s.group == nullptr) {
        parker_unpark(p);
        return;
    }
    batch->bits |= s.bit;
    s.flag.store(1, std::memory_order_release);
}

void parker_wake_batch(parker_group *g, const parker_batch *batch)
{
    if (batch->bits == 0)
        return;
    futex::word &word = word_of(g);
    word.fetch_add(1, std::memory_order_release);
    futex::wake_bits(word, batch->bits);
}

} // namespace kiv::platform
