// Threads on Windows: the C runtime's thread starter, the kernel's handles
// and ids.
//
// A thread that the DLL started holds a reference to the DLL from its first
// instruction, before it runs its function, until its last, which is
// FreeLibraryAndExitThread: so FreeLibrary cannot unmap the code under a
// thread still on its way out (after its function, its record's release,
// its own handle's close). The DLL then unloads, unload work included, once
// the last such thread has left. The reference is taken by the thread and
// not by its creator: taking one takes the loader's lock, which the loader
// holds while it delivers a thread's end to DllMain, whose pass then waits
// for the library lock, and the creator holds that lock across the start.
// (So an unload before the new thread has even begun its function is the
// caller's fault, as an unload during the function is.) Such a thread
// makes its own end pass while it still holds the reference, since the
// loader's thread-end notification comes only after the reference has gone
// back and may find the DLL unloaded. The static test library has no
// module to hold, and its threads just return.
#include <windows.h>

#include <process.h>

#include <type_traits>

#include "common/fault.h"
#include "common/memory.h"
#include "platform/platform.h"
#include "platform/win32/backend.h"

namespace kiv::platform {

static_assert(std::is_same_v<unsigned, std::uint32_t>);

namespace win32 {

HMODULE this_module = nullptr;

namespace {

struct start {
    thread_entry entry;
    void *arg;
};

HMODULE module_reference();

unsigned KIV_THREAD_CALL thread_run(void *arg)
{
    HMODULE module = module_reference();
    start s = *static_cast<start *>(arg);
    mem_free(arg);
    unsigned code = s.entry(s.arg);
    if (module != nullptr) {
        // The thread's end, delivered while its reference still holds the
        // DLL: FreeLibraryAndExitThread gives the reference back before the
        // loader's thread-end notification, by which time another thread's
        // FreeLibrary may have unloaded the DLL and the pass be lost.
        if (thread_end_can_mark()) {
            kiv::module_notification(reason_thread_detach);
            thread_end_mark();
        }
        FreeLibraryAndExitThread(module, code);
    }
    return code;
}

// A new reference to the DLL, or null in the static test library (or if the
// loader refused, in which case the thread runs without one).
HMODULE module_reference()
{
    HMODULE module = nullptr;
    if (this_module == nullptr ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&thread_run), &module))
        return nullptr;
    return module;
}

} // namespace
} // namespace win32

thread_handle thread_start(thread_entry entry, void *arg, std::uint32_t *id)
{
    if (fault_inject(fault_site::thread_start))
        return nullptr;
    auto *s = static_cast<win32::start *>(mem_malloc(sizeof(win32::start)));
    if (s == nullptr)
        return nullptr;
    *s = win32::start{entry, arg};
    // The runtime sets up its per-thread data around the entry; the thread
    // runs at once, and *id is written before the call returns.
    auto handle = reinterpret_cast<thread_handle>(_beginthreadex(nullptr, 0, win32::thread_run, s, 0, id));
    if (handle == nullptr)
        mem_free(s);
    return handle;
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

} // namespace kiv::platform
