# Threads, once, thread-local keys and the module's life.
#
#   threads           through the shared library, as an application uses it
#   threads_internal  white-box: record references, registries and injected
#                     failures (on Windows the static library has no DllMain;
#                     the program delivers the load itself and nothing in it
#                     relies on thread ends)
#   threads_unload    loads and unloads the library at run time

kiv_add_test(threads SOURCES threads_test.cpp threads_keys_test.cpp threads_stress_test.cpp
    TIMEOUT 300)
kiv_add_test(threads_internal INTERNAL SOURCES threads_internal_test.cpp TIMEOUT 300)

# The unload helper must not link the library, or unloading would only drop
# a reference.
add_executable(kiv_threads_unload threads_unload.cpp)
target_compile_options(kiv_threads_unload PRIVATE ${KIV_WARNINGS})
target_include_directories(kiv_threads_unload PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(kiv_threads_unload PRIVATE kiv_test_support)
add_dependencies(kiv_threads_unload kiv)
add_test(NAME ${KIV_TEST_PREFIX}threads_unload COMMAND kiv_threads_unload $<TARGET_FILE:kiv>)
set_tests_properties(${KIV_TEST_PREFIX}threads_unload
    PROPERTIES TIMEOUT 300 ENVIRONMENT "${KIV_TEST_ENVIRONMENT}")
