// Thread-local storage on Windows: the kernel's own indices, and a record of
// those the library handed out as keys.
//
// The process's other indices are not keys: the program's own, the C
// runtime's, other libraries', and the library's own slot for its parkers
// (parker.cpp), which it takes from the kernel directly. Freeing one of
// those through kiv_key_delete would pull a slot from under its owner (and
// the kernel clears its value in every thread), so tls_free frees only an
// index this file has handed out and not yet taken back, as the POSIX
// backend's bitmap does; anything else, a key deleted twice included, is
// refused. The record is a bitmap of atomic words, so that a key deleted
// twice at the same time is freed once.
#include <windows.h>

#include "common/fault.h"
#include "platform/platform.h"

namespace kiv::platform {
namespace {

// Forwards to the kernel's TLS calls; tls_alloc returns TlsAlloc's result unconverted, so both
// failure values must be equal.
static_assert(TLS_OUT_OF_INDEXES == tls_out_of_indexes);

// Windows has 64 indices and 1024 more on demand, 1088 in all.
constexpr std::uint32_t capacity = 1088;
constexpr std::uint32_t bits_per_word = 32;
static_assert(capacity % bits_per_word == 0);

volatile LONG made[capacity / bits_per_word];

LONG bit_of(std::uint32_t index)
{
    return static_cast<LONG>(1UL << (index % bits_per_word));
}

} // namespace

std::uint32_t tls_alloc()
{
    if (fault_inject(fault_site::tls_index))
        return tls_out_of_indexes;
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES)
        return tls_out_of_indexes;
    if (index >= capacity) { // more than Windows has: not one to record
        TlsFree(index);
        return tls_out_of_indexes;
    }
    InterlockedOr(&made[index / bits_per_word], bit_of(index));
    return index;
}

bool tls_free(std::uint32_t index)
{
    if (index >= capacity)
        return false;
    LONG bit = bit_of(index);
    LONG before = InterlockedAnd(&made[index / bits_per_word], ~bit);
    if ((before & bit) == 0)
        return false;
    return TlsFree(index) != 0;
}

void *tls_get(std::uint32_t index)
{
    // Null can mean failure or a slot this thread never set; success also resets the thread's last
    // error.
    return TlsGetValue(index);
}

bool tls_set(std::uint32_t index, void *value)
{
    return TlsSetValue(index, value) != 0;
}

} // namespace kiv::platform
