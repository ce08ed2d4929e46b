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
// A thread that made its own end pass marks itself, so that the loader's
// thread-end notification, if the DLL is still there for it, makes none.
// thread_end_can_mark, before the pass: whether the mark can be stored (the
// slot exists, with the thread's storage for it); if not, the loader's
// notification makes the pass. thread_end_mark, after it: closes the
// thread's event, as parker_thread_end, and stores the mark.
bool thread_end_can_mark();
void thread_end_mark();
bool thread_end_marked();
// At unload: the unloading thread's event and the slot of all of them. The
// events of threads still running are left to the system.
void parker_unload();

} // namespace kiv::platform::win32

#endif
