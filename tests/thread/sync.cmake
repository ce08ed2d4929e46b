# Mutexes and condition variables: the contract as callers see it.
kiv_add_test(sync SOURCES sync_mutex_test.cpp sync_cond_test.cpp TIMEOUT 300)
