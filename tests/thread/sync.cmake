# Mutexes and condition variables: the contract as callers see it, a stress
# program, and white-box tests of the platform layer's event.
kiv_add_test(sync SOURCES sync_mutex_test.cpp sync_cond_test.cpp)
kiv_add_test(sync_stress SOURCES sync_stress_test.cpp)
kiv_add_test(sync_platform SOURCES sync_platform_test.cpp INTERNAL)
