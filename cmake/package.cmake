# Packages, made by `cpack` in a build tree (cpack -G DEB or ZIP, or
# `cmake --build <dir> --target package`):
#
#   Linux    two Debian packages, split as Debian splits a library:
#              libkiv0     the shared library (its component runtime)
#              libkiv-dev  kiv.h, the .so link, the CMake package and the
#                          pkg-config files (development); needs libkiv0 of
#                          the same version
#            Each has its copyright file and changelog; libkiv0 declares its
#            shlibs and the ldconfig trigger.
#   Windows  one zip, kiv-<version>-<target>.zip, of the whole installation:
#            bin/kiv.dll, lib/kiv.dll.a (MinGW's import library), lib/kiv.lib
#            and lib/kiv.def (for Microsoft's linker), include/kiv.h, the
#            CMake package and the pkg-config files, and LICENSE.
#
# Include after install.cmake. The packages hold the build's configuration:
# make them from a Release build configured with CMAKE_INSTALL_PREFIX=/usr for
# Debian (which gives the multiarch library directory), as the install.deb
# and install.zip tests do (tests/install).

set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VENDOR "the kiv developers")
set(KIV_PACKAGE_CONTACT "kiv developers <kiv@example.org>" CACHE STRING
    "Maintainer of the packages, as \"name <address>\"")
set(CPACK_PACKAGE_CONTACT ${KIV_PACKAGE_CONTACT})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT development)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME kiv-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-windows)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL runtime development)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkiv${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkiv-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    # A synopsis line, then the extended description: CPack indents it.
    set(kiv_about "kiv is a small runtime library behind a plain C interface: an array
deque, an AVL dictionary, a hash table and a binary heap of pointer-sized
records, three byte hashes, and threads, recursive mutexes, condition
variables and thread-local keys.
")
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
        "containers, byte hashes and threads behind a plain C interface
${kiv_about}
This package holds the shared library.")
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
        "containers, byte hashes and threads behind a C interface (development)
${kiv_about}
This package holds the header, the CMake package and the pkg-config files.")
    # The library's dependencies from dpkg-shlibdeps (which knows this
    # machine's C library only); its shlibs file tells programs linked with
    # it to depend on this version or later.
    if(CMAKE_CROSSCOMPILING)
        set(kiv_debian_arch ${CMAKE_SYSTEM_PROCESSOR})
        if(kiv_debian_arch STREQUAL "aarch64")
            set(kiv_debian_arch arm64)
        elseif(kiv_debian_arch STREQUAL "x86_64")
            set(kiv_debian_arch amd64)
        endif()
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kiv_debian_arch})
        set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS libc6)
    else()
        set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
    endif()
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/drop-ldconfig-scripts.cmake)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
        "libkiv${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-1)")

    # Debian wants a copyright file and a compressed changelog in each
    # package's documentation directory.
    set(kiv_changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${kiv_changelog} @ONLY)
    execute_process(COMMAND gzip -9nf ${kiv_changelog} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${kiv_changelog}")
    endif()
    foreach(component runtime development)
        string(TOUPPER ${component} upper)
        set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
        install(FILES ${kiv_changelog}.gz DESTINATION ${doc} COMPONENT ${component}
            EXCLUDE_FROM_ALL)
        install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${doc}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
    endforeach()
endif()

include(CPack)
