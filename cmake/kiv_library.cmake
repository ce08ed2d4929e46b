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

set(KIV_WARNINGS -Wall -Wextra)
if(KIV_WERROR)
    list(APPEND KIV_WARNINGS -Werror)
endif()

function(kiv_setup_library target)
    target_include_directories(${target}
        PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${KIV_WARNINGS}
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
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
    target_link_options(kiv PRIVATE -static-libgcc -Wl,--no-undefined)
    # The linker writes the DLL's exports to kiv.def; an import library for
    # Microsoft's linker, kiv.lib, is made from it.
    set(KIV_DEF_FILE ${CMAKE_BINARY_DIR}/lib/kiv.def)
    set(KIV_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/kiv.lib)
    target_link_options(kiv PRIVATE -Wl,--output-def,${KIV_DEF_FILE})
    find_program(KIV_DLLTOOL NAMES dlltool REQUIRED)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(kiv_machine i386:x86-64)
    else()
        set(kiv_machine i386)
    endif()
    add_custom_command(TARGET kiv POST_BUILD
        COMMAND ${KIV_DLLTOOL} -m ${kiv_machine} -d ${KIV_DEF_FILE} -D kiv.dll
            -l ${KIV_MSVC_IMPORT_LIBRARY}
        BYPRODUCTS ${KIV_MSVC_IMPORT_LIBRARY}
        VERBATIM)
else()
    set_target_properties(kiv PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # -Bsymbolic-functions: the library's own calls of its exports (kiv_result,
    # the table functions of the registries) bind inside it, not through the
    # PLT where another object could interpose them.
    target_link_options(kiv PRIVATE -static-libgcc -Wl,--no-undefined -Wl,-z,now -Wl,-Bsymbolic-functions)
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
