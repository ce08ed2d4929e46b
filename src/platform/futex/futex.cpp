// The word waits on Linux: the kernel's process-private futexes.
#include "platform/posix/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kiv::platform::futex {
namespace {

std::uint32_t *address(word &w)
{
    return reinterpret_cast<std::uint32_t *>(&w);
}

} // namespace

void wait(word &w, std::uint32_t expected)
{
    syscall(SYS_futex, address(w), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

int wait_until(word &w, std::uint32_t expected, const timespec *deadline)
{
    return wait_bits_until(w, expected, FUTEX_BITSET_MATCH_ANY, deadline);
}

int wait_bits_until(word &w, std::uint32_t expected, std::uint32_t bits, const timespec *deadline)
{
    // The bitset form takes an absolute time on the monotonic clock (the
    // plain form takes a relative one).
    long r = syscall(SYS_futex, address(w), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline,
                     nullptr, bits);
    return r == 0 ? 0 : errno;
}

void wake_bits(word &w, std::uint32_t bits)
{
    syscall(SYS_futex, address(w), FUTEX_WAKE_BITSET_PRIVATE, INT_MAX, nullptr, nullptr, bits);
}

void wake_one(word &w)
{
    syscall(SYS_futex, address(w), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void wake_all(word &w)
{
    wake_bits(w, FUTEX_BITSET_MATCH_ANY);
}

} // namespace kiv::platform::futex
