# What the Linux cross toolchain files share: the library and its tests
# built with Debian's cross compilers, the tests run under qemu-user with the
# cross toolchain's own root (/usr/<triplet>) as the root of the programs'
# loader and libraries. The including file sets CMAKE_SYSTEM_PROCESSOR and
# KIV_CROSS_PREFIX (the target triplet).
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${KIV_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KIV_CROSS_PREFIX}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KIV_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-run takes the architecture from the name it is called by.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-run.${CMAKE_SYSTEM_PROCESSOR})
