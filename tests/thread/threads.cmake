# Threads, once, thread-local keys and the module's life.
#
#   threads           through the shared library, as an application uses it
#   threads_internal  white-box: record references, registries and injected
#                     failures (on Windows the static library has no DllMain;
#                     the program delivers the load itself and nothing in it
#                     relies on thread ends)
#   threads_unload    loads and unloads the library at run time
#   threads_first_wait  a thread's first wait once keys have taken every
#                     thread-local index
#   threads_exit      returns from main under running library threads, again
#                     and again (threads_exit_early: with the library in use
#                     before main)

kiv_add_test(threads SOURCES threads_test.cpp threads_keys_test.cpp threads_stress_test.cpp)
kiv_add_test(threads_internal INTERNAL SOURCES threads_internal_test.cpp)

# A thread's first wait after the keys have taken every index: a program of
# its own, since only a new process has made no wait yet.
add_executable(kiv_threads_first_wait threads_first_wait.cpp)
target_compile_options(kiv_threads_first_wait PRIVATE ${KIV_WARNINGS})
target_link_libraries(kiv_threads_first_wait PRIVATE kiv kiv_test_support)
add_test(NAME ${KIV_TEST_PREFIX}threads_first_wait COMMAND kiv_threads_first_wait)
set_tests_properties(${KIV_TEST_PREFIX}threads_first_wait PROPERTIES TIMEOUT 300
    ENVIRONMENT "${KIV_TEST_ENVIRONMENT}")

# The unload helper must not link the library, or unloading would only drop
# a reference.
add_executable(kiv_threads_unload threads_unload.cpp)
target_compile_options(kiv_threads_unload PRIVATE ${KIV_WARNINGS})
target_include_directories(kiv_threads_unload PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(kiv_threads_unload PRIVATE kiv_test_support)
add_dependencies(kiv_threads_unload kiv)
add_test(NAME ${KIV_TEST_PREFIX}threads_unload COMMAND kiv_threads_unload $<TARGET_FILE:kiv>)
# The unload while a thread is still leaving the library, each run in a new
# process with a fresh library: natively a fault here crashes most runs.
set(unload_runs 20)
if(WIN32)
    set(unload_runs 5)
endif()
set(unload_tests ${KIV_TEST_PREFIX}threads_unload)
# The unload while eight library threads return, again and again in one
# process: natively each round is quick, under Wine a load costs more.
set(ending_rounds 100)
if(WIN32)
    set(ending_rounds 50)
endif()
add_test(NAME ${KIV_TEST_PREFIX}threads_unload_threads_ending
    COMMAND kiv_threads_unload $<TARGET_FILE:kiv> ending ${ending_rounds})
list(APPEND unload_tests ${KIV_TEST_PREFIX}threads_unload_threads_ending)
foreach(thread library program)
    set(test ${KIV_TEST_PREFIX}threads_unload_${thread}_leaving)
    add_test(NAME ${test}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kiv_threads_unload>
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DARGS=$<TARGET_FILE:kiv>
            -DARGS2=${thread} -DTIMES=${unload_runs}
            -P ${PROJECT_SOURCE_DIR}/tests/reliability/repeat.cmake)
    list(APPEND unload_tests ${test})
endforeach()

# kiv_exit_test(<test> <program> <runs>): the program's repeat mode, in which
# it starts itself again and again. A program built for another Linux
# machine cannot start itself under qemu-user, which would have to start the
# child too: there repeat.cmake starts each child through the emulator.
function(kiv_exit_test test program runs)
    if(CMAKE_CROSSCOMPILING AND NOT WIN32)
        add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DARGS=child;@RUN@" -DTIMES=${runs}
            -P ${PROJECT_SOURCE_DIR}/tests/reliability/repeat.cmake)
    else()
        add_test(NAME ${test} COMMAND ${program} repeat ${runs})
    endif()
endfunction()

# 200 runs meet a fault of the exit path in most sittings. Under
# ThreadSanitizer each run is a slow start of an instrumented process, and
# the detector sees a race without waiting for the unlucky moment: 50 runs
# there, as on the emulated legs.
set(exit_runs 200)
if(KIV_TEST_LENGTH STREQUAL "short" OR KIV_SANITIZE MATCHES "thread")
    set(exit_runs 50)
endif()
add_executable(kiv_threads_exit threads_exit.cpp)
target_compile_options(kiv_threads_exit PRIVATE ${KIV_WARNINGS})
target_link_libraries(kiv_threads_exit PRIVATE kiv kiv_test_support)
set(exit_tests ${KIV_TEST_PREFIX}threads_exit)
# Each run is a new process, given a minute before it counts as hung; the
# test's own limit only bounds the whole, which a busy machine stretches
# (50 runs under ThreadSanitizer take a minute on an idle machine).
if(WIN32)
    add_test(NAME ${KIV_TEST_PREFIX}threads_exit COMMAND kiv_threads_exit repeat 5)
else()
    kiv_exit_test(${KIV_TEST_PREFIX}threads_exit kiv_threads_exit ${exit_runs})
    # The same with the library in use before main: the unload then runs at
    # exit, under threads that may still be running.
    add_library(kiv_threads_exit_early SHARED threads_exit_early.cpp)
    target_compile_options(kiv_threads_exit_early PRIVATE ${KIV_WARNINGS})
    target_link_libraries(kiv_threads_exit_early PRIVATE kiv)
    add_executable(kiv_threads_exit_early_use threads_exit.cpp)
    target_compile_options(kiv_threads_exit_early_use PRIVATE ${KIV_WARNINGS})
    target_link_libraries(kiv_threads_exit_early_use PRIVATE kiv_threads_exit_early kiv kiv_test_support)
    target_link_options(kiv_threads_exit_early_use PRIVATE -Wl,--no-as-needed)
    kiv_exit_test(${KIV_TEST_PREFIX}threads_exit_early kiv_threads_exit_early_use ${exit_runs})
    list(APPEND exit_tests ${KIV_TEST_PREFIX}threads_exit_early)
endif()

set_tests_properties(${unload_tests} PROPERTIES TIMEOUT 300 ENVIRONMENT "${KIV_TEST_ENVIRONMENT}")
set_tests_properties(${exit_tests} PROPERTIES TIMEOUT 2400 ENVIRONMENT "${KIV_TEST_ENVIRONMENT}")
