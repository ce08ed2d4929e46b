# The legs: nested builds of this same tree, each with another toolchain or
# other flags, whose tests join this build's ctest run under a prefix of
# their own. Each is an ExternalProject; ctest reads its test file as a
# subdirectory of ours, so one `ctest` runs every leg.
#
#   win32.  the 32-bit Windows DLL cross-compiled with MinGW-w64, tests under
#           Wine                                         (KIV_WINDOWS_LEG)
#   asan.   the native suite under AddressSanitizer, LeakSanitizer and
#           UndefinedBehaviorSanitizer, as the checked build (KIV_CHECKED):
#           every changing call runs the container's invariant checker
#                                                        (KIV_SANITIZER_LEGS)
#   tsan.   the native suite under ThreadSanitizer        (KIV_SANITIZER_LEGS)
#   fuzz.   the libFuzzer targets built with Clang against the checked
#           library, each run for a bounded time          (KIV_FUZZ_LEG)
#
# The sanitizer legs leave out the examples. Each switch is AUTO, ON or OFF.
# AUTO builds the leg when this machine can, and otherwise adds a test that
# reports the leg as skipped, saying why. Under CI (the CI environment
# variable set) AUTO means ON: a machine that cannot run a leg fails instead
# of passing with part of the tests.

include(ExternalProject)

set(KIV_SANITIZER_LEGS "AUTO" CACHE STRING
    "Also build and run the native tests under ASan+UBSan (checked) and TSan: AUTO, ON or OFF")
set(KIV_FUZZ_LEG "AUTO" CACHE STRING
    "Also build the libFuzzer targets with Clang and run each for a bounded time: AUTO, ON or OFF")

set(kiv_on_ci FALSE)
if("$ENV{CI}" MATCHES "^(1|true|TRUE|yes|on|ON)$")
    set(kiv_on_ci TRUE)
endif()

# kiv_leg(<name> SWITCH <value> MISSING <what this machine lacks, or empty>
#         CMAKE_ARGS <args...>)
# Declares the leg <name>, whose tests are prefixed "<name>.", or the test
# <name>.skipped when the machine lacks something and the switch allows it.
# A leg is given only the switches its build reads (a native build with
# tests reads those of the legs, any native build the reference's), so that
# its configure warns of none.
function(kiv_leg name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SWITCH;MISSING" "CMAKE_ARGS")
    set(mode ${arg_SWITCH})
    if(mode STREQUAL "AUTO" AND kiv_on_ci)
        set(mode ON)
    endif()
    if(mode STREQUAL "OFF")
        return()
    elseif(arg_MISSING AND mode STREQUAL "ON")
        message(FATAL_ERROR "The ${name} leg is required but this machine lacks:${arg_MISSING}")
    elseif(arg_MISSING)
        message(WARNING "${name} leg skipped; missing:${arg_MISSING}")
        add_test(NAME ${name}.skipped COMMAND ${CMAKE_COMMAND} -E echo
            "SKIPPED: the ${name} leg was not built; missing:${arg_MISSING}")
        set_tests_properties(${name}.skipped PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED")
        return()
    endif()

    set(dir ${CMAKE_BINARY_DIR}/${name})
    ExternalProject_Add(kiv_${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${dir}
        CMAKE_ARGS
            -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
            -DKIV_TEST_PREFIX=${name}.
            -DKIV_WINDOWS_LEG=OFF
            -DKIV_WERROR=${KIV_WERROR}
            ${arg_CMAKE_ARGS}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_CONFIGURE ON
        USES_TERMINAL_BUILD ON)

    file(WRITE ${CMAKE_BINARY_DIR}/${name}_tests.cmake "subdirs(\"${dir}\")\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
        TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/${name}_tests.cmake)
endfunction()

# ---- win32. ------------------------------------------------------------------
# The -posix MinGW compilers are needed by GoogleTest (std::thread).
set(missing "")
if(NOT KIV_WINDOWS_LEG STREQUAL "OFF")
    find_program(KIV_MINGW_CXX NAMES i686-w64-mingw32-g++-posix)
    find_program(KIV_WINE NAMES wine)
    if(NOT KIV_MINGW_CXX)
        string(APPEND missing " i686-w64-mingw32-g++-posix (package g++-mingw-w64-i686)")
    endif()
    if(NOT KIV_WINE)
        string(APPEND missing " wine (packages wine and wine32)")
    endif()
endif()
kiv_leg(win32 SWITCH ${KIV_WINDOWS_LEG} MISSING "${missing}"
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
        -DKIV_TESTS=ON
        -DKIV_EXAMPLES=${KIV_EXAMPLES}
        -DKIV_CHECKED=${KIV_CHECKED})

# ---- asan. and tsan. ---------------------------------------------------------
# Built with GCC, whose sanitizer runtimes are shared libraries that the test
# programs and libkiv.so then share (kiv is linked with -fsanitize too, see
# sanitizers.cmake).
foreach(leg asan tsan)
    if(leg STREQUAL "asan")
        set(sanitize address,undefined)
        set(checked ON)
        set(packages "libasan8 libubsan1")
    else()
        set(sanitize thread)
        set(checked ${KIV_CHECKED})
        set(packages "libtsan2")
    endif()
    set(missing "")
    if(NOT KIV_SANITIZER_LEGS STREQUAL "OFF")
        find_program(KIV_GCC NAMES gcc)
        find_program(KIV_GXX NAMES g++)
        if(NOT KIV_GCC OR NOT KIV_GXX)
            set(missing " gcc and g++ (packages gcc and g++)")
        else()
            set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/kiv_${leg}_probe)
            file(WRITE ${probe}.cpp "#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n")
            execute_process(COMMAND ${KIV_GXX} -fsanitize=${sanitize} -pthread ${probe}.cpp -o ${probe}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
            if(NOT rc EQUAL 0)
                set(missing " the GCC runtime of -fsanitize=${sanitize} (packages ${packages})")
            endif()
        endif()
    endif()
    kiv_leg(${leg} SWITCH ${KIV_SANITIZER_LEGS} MISSING "${missing}"
        CMAKE_ARGS
            -DCMAKE_C_COMPILER=${KIV_GCC}
            -DCMAKE_CXX_COMPILER=${KIV_GXX}
            -DKIV_SANITIZE=${sanitize}
            -DKIV_SANITIZER_LEGS=OFF
            -DKIV_FUZZ_LEG=OFF
            -DKIV_REFERENCE=OFF
            -DKIV_TESTS=ON
            -DKIV_EXAMPLES=OFF
            -DKIV_CHECKED=${checked})
endforeach()

# ---- fuzz. -------------------------------------------------------------------
set(missing "")
if(NOT KIV_FUZZ_LEG STREQUAL "OFF")
    find_program(KIV_CLANG NAMES clang clang-14)
    find_program(KIV_CLANGXX NAMES clang++ clang++-14)
    if(NOT KIV_CLANG OR NOT KIV_CLANGXX)
        set(missing " clang and clang++ (package clang)")
    else()
        set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/kiv_fuzz_probe)
        file(WRITE ${probe}.cpp "#include <cstddef>\n#include <cstdint>\n"
            "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }\n")
        execute_process(COMMAND ${KIV_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
            RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(NOT rc EQUAL 0)
            set(missing " Clang's libFuzzer and sanitizer runtimes (package libclang-rt-dev)")
        endif()
    endif()
endif()
kiv_leg(fuzz SWITCH ${KIV_FUZZ_LEG} MISSING "${missing}"
    CMAKE_ARGS
        -DCMAKE_C_COMPILER=${KIV_CLANG}
        -DCMAKE_CXX_COMPILER=${KIV_CLANGXX}
        -DKIV_SANITIZE=address,undefined
        -DKIV_FUZZ=ON
        -DKIV_REFERENCE=OFF
        -DKIV_TESTS=OFF
        -DKIV_EXAMPLES=OFF
        -DKIV_CHECKED=ON)
