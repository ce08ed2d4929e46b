# The Windows leg: the same sources cross-compiled to the 32-bit DLL with
# MinGW-w64, as a nested build whose tests (run under Wine) join this
# build's ctest run with the prefix "win32.".
#
# KIV_WINDOWS_LEG=AUTO builds the leg when the cross compilers and Wine are
# present and otherwise adds a test that reports the leg as skipped, saying
# why. Under CI (the CI environment variable set) AUTO means ON: a machine
# that cannot run the leg fails instead of passing with half the tests.

include(ExternalProject)

set(kiv_leg ${KIV_WINDOWS_LEG})
if(kiv_leg STREQUAL "AUTO" AND "$ENV{CI}" MATCHES "^(1|true|TRUE|yes|on|ON)$")
    set(kiv_leg ON)
endif()

set(kiv_leg_missing "")
if(NOT kiv_leg STREQUAL "OFF")
    find_program(KIV_MINGW_CXX NAMES i686-w64-mingw32-g++-posix)
    find_program(KIV_WINE NAMES wine)
    if(NOT KIV_MINGW_CXX)
        string(APPEND kiv_leg_missing " i686-w64-mingw32-g++-posix (package g++-mingw-w64-i686)")
    endif()
    if(NOT KIV_WINE)
        string(APPEND kiv_leg_missing " wine (packages wine and wine32)")
    endif()
endif()

if(kiv_leg STREQUAL "OFF")
    return()
elseif(kiv_leg_missing AND kiv_leg STREQUAL "ON")
    message(FATAL_ERROR "The Windows leg is required but this machine lacks:${kiv_leg_missing}")
elseif(kiv_leg_missing)
    message(WARNING "Windows leg skipped; missing:${kiv_leg_missing}")
    add_test(NAME win32.skipped COMMAND ${CMAKE_COMMAND} -E echo
        "SKIPPED: the Windows leg was not built; missing:${kiv_leg_missing}")
    set_tests_properties(win32.skipped PROPERTIES
        SKIP_REGULAR_EXPRESSION "SKIPPED")
    return()
endif()

set(kiv_win32_dir ${CMAKE_BINARY_DIR}/win32)
ExternalProject_Add(kiv_win32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${kiv_win32_dir}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DKIV_WINDOWS_LEG=OFF
        -DKIV_TEST_PREFIX=win32.
        -DKIV_TESTS=ON
        -DKIV_EXAMPLES=${KIV_EXAMPLES}
        -DKIV_CHECKED=${KIV_CHECKED}
        -DKIV_WERROR=${KIV_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)

# ctest reads the nested build's own test file as a subdirectory of ours.
file(WRITE ${CMAKE_BINARY_DIR}/win32_tests.cmake "subdirs(\"${kiv_win32_dir}\")\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
    TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/win32_tests.cmake)
