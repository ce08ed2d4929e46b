// The module notifications on Windows: the loader calls the C runtime's
// start-up routine for shared libraries, which passes each notification on
// to DllMain (the load after its own initialisation, thread end and unload
// before its own teardown). The static test library is no DLL and has no
// such caller; its tests deliver the load themselves.
//
// Process termination is no unload: by the time the loader says so
// (`reserved` non-null) the system has ended every other thread, perhaps in
// the middle of an update of a registry under the library lock, and the
// memory goes back with the process. Only FreeLibrary (`reserved` null) gets
// the unload work, and that comes only once every thread the library started
// has left its code: each holds a reference to the module (thread.cpp).
//
// A thread that the DLL started makes its own end pass before it lets go of
// its reference (thread.cpp): once it has, another thread's FreeLibrary may
// unload the DLL before the loader gets to this thread's end. Its end is
// then not delivered here a second time.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/backend.h"

static_assert(DLL_PROCESS_DETACH == kiv::platform::reason_process_detach);
static_assert(DLL_PROCESS_ATTACH == kiv::platform::reason_process_attach);
static_assert(DLL_THREAD_ATTACH == kiv::platform::reason_thread_attach);
static_assert(DLL_THREAD_DETACH == kiv::platform::reason_thread_detach);

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        kiv::platform::win32::this_module = module;
        kiv::platform::win32::parker_load();
    }
    // At process exit (reserved set) everything is left to the system.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        return TRUE;
    if (reason == DLL_THREAD_DETACH && kiv::platform::win32::thread_end_marked())
        return TRUE;
    int ok = kiv::module_notification(reason);
    // The parker events go after the thread-end pass, whose destructors may
    // still wait.
    if (reason == DLL_THREAD_DETACH)
        kiv::platform::win32::parker_thread_end();
    else if (reason == DLL_PROCESS_DETACH)
        kiv::platform::win32::parker_unload();
    return ok;
}
