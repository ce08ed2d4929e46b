// Events on Windows: the kernel's own auto-reset events.
#include <windows.h>

#include "common/fault.h"
#include "platform/platform.h"

namespace kiv::platform {

// event_wait passes timeouts and results through untranslated, so these constants must equal the
// system's.
static_assert(wait_object_0 == WAIT_OBJECT_0 && wait_timeout == WAIT_TIMEOUT &&
              wait_infinite == INFINITE);

event event_create()
{
    if (fault_inject(fault_site::event))
        return nullptr;
    // FALSE, FALSE means auto-reset and initially unsignalled: a set releases one waiter, or stays
    // until one wait consumes it.
    return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void event_close(event e)
{
    CloseHandle(e);
}

void event_set(event e)
{
    SetEvent(e);
}

std::uint32_t event_wait(event e, std::uint32_t timeout)
{
    return WaitForSingleObject(e, timeout);
}

} // namespace kiv::platform
