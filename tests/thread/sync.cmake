# Mutexes and condition variables: the contract as callers see it, a stress
# program, white-box tests of the platform layer's parker, and a mutex held
# across the process's first thread start.
kiv_add_test(sync SOURCES sync_mutex_test.cpp sync_cond_test.cpp sync_cond_destroy_test.cpp)
kiv_add_test(sync_stress SOURCES sync_stress_test.cpp)
kiv_add_test(sync_platform SOURCES sync_platform_test.cpp INTERNAL)

# A mutex held across the process's first thread start: a program of its
# own, since only a new process starts with one thread.
add_executable(kiv_sync_first_thread sync_first_thread.cpp)
target_compile_options(kiv_sync_first_thread PRIVATE ${KIV_WARNINGS})
target_link_libraries(kiv_sync_first_thread PRIVATE kiv kiv_test_support)
add_test(NAME ${KIV_TEST_PREFIX}sync_first_thread COMMAND kiv_sync_first_thread)
set_tests_properties(${KIV_TEST_PREFIX}sync_first_thread PROPERTIES TIMEOUT 300
    ENVIRONMENT "${KIV_TEST_ENVIRONMENT}")
