# Cross-compiles the 32-bit Windows DLL and its tests with MinGW-w64; the
# tests run under Wine. The -posix compilers are needed by GoogleTest; the
# DLL itself links its compiler runtime statically (see kiv_library.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KIV_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KIV_MINGW_PREFIX}-gcc-posix ${KIV_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KIV_MINGW_PREFIX}-g++-posix ${KIV_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KIV_MINGW_PREFIX}-windres)
find_program(KIV_OBJDUMP NAMES ${KIV_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs carry their own C++ runtime so that under Wine they need
# nothing but kiv.dll beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Every test of this build runs under Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
