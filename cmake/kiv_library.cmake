# The library is built twice from one list of sources:
#   kiv           the shared library callers load (libkiv.so, kiv.dll); it
#                 exports the kiv_ functions only and needs nothing at run
#                 time but the C library (Linux) or KERNEL32 and msvcrt
#                 (Windows);
#   kiv_testable  a static library for white-box tests, with the internal
#                 headers visible and test-only failure injection compiled
#                 in. It is never installed.
# Families add their sources to both with kiv_add_sources(), and their
# invariant checkers with kiv_add_check_sources(): those go into the test
# library always, into kiv only in the checked build (KIV_CHECKED), so the
# library callers load carries no checker and no message-and-abort path.

include(CheckCompilerFlag)
include(CheckLinkerFlag)

# MSVC-style compilers (clang-cl; cl itself) spell the options their own way.
if(MSVC)
    set(KIV_WARNINGS /W4)
    set(kiv_werror /WX)
    set(kiv_cxx_lean /EHs-c- /GR-)
else()
    set(KIV_WARNINGS -Wall -Wextra)
    set(kiv_werror -Werror)
    set(kiv_cxx_lean -fno-exceptions -fno-rtti)
endif()
if(KIV_WERROR)
    list(APPEND KIV_WARNINGS ${kiv_werror})
endif()
# kiv_supported_flags(<out> COMPILE|LINK <flags...>) keeps those of the
# flags that this build's C++ compiler, or its linker, accepts (each checked
# once): GNU ld's options mean nothing to macOS's linker or lld-link.
function(kiv_supported_flags out kind)
    set(kept "")
    foreach(flag IN LISTS ARGN)
        string(MAKE_C_IDENTIFIER "KIV_HAVE_${kind}${flag}" have)
        if(kind STREQUAL "COMPILE")
            check_compiler_flag(CXX ${flag} ${have})
        else()
            check_linker_flag(C ${flag} ${have})
        endif()
        if(${have})
            list(APPEND kept ${flag})
        endif()
    endforeach()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

# No exceptions and no RTTI in the library's C++.
kiv_supported_flags(KIV_CXX_LEAN COMPILE ${kiv_cxx_lean})
if(MSVC)
    # The standard library's headers without their exception machinery.
    list(APPEND KIV_CXX_LEAN -D_HAS_EXCEPTIONS=0)
endif()

function(kiv_setup_library target)
    target_include_directories(${target}
        PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${KIV_WARNINGS}
        $<$<COMPILE_LANGUAGE:CXX>:${KIV_CXX_LEAN}>)
    if(KIV_CHECKED)
        target_compile_definitions(${target} PRIVATE KIV_CHECKED)
    endif()
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
endfunction()

# Link-time optimisation for an archive that programs link into themselves:
# each object carries the compiler's intermediate code beside its machine
# code ("fat"). A program linked with LTO by the same compiler inlines the
# library's hot paths into its own code; any other link takes the machine
# code as if there were no LTO. A compiler that cannot emit both leaves the
# archive as it was.
function(kiv_enable_fat_lto target)
    include(CheckIPOSupported)
    include(CheckCXXCompilerFlag)
    check_ipo_supported(RESULT ipo LANGUAGES C CXX)
    check_cxx_compiler_flag(-ffat-lto-objects KIV_HAVE_FAT_LTO)
    if(NOT ipo OR NOT KIV_HAVE_FAT_LTO)
        message(STATUS "kiv: ${target} without LTO objects (no fat LTO objects with this compiler)")
        return()
    endif()
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
    target_compile_options(${target} PRIVATE -ffat-lto-objects)
endfunction()

add_library(kiv SHARED)
# kiv::kiv is the library the build chose (cmake/install.cmake).
add_library(kiv::kiv_shared ALIAS kiv)
kiv_setup_library(kiv)
target_compile_definitions(kiv PRIVATE KIV_BUILDING)
# Linked as C: the library uses no part of the C++ runtime, and a reference
# to one would fail the link here rather than add a run-time dependency.
set_target_properties(kiv PROPERTIES LINKER_LANGUAGE C)
if(WIN32)
    set_target_properties(kiv PROPERTIES PREFIX "" IMPORT_PREFIX "")
    # The version resource: what the DLL's properties show.
    enable_language(RC)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/kiv.rc.in ${CMAKE_BINARY_DIR}/kiv.rc @ONLY)
    target_sources(kiv PRIVATE ${CMAKE_BINARY_DIR}/kiv.rc)
    set(KIV_DEF_FILE ${CMAKE_BINARY_DIR}/lib/kiv.def)
    set(KIV_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/kiv.lib)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(kiv_machine i386:x86-64)
    else()
        set(kiv_machine i386)
    endif()
    if(MSVC)
        # The linker (lld-link, link) writes the import library itself,
        # lib/kiv.lib, in the short format. kiv.def, installed for other
        # tools, lists the header's functions; the DLL's exports come from
        # KIV_API, and abi.exports checks them against the header.
        file(READ ${PROJECT_SOURCE_DIR}/include/kiv.h kiv_header)
        string(REGEX MATCHALL "KIV_API[^;(]*KIV_CALL[ *]*kiv_[a-z0-9_]+\\(" kiv_exports "${kiv_header}")
        list(TRANSFORM kiv_exports REPLACE "^.*(kiv_[a-z0-9_]+)\\($" "    \\1")
        list(SORT kiv_exports)
        list(JOIN kiv_exports "\n" kiv_exports)
        file(WRITE ${KIV_DEF_FILE} "LIBRARY kiv.dll\nEXPORTS\n${kiv_exports}\n")
        set(KIV_MSVC_IMPORT_LIBRARY "")
        if(kiv_machine STREQUAL "i386")
            # As Visual Studio's 32-bit projects link: every object and
            # import library must declare its safe exception handlers.
            # link and lld-link both have it, since long before the
            # versions CMake knows.
            target_link_options(kiv PRIVATE /SAFESEH)
        endif()
    else()
        kiv_supported_flags(kiv_link_flags LINK -static-libgcc -Wl,--no-undefined)
        target_link_options(kiv PRIVATE ${kiv_link_flags})
        # MinGW's linker writes the DLL's exports to kiv.def and its own
        # import library, kiv.dll.a; kiv.lib, for Microsoft-style linkers, is
        # made from kiv.def. llvm-dlltool writes the short import format
        # that every such linker takes (lld-link under /SAFESEH too), with
        # members named after the DLL alone, so the file is the same from
        # any build folder. GNU dlltool, the fallback, writes the long
        # format, which a /SAFESEH link refuses.
        target_link_options(kiv PRIVATE -Wl,--output-def,${KIV_DEF_FILE})
        find_program(KIV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18
            llvm-dlltool-17 llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
        if(KIV_LLVM_DLLTOOL)
            set(kiv_dlltool ${KIV_LLVM_DLLTOOL})
        else()
            find_program(KIV_DLLTOOL NAMES dlltool REQUIRED)
            message(WARNING "kiv: no llvm-dlltool (package llvm): kiv.lib is made by "
                "${KIV_DLLTOOL} in the long import format, which lld-link /SAFESEH refuses")
            # Members named after the temporary prefix, not the build folder.
            set(kiv_dlltool ${KIV_DLLTOOL} -t kiv)
        endif()
        add_custom_command(TARGET kiv POST_BUILD
            COMMAND ${kiv_dlltool} -m ${kiv_machine} -d kiv.def -D kiv.dll -l kiv.lib
            WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lib
            BYPRODUCTS ${KIV_MSVC_IMPORT_LIBRARY}
            VERBATIM)
    endif()
else()
    set_target_properties(kiv PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # --no-undefined and -z now where the linker has them (GNU ld, gold,
    # lld; not macOS's, whose dylibs refuse undefined symbols anyway).
    # -Bsymbolic-functions: the library's own calls of its exports
    # (kiv_result, the table functions of the registries) bind inside it,
    # not through the PLT where another object could interpose them.
    kiv_supported_flags(kiv_link_flags LINK -static-libgcc -Wl,--no-undefined -Wl,-z,now
        -Wl,-Bsymbolic-functions)
    target_link_options(kiv PRIVATE ${kiv_link_flags})
    find_package(Threads REQUIRED)
    # The platform layer looks at its own module with dladdr and dlopen:
    # in the C library from glibc 2.34 on, in libdl before it.
    include(CheckCSourceCompiles)
    set(CMAKE_REQUIRED_QUIET ON)
    check_c_source_compiles("#include <dlfcn.h>
int main(void) { return dlopen(0, RTLD_LAZY) == 0; }" KIV_DLOPEN_IN_LIBC)
    unset(CMAKE_REQUIRED_QUIET)
    set(KIV_DL_LIBS "")
    if(NOT KIV_DLOPEN_IN_LIBC)
        set(KIV_DL_LIBS ${CMAKE_DL_LIBS})
    endif()
    target_link_libraries(kiv PRIVATE Threads::Threads ${KIV_DL_LIBS})
endif()

if(KIV_TESTS OR KIV_FUZZ)
    add_library(kiv_testable STATIC)
    kiv_setup_library(kiv_testable)
    target_compile_definitions(kiv_testable PUBLIC KIV_STATIC KIV_FAULT_INJECTION)
    target_include_directories(kiv_testable PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_sources(kiv_testable PRIVATE ${PROJECT_SOURCE_DIR}/src/common/fault.cpp)
    if(NOT WIN32)
        target_link_libraries(kiv_testable PUBLIC Threads::Threads ${KIV_DL_LIBS})
    endif()
endif()

function(kiv_add_sources)
    target_sources(kiv PRIVATE ${ARGN})
    if(TARGET kiv_testable)
        target_sources(kiv_testable PRIVATE ${ARGN})
    endif()
endfunction()

function(kiv_add_check_sources)
    if(KIV_CHECKED)
        target_sources(kiv PRIVATE ${ARGN})
    endif()
    if(TARGET kiv_testable)
        target_sources(kiv_testable PRIVATE ${ARGN})
    endif()
endfunction()
