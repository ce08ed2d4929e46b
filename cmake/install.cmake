# Installation: what `cmake --install` puts where (GNUInstallDirs), and
# how programs find it afterwards.
#
#   include/kiv.h                          the one public header, and
#   include/kiv.hpp                        its header-only C++ face
#   include/kiv_ready.h                    header-only ready-made callbacks
#   lib/libkiv.so.0.1.0, libkiv.so.0,      the shared library (Linux), with
#     libkiv.so                            its SONAME link and the dev link
#   bin/kiv.dll, lib/kiv.dll.a             the DLL and its import library
#   lib/libkiv.a                           the static library (not on
#                                          Windows)
#   lib/cmake/kiv/                         the CMake package: find_package(kiv)
#                                          gives kiv::kiv, the library the
#                                          install chose, and kiv::kiv_shared
#                                          and kiv::kiv_static, each where it
#                                          was installed
#   lib/pkgconfig/kiv.pc, kiv-static.pc    the pkg-config files
#   lib/kiv.def, lib/kiv.lib               the DLL's exports and an import
#                                          library made from them for
#                                          Microsoft's linker (Windows)
#   share/doc/kiv/LICENSE, or LICENSE      the licence (Linux, Windows)
#
# Which library: BUILD_SHARED_LIBS chooses, as for any library of a CMake
# build; left unset, kiv is the shared library at the top level and the
# static one below another project, which links kiv's code into its own
# program (with LTO when it asks). Windows has the DLL only. The other form
# can be added with KIV_STATIC_LIBRARY, and two builds, one of each, can be
# installed into one prefix: each writes its own targets file and pkg-config
# file, and the same kiv-config.cmake.
#
# Each file belongs to one of three components, as the packages split them
# (cmake/package.cmake): runtime, the shared library alone (Linux);
# development, everything else a program is built with; license, the
# licence file (which the Debian packages carry as their copyright file).
#
# The static library is built from the same sources as the shared one, with
# none of the test library's extras: no failure injection, no internal
# headers. Its users compile with KIV_STATIC defined (on Windows the header
# would otherwise declare the functions as DLL imports); kiv::kiv_static and
# kiv-static.pc carry the definition. Include this file after src/, once
# every source has been added.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(DEFINED BUILD_SHARED_LIBS)
    set(kiv_shared_default ${BUILD_SHARED_LIBS})
else()
    set(kiv_shared_default ${PROJECT_IS_TOP_LEVEL})
endif()
if(kiv_shared_default)
    set(KIV_SHARED ON)
else()
    set(KIV_SHARED OFF)
endif()
if(WIN32 AND NOT KIV_SHARED)
    # The threading layer learns of load, thread end and unload from the
    # loader's notifications to DllMain, which only a DLL receives.
    message(STATUS "kiv: Windows has the DLL only (the threading layer needs "
        "the loader's notifications to DllMain): kiv::kiv is kiv.dll")
    set(KIV_SHARED ON)
endif()
option(KIV_STATIC_LIBRARY "Also build and install the static library (libkiv.a) beside the shared one" OFF)
option(KIV_STATIC_LTO "Compile the static library's objects for link-time optimisation too (fat LTO objects)" ON)
if(KIV_STATIC_LIBRARY AND WIN32)
    message(FATAL_ERROR "KIV_STATIC_LIBRARY is not available for Windows: "
        "the threading layer needs the DLL's loader notifications")
endif()

# The shared library the tests, examples and benchmarks link is built when
# they are; else only when chosen.
set_target_properties(kiv PROPERTIES EXPORT_NAME kiv_shared)
if(NOT KIV_SHARED AND NOT KIV_TESTS AND NOT KIV_EXAMPLES AND NOT KIV_BENCHMARKS)
    set_target_properties(kiv PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

# What a static user links besides the archive, as pkg-config names it.
set(kiv_static_libs "")
if(NOT KIV_SHARED OR KIV_STATIC_LIBRARY)
    add_library(kiv_static STATIC)
    kiv_setup_library(kiv_static)
    # The shared library's compiled sources (not a .def or resource file of
    # the DLL, should one ever be added).
    get_target_property(kiv_sources kiv SOURCES)
    list(FILTER kiv_sources INCLUDE REGEX "\\.(c|cc|cpp|cxx)$")
    target_sources(kiv_static PRIVATE ${kiv_sources})
    target_compile_definitions(kiv_static PUBLIC KIV_STATIC)
    set_target_properties(kiv_static PROPERTIES OUTPUT_NAME kiv EXPORT_NAME kiv_static)
    add_library(kiv::kiv_static ALIAS kiv_static)
    if(KIV_STATIC_LTO)
        kiv_enable_fat_lto(kiv_static)
    endif()
    if(NOT WIN32)
        # The thread library (none where the C library holds the threads)
        # and libdl where the C library lacks dlopen.
        target_link_libraries(kiv_static PUBLIC Threads::Threads ${KIV_DL_LIBS})
        set(kiv_static_libs "${CMAKE_THREAD_LIBS_INIT}")
        foreach(lib IN LISTS KIV_DL_LIBS)
            string(APPEND kiv_static_libs " -l${lib}")
        endforeach()
        string(STRIP "${kiv_static_libs}" kiv_static_libs)
    endif()
endif()

if(KIV_SHARED)
    add_library(kiv::kiv ALIAS kiv)
else()
    add_library(kiv::kiv ALIAS kiv_static)
endif()

if(NOT KIV_INSTALL)
    return()
endif()

set(KIV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv CACHE STRING
    "Where the CMake package is installed, below the prefix")
mark_as_advanced(KIV_INSTALL_CMAKEDIR)

install(FILES ${PROJECT_SOURCE_DIR}/include/kiv.h ${PROJECT_SOURCE_DIR}/include/kiv.hpp
    ${PROJECT_SOURCE_DIR}/include/kiv_ready.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
    set(kiv_license_dir .)
else()
    set(kiv_license_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kiv)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${kiv_license_dir} COMPONENT license)

if(KIV_SHARED)
    install(TARGETS kiv EXPORT kiv-shared-targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT kiv-shared-targets NAMESPACE kiv:: DESTINATION ${KIV_INSTALL_CMAKEDIR}
        COMPONENT development)
    if(WIN32)
        install(FILES ${KIV_DEF_FILE} ${KIV_MSVC_IMPORT_LIBRARY}
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    endif()
endif()
if(TARGET kiv_static)
    install(TARGETS kiv_static EXPORT kiv-static-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT kiv-static-targets NAMESPACE kiv:: DESTINATION ${KIV_INSTALL_CMAKEDIR}
        COMPONENT development)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kiv-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/kiv-config.cmake
    INSTALL_DESTINATION ${KIV_INSTALL_CMAKEDIR})
# 0.x releases keep the ABI of their SONAME (libkiv.so.0).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kiv-config-version.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/kiv-config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/kiv-config-version.cmake
    DESTINATION ${KIV_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config files find the prefix from their own place (${pcfiledir}), so
# an installation can be moved and `cmake --install --prefix` works.
set(kiv_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
function(kiv_pc_path out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
if(IS_ABSOLUTE "${kiv_pc_dir}")
    set(KIV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    string(REGEX REPLACE "[^/]+" ".." kiv_up "${kiv_pc_dir}")
    set(KIV_PC_PREFIX "\${pcfiledir}/${kiv_up}")
endif()
kiv_pc_path(KIV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
kiv_pc_path(KIV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")

set(KIV_PC_DESCRIPTION "Containers of pointer-sized records, byte hashes and threads behind a plain C interface")
if(KIV_SHARED)
    set(KIV_PC_NAME kiv)
    set(KIV_PC_CFLAGS "-I\${includedir}")
    set(KIV_PC_LIBS "-L\${libdir} -lkiv")
    set(KIV_PC_LIBS_PRIVATE "")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/kiv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kiv.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kiv.pc DESTINATION ${kiv_pc_dir} COMPONENT development)
endif()

if(TARGET kiv_static)
    # Named by its file: with both libraries in one directory, -lkiv would
    # pick the shared one. What the archive needs is in Libs.private, which
    # `pkg-config --static` adds.
    set(KIV_PC_NAME kiv-static)
    string(APPEND KIV_PC_DESCRIPTION " (static library)")
    set(KIV_PC_CFLAGS "-I\${includedir} -DKIV_STATIC")
    set(KIV_PC_LIBS "\${libdir}/${CMAKE_STATIC_LIBRARY_PREFIX}kiv${CMAKE_STATIC_LIBRARY_SUFFIX}")
    set(KIV_PC_LIBS_PRIVATE "${kiv_static_libs}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/kiv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kiv-static.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kiv-static.pc DESTINATION ${kiv_pc_dir}
        COMPONENT development)
endif()
