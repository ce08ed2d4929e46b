# Checks that a library built with the portable POSIX backend calls nothing
# but POSIX.1-2008, the C library and the compiler's own ABI.
#   cmake -DLIBRARY=<file> -DTOOL=<nm> -P check_posix_imports.cmake
# The list is of what the library calls today: a new import fails here until
# it is shown to be POSIX (or C) and added.

set(allowed
    # C (errno is reached through __errno_location in glibc)
    abort calloc fflush fprintf free malloc memcmp memcpy memmove memset realloc stderr
    __errno_location
    # POSIX.1-2008
    clock_gettime dlopen sched_yield
    close fcntl pipe poll write
    pthread_cond_broadcast pthread_cond_destroy pthread_cond_init pthread_cond_signal
    pthread_cond_timedwait pthread_cond_wait
    pthread_condattr_destroy pthread_condattr_init pthread_condattr_setclock
    pthread_create pthread_detach pthread_join
    pthread_key_create pthread_key_delete pthread_setspecific
    pthread_mutex_destroy pthread_mutex_init pthread_mutex_lock pthread_mutex_unlock
    pthread_once
    # ThreadSanitizer's annotations, weak: null unless the program carries
    # the detector (src/common/annotate.h)
    __tsan_acquire __tsan_release __tsan_mutex_create __tsan_mutex_destroy
    __tsan_mutex_pre_lock __tsan_mutex_post_lock __tsan_mutex_pre_unlock
    __tsan_mutex_post_unlock
    # The compiler's ABI and start-up files
    __cxa_atexit __cxa_finalize __stack_chk_fail __gmon_start__
    _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable)

execute_process(COMMAND ${TOOL} -D --undefined-only ${LIBRARY}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
    # "                 U name@VERSION", or w for a weak one
    if(line MATCHES "^ *[Uw] ([^@ ]+)")
        list(APPEND found ${CMAKE_MATCH_1})
    endif()
endforeach()
message(STATUS "${LIBRARY} imports: ${found}")
set(other ${found})
list(REMOVE_ITEM other ${allowed})
if(other)
    message(FATAL_ERROR "imported beyond POSIX, C and the compiler's ABI: ${other}")
endif()
