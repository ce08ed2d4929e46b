# The 32-bit Windows DLL (see mingw-w64.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KIV_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
