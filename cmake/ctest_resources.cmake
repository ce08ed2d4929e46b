# How many tests ctest runs at once: as many as this machine has CPUs for
# the process (its affinity counts: a build pinned to 2 CPUs runs 2), found
# anew at each configure. The test preset points ctest at the resource file
# written here, and every test takes one of its slots (kiv_tests_take_a_cpu
# below); the legs' builds, configured from this tree, do the same for their
# own tests. The preset's job count is only a ceiling above any machine's
# CPUs.

set(kiv_cpus 0)
execute_process(COMMAND nproc OUTPUT_VARIABLE kiv_cpus RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT kiv_cpus MATCHES "^[1-9][0-9]*$")
    cmake_host_system_information(RESULT kiv_cpus QUERY NUMBER_OF_LOGICAL_CORES)
endif()
if(NOT kiv_cpus MATCHES "^[1-9][0-9]*$")
    set(kiv_cpus 2)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/ctest-resources.json
    "{\"version\": {\"major\": 1, \"minor\": 0},\n"
    " \"local\": [{\"cpus\": [{\"id\": \"0\", \"slots\": ${kiv_cpus}}]}]}\n")

# Every test of the calling directory takes a CPU slot, from the end of that
# directory's processing on: a directory that declares tests calls this
# once, anywhere in it (kiv_add_test does).
function(kiv_tests_take_a_cpu)
    get_property(deferred DIRECTORY PROPERTY kiv_cpu_slots_deferred)
    if(NOT deferred)
        set_property(DIRECTORY PROPERTY kiv_cpu_slots_deferred ON)
        cmake_language(DEFER CALL kiv_tests_take_a_cpu_now)
    endif()
endfunction()

function(kiv_tests_take_a_cpu_now)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(tests)
        set_tests_properties(${tests} PROPERTIES RESOURCE_GROUPS "cpus:1")
    endif()
endfunction()
