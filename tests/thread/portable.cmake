# White-box tests of what only the portable POSIX backend has: the table its
# word waits sleep in, and thread ids from a counter. Built where that backend
# is (the portable. legs on Linux); the tests of the seam run against it too.
if(KIV_PLATFORM STREQUAL "portable")
    kiv_add_test(portable_platform SOURCES portable_platform_test.cpp INTERNAL TIMEOUT 300)
endif()
