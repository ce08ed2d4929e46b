// Private to the Win32 backend: what its files share.
#ifndef KIV_PLATFORM_WIN32_BACKEND_H
#define KIV_PLATFORM_WIN32_BACKEND_H

#include <windows.h>

namespace kiv::platform::win32 {

// The DLL's own module: set by DllMain at the load; null in the static test
// library, which is no DLL and gets no notifications.
extern HMODULE this_module;

// Takes the slot of the parker events at the load, before any key can.
void parker_load();
// Closes the calling thread's parker event, if it has one; on each thread
// end while the library is loaded.
void parker_thread_end();
// At unload: the unloading thread's event and the slot of all of them. The
// events of threads still running are left to the system.
void parker_unload();

} // namespace kiv::platform::win32

#endif
