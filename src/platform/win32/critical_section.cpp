// Critical sections on Windows: the kernel's own.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace kiv::platform {
namespace {

// Builds the kernel's CRITICAL_SECTION inside the caller's opaque bytes, which these asserts prove
// big and aligned enough; cs_init must come first, since the other calls just cast those bytes
// back.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(critical_section));
static_assert(alignof(CRITICAL_SECTION) <= alignof(critical_section));

CRITICAL_SECTION *native(critical_section *cs)
{
    return reinterpret_cast<CRITICAL_SECTION *>(cs->opaque);
}

} // namespace

void cs_init(critical_section *cs)
{
    InitializeCriticalSection(new (cs->opaque) CRITICAL_SECTION);
}

void cs_delete(critical_section *cs)
{
    DeleteCriticalSection(native(cs));
}

std::int32_t cs_enter(critical_section *cs)
{
    // The owning thread may enter again without blocking, and then owes one cs_leave for each
    // entry.
    EnterCriticalSection(native(cs));
    return 0;
}

// A critical section keeps its sleepers itself: there is no mark to set.
std::int32_t cs_enter_contended(critical_section *cs)
{
    return cs_enter(cs);
}

bool cs_try_enter(critical_section *cs)
{
    return TryEnterCriticalSection(native(cs)) != 0;
}

void cs_leave(critical_section *cs)
{
    LeaveCriticalSection(native(cs));
}

// The parkers here are events set one by one at their release: nothing is
// left to defer.
bool cs_defer(critical_section *, deferred_call, void *, std::uint32_t)
{
    return false;
}

} // namespace kiv::platform
