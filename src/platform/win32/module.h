// Private to the Windows backend: the DLL's own module.
#ifndef KIV_PLATFORM_WIN32_MODULE_H
#define KIV_PLATFORM_WIN32_MODULE_H

#include <windows.h>

namespace kiv::platform::win32 {

// Set by DllMain at the load; null in the static test library, which is no
// DLL and gets no notifications.
extern HMODULE this_module;

} // namespace kiv::platform::win32

#endif
