# Threads, once, thread-local keys and the module's life.
#
#   threads           through the shared library, as an application uses it
#   threads_internal  white-box: record references, registries and injected
#                     failures (on Windows the static library has no DllMain;
#                     the program delivers the load itself and nothing in it
#                     relies on thread ends)

kiv_add_test(threads SOURCES threads_test.cpp threads_keys_test.cpp threads_stress_test.cpp
    TIMEOUT 300)
kiv_add_test(threads_internal INTERNAL SOURCES threads_internal_test.cpp TIMEOUT 300)
