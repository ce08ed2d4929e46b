// The module notifications on Windows: the loader calls the C runtime's
// start-up routine for shared libraries, which passes each notification on
// to DllMain (the load after its own initialisation, thread end and unload
// before its own teardown). The static test library is no DLL and has no
// such caller; its tests deliver the load themselves.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/backend.h"

static_assert(DLL_PROCESS_DETACH == kiv::platform::reason_process_detach);
static_assert(DLL_PROCESS_ATTACH == kiv::platform::reason_process_attach);
static_assert(DLL_THREAD_ATTACH == kiv::platform::reason_thread_attach);
static_assert(DLL_THREAD_DETACH == kiv::platform::reason_thread_detach);

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    int ok = kiv::module_notification(reason);
    // The parker events go after the thread-end pass, whose destructors may
    // still wait; at process exit (reserved set) they are left to the
    // system with everything else.
    if (reason == DLL_THREAD_DETACH)
        kiv::platform::win32::parker_thread_end();
    else if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        kiv::platform::win32::parker_unload();
    return ok;
}
