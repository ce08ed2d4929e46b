# The legs: nested builds of this same tree, each with another toolchain or
# other flags, whose tests join this build's ctest run under a prefix of
# their own. Each is an ExternalProject; ctest reads its test file as a
# subdirectory of ours, so one `ctest` runs every leg.
#
#   win32.  the 32-bit Windows DLL cross-compiled with MinGW-w64, tests under
#           Wine                                         (KIV_WINDOWS_LEG)
#   win64.  the 64-bit Windows DLL the same way, tests under 64-bit Wine
#                                                        (KIV_WINDOWS_LEG)
#   aarch64. Linux on 64-bit ARM, cross-compiled, tests under qemu-user
#                                                        (KIV_QEMU_LEGS)
#   s390x.  Linux on s390x, a 64-bit big-endian machine, the same way
#                                                        (KIV_QEMU_LEGS)
#   asan.   the native suite under AddressSanitizer, LeakSanitizer and
#           UndefinedBehaviorSanitizer, as the checked build (KIV_CHECKED):
#           every changing call runs the container's invariant checker
#                                                        (KIV_SANITIZER_LEGS)
#   tsan.   the native suite under ThreadSanitizer        (KIV_SANITIZER_LEGS)
#   fuzz.   the libFuzzer targets built with Clang against the checked
#           library, each run for a bounded time          (KIV_FUZZ_LEG)
#   portable.  on Linux, the native suite against the portable POSIX backend
#           (KIV_PLATFORM=portable), the one other POSIX systems build
#                                                        (KIV_PORTABLE_LEGS)
#   portable-tsan.  its threading tests under ThreadSanitizer (KIV_PORTABLE_LEGS
#           and KIV_SANITIZER_LEGS): the containers are the same code as in
#           tsan., which runs them
#
# The cross-compiled legs run the short tests (KIV_TEST_LENGTH). The sanitizer
# legs leave out the examples. Each switch is AUTO, ON or OFF.
# AUTO builds the leg when this machine can, and otherwise adds a test that
# reports the leg as skipped, saying why. Under CI (the CI environment
# variable set) AUTO means ON: a machine that cannot run a leg fails instead
# of passing with part of the tests.

include(ExternalProject)

set(KIV_SANITIZER_LEGS ${KIV_LEG_DEFAULT} CACHE STRING
    "Also build and run the native tests under ASan+UBSan (checked) and TSan: AUTO, ON or OFF")
set(KIV_FUZZ_LEG ${KIV_LEG_DEFAULT} CACHE STRING
    "Also build the libFuzzer targets with Clang and run each for a bounded time: AUTO, ON or OFF")
set(KIV_QEMU_LEGS ${KIV_LEG_DEFAULT} CACHE STRING
    "Also cross-build for Linux on aarch64 and s390x and run the tests under qemu-user: AUTO, ON or OFF")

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

# kiv_need_program(<variable> <names> <where from>) finds a program of the
# given names, or adds its first name and where it comes from to the list of
# what this machine lacks (the variable missing of the caller).
macro(kiv_need_program variable names from)
    find_program(${variable} NAMES ${names})
    if(NOT ${variable})
        set(kiv_names ${names})
        list(GET kiv_names 0 kiv_first_name)
        string(APPEND missing " ${kiv_first_name} (${from})")
    endif()
endmacro()

# ---- win32. and win64. -------------------------------------------------------
# The -posix MinGW compilers are needed by GoogleTest (std::thread). Debian's
# wine command runs 32-bit programs with wine32 and 64-bit ones with wine64.
foreach(leg win32 win64)
    if(leg STREQUAL "win32")
        set(triplet i686-w64-mingw32)
        set(packages "g++-mingw-w64-i686")
        set(wine_loader /usr/lib/wine/wine)
        set(wine_packages "wine and wine32")
    else()
        set(triplet x86_64-w64-mingw32)
        set(packages "g++-mingw-w64-x86-64")
        set(wine_loader /usr/lib/wine/wine64)
        set(wine_packages "wine and wine64")
    endif()
    set(missing "")
    if(NOT KIV_WINDOWS_LEG STREQUAL "OFF")
        kiv_need_program(KIV_${leg}_CXX ${triplet}-g++-posix "package ${packages}")
        kiv_need_program(KIV_WINE wine "packages ${wine_packages}")
        if(NOT EXISTS ${wine_loader})
            string(APPEND missing " ${wine_loader} (packages ${wine_packages})")
        endif()
    endif()
    kiv_leg(${leg} SWITCH ${KIV_WINDOWS_LEG} MISSING "${missing}"
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${triplet}.cmake
            -DKIV_TEST_LENGTH=short
            -DKIV_TESTS=ON
            -DKIV_EXAMPLES=${KIV_EXAMPLES}
            -DKIV_CHECKED=${KIV_CHECKED})
endforeach()

# ---- aarch64. and s390x. -----------------------------------------------------
# Debian's cross compilers bring the target's C library and loader below
# /usr/<triplet>, which qemu-run gives the programs as their root.
foreach(leg aarch64 s390x)
    set(missing "")
    if(NOT KIV_QEMU_LEGS STREQUAL "OFF")
        kiv_need_program(KIV_${leg}_CXX ${leg}-linux-gnu-g++ "package g++-${leg}-linux-gnu")
        kiv_need_program(KIV_${leg}_QEMU "qemu-${leg};qemu-${leg}-static" "package qemu-user")
    endif()
    kiv_leg(${leg} SWITCH ${KIV_QEMU_LEGS} MISSING "${missing}"
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${leg}-linux-gnu.cmake
            -DKIV_TEST_LENGTH=short
            -DKIV_TESTS=ON
            -DKIV_EXAMPLES=${KIV_EXAMPLES}
            -DKIV_CHECKED=${KIV_CHECKED})
endforeach()

# A native leg with tests reads the switches of the legs (and of the
# reference): all off, so that it nests no legs of its own.
set(kiv_nested_switches
    -DKIV_SANITIZER_LEGS=OFF
    -DKIV_FUZZ_LEG=OFF
    -DKIV_QEMU_LEGS=OFF
    -DKIV_PORTABLE_LEGS=OFF
    -DKIV_REFERENCE=OFF)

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
    set(kiv_${leg}_missing "${missing}")
    kiv_leg(${leg} SWITCH ${KIV_SANITIZER_LEGS} MISSING "${missing}"
        CMAKE_ARGS
            -DCMAKE_C_COMPILER=${KIV_GCC}
            -DCMAKE_CXX_COMPILER=${KIV_GXX}
            -DKIV_SANITIZE=${sanitize}
            ${kiv_nested_switches}
            -DKIV_TESTS=ON
            -DKIV_EXAMPLES=OFF
            -DKIV_CHECKED=${checked})
endforeach()

# ---- portable. and portable-tsan. ---------------------------------------------
# Where the futex backend is the native one, the portable backend gets legs
# of its own, so that what macOS and the BSDs build is tested here too.
set(KIV_PORTABLE_LEGS ${KIV_LEG_DEFAULT} CACHE STRING
    "On Linux, also build and run the tests against the portable POSIX backend, natively and under TSan: AUTO, ON or OFF")
if(KIV_PLATFORM STREQUAL "futex" AND NOT KIV_PORTABLE_LEGS STREQUAL "OFF")
    kiv_leg(portable SWITCH ${KIV_PORTABLE_LEGS} MISSING ""
        CMAKE_ARGS
            -DKIV_PLATFORM=portable
            ${kiv_nested_switches}
            -DKIV_TESTS=ON
            -DKIV_EXAMPLES=${KIV_EXAMPLES}
            -DKIV_CHECKED=${KIV_CHECKED})
    if(NOT KIV_SANITIZER_LEGS STREQUAL "OFF")
        kiv_leg(portable-tsan SWITCH ${KIV_PORTABLE_LEGS} MISSING "${kiv_tsan_missing}"
            CMAKE_ARGS
                -DCMAKE_C_COMPILER=${KIV_GCC}
                -DCMAKE_CXX_COMPILER=${KIV_GXX}
                -DKIV_PLATFORM=portable
                -DKIV_SANITIZE=thread
                ${kiv_nested_switches}
                -DKIV_TESTS=ON
                -DKIV_TEST_SCOPE=threading
                -DKIV_EXAMPLES=OFF
                -DKIV_CHECKED=${KIV_CHECKED})
    endif()
endif()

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
