# Packages, made by `cpack` in a build tree (cpack -G DEB or ZIP, or
# `cmake --build <dir> --target package`):
#
#   Linux    two Debian packages, split as Debian splits a library:
#              libkiv0     the shared library (its component runtime)
#              libkiv-dev  kiv.h, the .so link, the CMake package and the
#                          pkg-config files (development); needs libkiv0 of
#                          the same version
#              libkiv0-dbgsym  the shared library's debug information
#            libkiv-dev holds the static library too when the build has it
#            (KIV_STATIC_LIBRARY=ON). Each has its copyright file and
#            changelog; libkiv0 and libkiv-dev are Multi-Arch: same;
#            libkiv0 declares its shlibs, its symbols and the ldconfig
#            trigger.
#   Windows  one zip, kiv-<version>-<target>.zip, of the whole installation:
#            bin/kiv.dll, lib/kiv.dll.a (MinGW's import library), lib/kiv.lib
#            and lib/kiv.def (for Microsoft's linker), include/kiv.h, the
#            CMake package and the pkg-config files, and LICENSE.
#
# Include after install.cmake. The packages hold the build's configuration:
# make the zip from a Release build, the Debian packages from a
# RelWithDebInfo build (for the -dbgsym package) configured with
# CMAKE_INSTALL_PREFIX=/usr (which gives the multiarch library directory) and
# KIV_STATIC_LIBRARY=ON, as the install.zip and install.deb tests do
# (tests/install).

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
    # The packages install below /usr, the DEB generator's own default (set
    # here, it would also prefix the entries of the source package).

    # One source package, kiv, for all of them (lintian checks them as one
    # group: the -dbgsym package's documentation link points into it).
    set(CPACK_DEBIAN_PACKAGE_SOURCE kiv)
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
    # The symbols file names each export and the version that brought it;
    # install.deb checks it against the library (dpkg-gensymbols -c4).
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
        ${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${PROJECT_SOURCE_DIR}/cmake/debian/symbols)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
        "libkiv${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-1)")
    # The shared library's debug information goes into libkiv0-dbgsym (a
    # build with -g: RelWithDebInfo): the DEB generator splits it off and
    # strips the library itself, with the build's own tools. The static
    # library is stripped of its debug information after it
    # (finish-packages.cmake).
    set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
    set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})

    # What CPack cannot say is added by the script that runs after it
    # (cmake/debian/finish-packages.cmake): Multi-Arch: same, each package's
    # copyright file and compressed changelog, no .comment section in the
    # binaries, no ldconfig scripts. The documents are not install rules,
    # so that the runtime component stays the library alone.
    set(kiv_changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${kiv_changelog} @ONLY)
    execute_process(COMMAND gzip -9nf ${kiv_changelog} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${kiv_changelog}")
    endif()
    set(CPACK_KIV_DEBIAN_CHANGELOG ${kiv_changelog}.gz)
    set(CPACK_KIV_DEBIAN_COPYRIGHT ${PROJECT_SOURCE_DIR}/cmake/debian/copyright)
    set(CPACK_KIV_OBJCOPY ${CMAKE_OBJCOPY})
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish-packages.cmake)
endif()

# `cpack --config CPackSourceConfig.cmake` (the package_source target)
# packs the source tree as it is on disk, less version control and build
# folders, as kiv-<version>-tree.tar.gz; the release is kiv_dist's
# (cmake/dist.cmake), kiv-<version>.tar.gz: exactly the tracked files.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME kiv-${PROJECT_VERSION}-tree)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "^${PROJECT_SOURCE_DIR}/build/")
if(NOT CMAKE_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
    list(APPEND CPACK_SOURCE_IGNORE_FILES "^${CMAKE_BINARY_DIR}/")
endif()

include(CPack)
