# What the two Windows toolchain files share: the DLL and its tests
# cross-compiled with MinGW-w64, the tests run under Wine. The including file
# sets CMAKE_SYSTEM_PROCESSOR and KIV_MINGW_PREFIX (the compilers' target
# triplet). The -posix compilers are needed by GoogleTest; the DLL itself
# links its compiler runtime statically (see kiv_library.cmake).
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${KIV_MINGW_PREFIX}-gcc-posix ${KIV_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KIV_MINGW_PREFIX}-g++-posix ${KIV_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KIV_MINGW_PREFIX}-windres)
find_program(KIV_OBJDUMP NAMES ${KIV_MINGW_PREFIX}-objdump)
find_program(KIV_DLLTOOL NAMES ${KIV_MINGW_PREFIX}-dlltool)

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
