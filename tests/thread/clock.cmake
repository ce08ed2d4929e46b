# Timed waits while the wall clock reads an hour off, ahead and behind: a
# shim preloaded into the test program (clock_shim.c) shifts every reading.
# Linux only, run natively and without a sanitizer, whose runtime must be
# the first library loaded. In a portable build, the backend's word wait is
# also tested compiled the way of systems without clock selection.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING AND NOT KIV_SANITIZE)
    add_library(kiv_clock_shim MODULE clock_shim.c)
    target_link_libraries(kiv_clock_shim PRIVATE ${CMAKE_DL_LIBS})

    add_executable(kiv_wall_clock_wait wall_clock_wait.cpp)
    target_compile_options(kiv_wall_clock_wait PRIVATE ${KIV_WARNINGS})
    target_link_libraries(kiv_wall_clock_wait PRIVATE kiv kiv_test_support)
    set(programs kiv_wall_clock_wait)

    if(KIV_PLATFORM STREQUAL "portable")
        set(word_wait ${PROJECT_SOURCE_DIR}/src/platform/portable/futex.cpp)
        add_executable(kiv_wall_clock_word_wait wall_clock_wait.cpp ${word_wait})
        target_compile_options(kiv_wall_clock_word_wait PRIVATE ${KIV_WARNINGS})
        target_compile_definitions(kiv_wall_clock_word_wait PRIVATE KIV_TEST_WORD_WAIT)
        target_include_directories(kiv_wall_clock_word_wait PRIVATE
            ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(kiv_wall_clock_word_wait PRIVATE kiv_test_support)
        set_source_files_properties(${word_wait} PROPERTIES
            COMPILE_DEFINITIONS "_POSIX_C_SOURCE=200809L;KIV_POSIX_ONLY;KIV_NO_CLOCK_SELECTION")
        list(APPEND programs kiv_wall_clock_word_wait)
    endif()

    foreach(program IN LISTS programs)
        string(REPLACE "kiv_" "" name ${program})
        foreach(shift ahead behind)
            set(seconds 3600)
            if(shift STREQUAL "behind")
                set(seconds -3600)
            endif()
            set(test ${KIV_TEST_PREFIX}${name}_${shift})
            add_test(NAME ${test} COMMAND ${program})
            set(environment ${KIV_TEST_ENVIRONMENT}
                LD_PRELOAD=$<TARGET_FILE:kiv_clock_shim> KIV_TEST_CLOCK_SHIFT=${seconds})
            set_tests_properties(${test} PROPERTIES TIMEOUT 60 ENVIRONMENT "${environment}")
        endforeach()
    endforeach()
endif()
