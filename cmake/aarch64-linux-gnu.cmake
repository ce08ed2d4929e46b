# Linux on 64-bit ARM (see linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KIV_CROSS_PREFIX aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
