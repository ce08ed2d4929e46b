# Linux on s390x, a 64-bit big-endian machine (see linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KIV_CROSS_PREFIX s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
