# The DLL, and programs, built as Microsoft's toolchain builds them, with
# clang-cl and lld-link, on a machine without Microsoft's headers and
# libraries: the C
# library's and Windows' headers are MinGW-w64's, the C++ headers (the
# header-only parts the library uses: <atomic>, <new>, <type_traits>, ...)
# those of MinGW-w64's GCC, the import libraries of KERNEL32.dll and
# msvcrt.dll MinGW-w64's. What this proves and what only a real MSVC would
# is in docs/install.md (Windows).
#
#   -DKIV_MSVC_TARGET=x86_64-pc-windows-msvc (the default) or
#    i686-pc-windows-msvc
set(CMAKE_SYSTEM_NAME Windows)
if(NOT KIV_MSVC_TARGET)
    set(KIV_MSVC_TARGET x86_64-pc-windows-msvc)
endif()
if(KIV_MSVC_TARGET MATCHES "^x86_64")
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
    set(KIV_MINGW_PREFIX x86_64-w64-mingw32)
else()
    set(CMAKE_SYSTEM_PROCESSOR X86)
    set(KIV_MINGW_PREFIX i686-w64-mingw32)
endif()
# Passed on to try_compile, which reads this file again.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_MSVC_TARGET)

set(kiv_llvm_versions 19 18 17 16 15 14)
foreach(tool clang-cl lld-link llvm-lib llvm-rc llvm-nm llvm-dlltool)
    set(names ${tool})
    foreach(version IN LISTS kiv_llvm_versions)
        list(APPEND names ${tool}-${version})
    endforeach()
    string(MAKE_C_IDENTIFIER "KIV_${tool}" variable)
    string(TOUPPER ${variable} variable)
    find_program(${variable} NAMES ${names} REQUIRED)
endforeach()
set(CMAKE_C_COMPILER ${KIV_CLANG_CL})
set(CMAKE_CXX_COMPILER ${KIV_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${KIV_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KIV_MSVC_TARGET})
set(CMAKE_LINKER ${KIV_LLD_LINK})
set(CMAKE_AR ${KIV_LLVM_LIB})
set(CMAKE_RC_COMPILER ${KIV_LLVM_RC})
find_program(KIV_OBJDUMP NAMES ${KIV_MINGW_PREFIX}-objdump)

set(kiv_mingw /usr/${KIV_MINGW_PREFIX})
file(GLOB kiv_gcc_cxx LIST_DIRECTORIES TRUE /usr/lib/gcc/${KIV_MINGW_PREFIX}/*/include/c++)
list(SORT kiv_gcc_cxx)
list(POP_BACK kiv_gcc_cxx kiv_gcc_cxx)
if(NOT kiv_gcc_cxx OR NOT EXISTS ${kiv_mingw}/include/windows.h)
    message(FATAL_ERROR "clang-cl.cmake needs MinGW-w64's headers and its GCC's C++ headers "
        "(packages mingw-w64-${KIV_MINGW_PREFIX}-dev and g++-mingw-w64)")
endif()
# The headers take their GNU forms (-fgnuc-version; MinGW's _mingw.h looks
# for __declspec as a macro, which in clang-cl it is not), msvcrt.dll's own
# stdio and no stack protector's cookie (it lives in Microsoft's runtime);
# the objects name no default library (/Zl).
set(kiv_flags "/Zl /GS- /clang:-fgnuc-version=12.0 -D__declspec=__declspec -D__STRICT_ANSI__"
    " -D__USE_MINGW_ANSI_STDIO=0 -D__MSVCRT_VERSION__=0x700")
string(JOIN "" kiv_flags ${kiv_flags})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
    # What MinGW's headers expect of a 32-bit x86 compiler (GCC's own).
    string(APPEND kiv_flags " -D_X86_=1")
endif()
set(CMAKE_C_FLAGS_INIT "${kiv_flags} -imsvc ${kiv_mingw}/include")
set(CMAKE_CXX_FLAGS_INIT
    "${kiv_flags} -imsvc ${kiv_gcc_cxx} -imsvc ${kiv_gcc_cxx}/${KIV_MINGW_PREFIX} -imsvc ${kiv_mingw}/include")
set(CMAKE_RC_FLAGS_INIT "")
# Microsoft's C runtime is not here: the DLL links the import libraries of
# KERNEL32.dll and msvcrt.dll, no default library, and DllMain as its entry
# point (the library's objects need no C runtime start-up: no constructors,
# no TLS). The import libraries are made in the short format from the names
# in MinGW-w64's: a 32-bit link under /SAFESEH (the library's, as Visual
# Studio's 32-bit projects link) refuses MinGW's own long format. CMake's
# checks, which build static libraries, need none.
set(kiv_implibs ${CMAKE_BINARY_DIR}/clang-cl-implibs)
set(kiv_implib_list "")
foreach(dll KERNEL32 msvcrt)
    string(TOLOWER ${dll} name)
    set(implib ${kiv_implibs}/${name}.lib)
    list(APPEND kiv_implib_list ${implib})
    if(EXISTS ${implib} OR CMAKE_IN_TRY_COMPILE)
        continue()
    endif()
    execute_process(COMMAND ${KIV_LLVM_NM} ${kiv_mingw}/lib/lib${name}.a
        OUTPUT_VARIABLE symbols ERROR_QUIET)
    string(REGEX MATCHALL "__imp_[^\n ]+" symbols "${symbols}")
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
        # The C names of 32-bit x86 start with an underscore.
        list(TRANSFORM symbols REPLACE "^__imp__" "")
        set(machine i386)
    else()
        list(TRANSFORM symbols REPLACE "^__imp_" "")
        set(machine i386:x86-64)
    endif()
    list(FILTER symbols INCLUDE REGEX "^[A-Za-z_][A-Za-z0-9_@]*$")
    list(REMOVE_DUPLICATES symbols)
    list(JOIN symbols "\n" symbols)
    file(WRITE ${kiv_implibs}/${name}.def "LIBRARY ${dll}.dll\nEXPORTS\n${symbols}\n")
    # -k: a stdcall name's @n is not part of the name in the DLL.
    execute_process(COMMAND ${KIV_LLVM_DLLTOOL} -m ${machine} -k -d ${kiv_implibs}/${name}.def
        -l ${implib} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "llvm-dlltool could not make ${implib}")
    endif()
endforeach()
list(JOIN kiv_implib_list " " kiv_implib_list)
set(CMAKE_C_STANDARD_LIBRARIES "${kiv_implib_list}"
    CACHE STRING "The libraries every program and DLL links")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}"
    CACHE STRING "The libraries every program and DLL links")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/NODEFAULTLIB /ENTRY:DllMain /MANIFEST:NO")
# A program brings its own start-up (tests/install/msvc/start.c does).
set(CMAKE_EXE_LINKER_FLAGS_INIT "/NODEFAULTLIB /MANIFEST:NO")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
    # The default of Visual Studio's 32-bit projects.
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " /SAFESEH")
endif()
# CMake's test programs would need Microsoft's C runtime: its checks build
# static libraries instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_CXX_COMPILER_WORKS ON)

set(CMAKE_FIND_ROOT_PATH ${kiv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
