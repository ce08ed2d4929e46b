# A toolchain of Microsoft's kind without Microsoft's files: clang-cl and
# lld-link, the C library's headers from MinGW-w64 (-imsvc) and, at link
# time, nothing by default (/NODEFAULTLIB): the consumer names its import
# libraries itself. Given on the command line:
#   KIV_MSVC_TARGET   i686-pc-windows-msvc or x86_64-pc-windows-msvc
#   KIV_CLANG_CL, KIV_LLD_LINK   the two programs
#   KIV_MINGW_INCLUDE  MinGW-w64's include directory for the target
set(CMAKE_SYSTEM_NAME Windows)
if(KIV_MSVC_TARGET MATCHES "^x86_64")
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
    set(CMAKE_SYSTEM_PROCESSOR X86)
endif()
set(CMAKE_C_COMPILER ${KIV_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${KIV_MSVC_TARGET})
set(CMAKE_LINKER ${KIV_LLD_LINK})
# There is no C runtime to link CMake's test program with.
set(CMAKE_C_COMPILER_WORKS ON)
# msvcrt.dll's own stdio (not MinGW's), no security cookie (it lives in
# Microsoft's runtime), no default library names in the objects.
set(CMAKE_C_FLAGS_INIT "/GS- /Zl -D__USE_MINGW_ANSI_STDIO=0 -D__MSVCRT_VERSION__=0x700 -imsvc ${KIV_MINGW_INCLUDE}")
# No manifest: it would need a manifest tool to embed it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "/NODEFAULTLIB /SUBSYSTEM:CONSOLE /MANIFEST:NO")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
    # The default of Visual Studio's 32-bit projects.
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " /SAFESEH")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
