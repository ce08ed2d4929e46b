// Threads on Windows: the C runtime's thread starter, the kernel's handles
// and ids.
#include <windows.h>

#include <process.h>

#include <type_traits>

#include "common/fault.h"
#include "platform/platform.h"

namespace kiv::platform {

static_assert(std::is_same_v<unsigned, std::uint32_t>);

thread_handle thread_start(thread_entry entry, void *arg, std::uint32_t *id)
{
    if (fault_inject(fault_site::thread_start))
        return nullptr;
    // The runtime sets up its per-thread data around entry; the thread runs
    // at once, and *id is written before the call returns.
    return reinterpret_cast<thread_handle>(_beginthreadex(nullptr, 0, entry, arg, 0, id));
}

std::uint32_t thread_wait(thread_handle handle)
{
    return WaitForSingleObject(handle, INFINITE);
}

void thread_close(thread_handle handle)
{
    CloseHandle(handle);
}

std::uint32_t current_thread_id()
{
    return GetCurrentThreadId();
}

void yield()
{
    Sleep(0);
}

} // namespace kiv::platform
