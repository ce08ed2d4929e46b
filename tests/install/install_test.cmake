# One step of the installation test, run by ctest as `cmake -P`:
#
#   STEP=layout     installs BUILD_DIR into PREFIX and checks what is there
#   STEP=package    builds and runs the consumer through find_package(kiv)
#   STEP=pkgconfig  compiles the consumer with `cc $(pkg-config --cflags
#                   --libs kiv)` and runs it
#   STEP=static     installs a build with KIV_STATIC_LIBRARY=ON (BUILD_DIR
#                   when it is one, else a fresh build of SOURCE_DIR) and
#                   runs both consumers against the static library
#   STEP=deb        makes the Debian packages from a fresh Release build of
#                   SOURCE_DIR for /usr, checks them with lintian and their
#                   split, unpacks both and runs both consumers against them
#   STEP=zip        makes the Windows zip from a fresh Release build, checks
#                   what it holds, unpacks it and runs both consumers and one
#                   linked with kiv.lib alone against it
#   STEP=subproject builds the consumer in a project that adds SOURCE_DIR
#                   with add_subdirectory and links kiv::kiv_static, with
#                   and without link-time optimisation, and runs both
#
# Other variables: WORK (scratch directory of the step), SYSTEM (Linux or
# Windows), LIBDIR, INCLUDEDIR, BINDIR (as GNUInstallDirs gave them), VERSION,
# SOVERSION, STATIC_BUILD (whether BUILD_DIR has the static library),
# GENERATOR, MAKE_PROGRAM, BUILD_TYPE, C_COMPILER, CXX_COMPILER,
# TOOLCHAIN_FILE, EMULATOR, OBJDUMP, NM, PKG_CONFIG, CONSUMER_DIR, CPACK,
# LINTIAN.

function(fail)
    string(JOIN "" message ${ARGN})
    message(FATAL_ERROR "${message}")
endfunction()

# Runs a command; fails the test, showing its output, when it fails.
function(run)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;WORKING_DIRECTORY" "COMMAND")
    if(NOT arg_WORKING_DIRECTORY)
        set(arg_WORKING_DIRECTORY ${WORK})
    endif()
    execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        string(JOIN " " shown ${arg_COMMAND})
        fail("command failed (${rc}): ${shown}\n${out}\n${err}")
    endif()
    if(arg_OUTPUT)
        set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
    endif()
endfunction()

function(expect_file path)
    if(NOT EXISTS ${path} OR IS_DIRECTORY ${path})
        fail("not installed: ${path}")
    endif()
endfunction()

function(expect_link path target)
    if(NOT IS_SYMLINK ${path})
        fail("not a symbolic link: ${path}")
    endif()
    file(READ_SYMLINK ${path} got)
    if(NOT got STREQUAL target)
        fail("${path} points to ${got}, not ${target}")
    endif()
endfunction()

# Libraries a binary needs at run time, from its dynamic section or imports.
function(needed_libraries binary out)
    run(COMMAND ${OBJDUMP} -p ${binary} OUTPUT dump)
    string(REGEX MATCHALL "(NEEDED +|DLL Name: )[^\n]+" lines "${dump}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^(NEEDED +|DLL Name: )" "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND names ${name})
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# Runs a consumer program and checks that it reports success, compiled for
# the library it was linked with.
function(run_consumer exe static)
    if(EMULATOR)
        set(command ${EMULATOR} ${exe})
    else()
        set(command ${exe})
    endif()
    if(static)
        set(kind static)
    else()
        set(kind shared)
    endif()
    run(COMMAND ${command} OUTPUT out)
    if(NOT out MATCHES "consumer ok \\(${kind}\\)")
        fail("${exe} did not report success with the ${kind} library:\n${out}")
    endif()
    message(STATUS "${exe}: ${out}")
endfunction()

# Runs the C++ consumer built beside exe (consumer_cpp).
function(run_cpp_consumer exe)
    if(EMULATOR)
        set(command ${EMULATOR} ${exe})
    else()
        set(command ${exe})
    endif()
    run(COMMAND ${command} OUTPUT out)
    if(NOT out MATCHES "consumer\\+\\+ ok")
        fail("${exe} did not report success:\n${out}")
    endif()
endfunction()

# Configures, builds and runs the CMake consumer against the installation in
# prefix; static selects kiv::kiv_static.
function(build_package_consumer prefix dir static)
    set(args -S ${CONSUMER_DIR} -B ${dir} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKIV_CONSUMER_STATIC=${static})
    if(MAKE_PROGRAM)
        list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    if(TOOLCHAIN_FILE)
        # A cross build searches packages below its sysroot only: name the
        # package's directory instead.
        list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
            -Dkiv_DIR=${prefix}/${LIBDIR}/cmake/kiv)
    else()
        list(APPEND args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DCMAKE_PREFIX_PATH=${prefix})
    endif()
    file(REMOVE_RECURSE ${dir})
    run(COMMAND ${CMAKE_COMMAND} ${args})
    run(COMMAND ${CMAKE_COMMAND} --build ${dir})
    set(exe ${dir}/consumer${EXE_SUFFIX})
    if(SYSTEM STREQUAL "Windows" AND NOT static)
        file(COPY ${prefix}/${BINDIR}/kiv.dll DESTINATION ${dir})
    endif()
    check_linkage(${exe} ${static})
    run_consumer(${exe} ${static})
    run_cpp_consumer(${dir}/consumer_cpp${EXE_SUFFIX})
endfunction()

# Compiles the consumer with the flags pkg-config gives for module, the way
# a user types it, and runs it.
function(build_pkgconfig_consumer prefix dir module static)
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    run(COMMAND ${PKG_CONFIG} --modversion ${module} OUTPUT version)
    string(STRIP "${version}" version)
    if(NOT version STREQUAL VERSION)
        fail("pkg-config reports version ${version} for ${module}, not ${VERSION}")
    endif()
    set(exe ${dir}/consumer${EXE_SUFFIX})
    run(COMMAND sh -c "\"$0\" -std=c99 -o \"$1\" \"$2\" $(\"$3\" --cflags --libs $4)"
        ${C_COMPILER} ${exe} ${CONSUMER_DIR}/consumer.c ${PKG_CONFIG} ${module})
    if(SYSTEM STREQUAL "Windows")
        if(NOT static)
            file(COPY ${prefix}/${BINDIR}/kiv.dll DESTINATION ${dir})
        endif()
    elseif(NOT static)
        set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
    endif()
    check_linkage(${exe} ${static})
    run_consumer(${exe} ${static})
    # A MinGW program gets its C++ runtime linked in and the threads DLL
    # that runtime needs beside it (-static, as the toolchain file links
    # every program, would refuse kiv's import library).
    set(cpp ${dir}/consumer_cpp${EXE_SUFFIX})
    set(cpp_flags -std=c++17)
    if(SYSTEM STREQUAL "Windows")
        set(cpp_flags "-std=c++17 -static-libgcc -static-libstdc++")
        run(COMMAND ${CXX_COMPILER} -print-file-name=libwinpthread-1.dll OUTPUT winpthread)
        string(STRIP "${winpthread}" winpthread)
        file(COPY ${winpthread} DESTINATION ${dir})
    endif()
    run(COMMAND sh -c "\"$0\" $5 -o \"$1\" \"$2\" $(\"$3\" --cflags --libs $4)"
        ${CXX_COMPILER} ${cpp} ${CONSUMER_DIR}/consumer_cpp.cpp ${PKG_CONFIG} ${module} ${cpp_flags})
    run_cpp_consumer(${cpp})
    unset(ENV{LD_LIBRARY_PATH})
endfunction()

# A shared consumer needs the library by its SONAME (or the DLL); a static
# one does not need it at all.
function(check_linkage exe static)
    needed_libraries(${exe} needed)
    if(SYSTEM STREQUAL "Windows")
        set(name "[Kk][Ii][Vv]\\.dll")
    else()
        set(name "libkiv\\.so\\.${SOVERSION}")
    endif()
    set(found FALSE)
    foreach(lib IN LISTS needed)
        if(lib MATCHES "^${name}$")
            set(found TRUE)
        elseif(lib MATCHES "kiv")
            fail("${exe} needs ${lib}; expected ${name}")
        endif()
    endforeach()
    if(static AND found)
        fail("${exe}, linked with the static library, still needs the shared one")
    elseif(NOT static AND NOT found)
        fail("${exe} does not need the shared library (needs: ${needed})")
    endif()
endfunction()

# Configures and builds the library alone from SOURCE_DIR in dir, with this
# build's compilers and the extra arguments given.
function(build_library_alone dir build_type)
    set(args -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${build_type} -DKIV_TESTS=OFF -DKIV_EXAMPLES=OFF ${ARGN})
    if(MAKE_PROGRAM)
        list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    if(TOOLCHAIN_FILE)
        list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    else()
        list(APPEND args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
    endif()
    file(REMOVE_RECURSE ${dir})
    run(COMMAND ${CMAKE_COMMAND} ${args})
    run(COMMAND ${CMAKE_COMMAND} --build ${dir})
endfunction()

# Makes the packages of a fresh Release build in dir with generator; sets
# out to the files made.
function(make_packages dir generator out)
    build_library_alone(${dir} Release ${ARGN})
    run(COMMAND ${CPACK} -G ${generator} WORKING_DIRECTORY ${dir})
    file(GLOB made ${dir}/packages/*.deb ${dir}/packages/*.zip)
    set(${out} ${made} PARENT_SCOPE)
endfunction()

# Fails unless every path of the list listing matches one of the expressions
# after it, and every expression matches one of the paths.
function(expect_exactly what listing)
    set(unmatched ${ARGN})
    foreach(path IN LISTS listing)
        set(known FALSE)
        foreach(expr IN LISTS ARGN)
            if(path MATCHES "${expr}")
                set(known TRUE)
                list(REMOVE_ITEM unmatched "${expr}")
            endif()
        endforeach()
        if(NOT known)
            fail("${what} holds ${path}, which does not belong there")
        endif()
    endforeach()
    if(unmatched)
        fail("${what} lacks files matching ${unmatched}")
    endif()
endfunction()

# The files and links below root, relative to it.
function(files_below root out)
    file(GLOB_RECURSE found LIST_DIRECTORIES FALSE RELATIVE ${root} ${root}/*)
    set(${out} ${found} PARENT_SCOPE)
endfunction()

if(SYSTEM STREQUAL "Windows")
    set(EXE_SUFFIX .exe)
else()
    set(EXE_SUFFIX "")
endif()
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/../prefix)
get_filename_component(prefix ${prefix} ABSOLUTE)

if(STEP STREQUAL "layout")
    file(REMOVE_RECURSE ${prefix})
    run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

    expect_file(${prefix}/${INCLUDEDIR}/kiv.h)
    file(GLOB_RECURSE headers RELATIVE ${prefix} ${prefix}/*.h ${prefix}/*.hpp)
    if(NOT headers STREQUAL "${INCLUDEDIR}/kiv.h;${INCLUDEDIR}/kiv.hpp;${INCLUDEDIR}/kiv_ready.h")
        fail("installed headers are ${headers}; only ${INCLUDEDIR}/kiv.h, kiv.hpp and kiv_ready.h are public")
    endif()
    file(GLOB_RECURSE testable ${prefix}/*testable* ${prefix}/*gtest*)
    if(testable)
        fail("test files installed: ${testable}")
    endif()
    set(lib ${prefix}/${LIBDIR})
    if(SYSTEM STREQUAL "Windows")
        expect_file(${prefix}/${BINDIR}/kiv.dll)
        expect_file(${lib}/kiv.dll.a)
        expect_file(${lib}/kiv.lib)
        expect_file(${lib}/kiv.def)
    else()
        expect_link(${lib}/libkiv.so libkiv.so.${SOVERSION})
        expect_link(${lib}/libkiv.so.${SOVERSION} libkiv.so.${VERSION})
        expect_file(${lib}/libkiv.so.${VERSION})
        run(COMMAND ${OBJDUMP} -p ${lib}/libkiv.so.${VERSION} OUTPUT dump)
        if(NOT dump MATCHES "SONAME +libkiv\\.so\\.${SOVERSION}\n")
            fail("libkiv.so.${VERSION} does not carry the SONAME libkiv.so.${SOVERSION}")
        endif()
    endif()
    expect_file(${lib}/cmake/kiv/kiv-config.cmake)
    expect_file(${lib}/cmake/kiv/kiv-config-version.cmake)
    expect_file(${lib}/pkgconfig/kiv.pc)
    set(archive ${lib}/libkiv.a)
    if(STATIC_BUILD)
        expect_file(${archive})
        expect_file(${lib}/pkgconfig/kiv-static.pc)
    elseif(EXISTS ${archive} OR EXISTS ${lib}/pkgconfig/kiv-static.pc)
        fail("a static library was installed although KIV_STATIC_LIBRARY is off")
    endif()

elseif(STEP STREQUAL "package")
    build_package_consumer(${prefix} ${WORK}/consumer OFF)

elseif(STEP STREQUAL "pkgconfig")
    build_pkgconfig_consumer(${prefix} ${WORK}/consumer kiv OFF)

elseif(STEP STREQUAL "static")
    if(NOT STATIC_BUILD)
        # A build of its own with the option on, the library alone.
        set(prefix ${WORK}/prefix)
        set(build ${WORK}/build)
        build_library_alone(${build} ${BUILD_TYPE} -DKIV_STATIC_LIBRARY=ON)
        file(REMOVE_RECURSE ${prefix})
        run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
    endif()
    set(archive ${prefix}/${LIBDIR}/libkiv.a)
    expect_file(${archive})
    # The installed archive is not the test library: none of the controls of
    # failure injection (without it, fault_inject is a constant that an
    # unoptimised build may still emit as an inline function).
    run(COMMAND ${NM} -C ${archive} OUTPUT symbols)
    if(symbols MATCHES "fault_(fail_nth|reset|passes|failures)")
        fail("${archive} carries the test library's failure injection")
    endif()
    build_package_consumer(${prefix} ${WORK}/package ON)
    if(PKG_CONFIG)
        build_pkgconfig_consumer(${prefix} ${WORK}/pkgconfig kiv-static ON)
    endif()

elseif(STEP STREQUAL "deb")
    make_packages(${WORK}/build DEB debs -DCMAKE_INSTALL_PREFIX=/usr)
    file(STRINGS ${WORK}/build/CMakeCache.txt libdir REGEX "^CMAKE_INSTALL_LIBDIR:")
    string(REGEX REPLACE "^[^=]*=" "" libdir "${libdir}")
    set(runtime "")
    set(dev "")
    foreach(deb IN LISTS debs)
        if(deb MATCHES "/libkiv${SOVERSION}_${VERSION}-1_[a-z0-9]+\\.deb$")
            set(runtime ${deb})
        elseif(deb MATCHES "/libkiv-dev_${VERSION}-1_[a-z0-9]+\\.deb$")
            set(dev ${deb})
        else()
            fail("cpack made an unexpected package: ${deb}")
        endif()
    endforeach()
    if(NOT runtime OR NOT dev)
        fail("cpack did not make libkiv${SOVERSION} and libkiv-dev: ${debs}")
    endif()
    # Not an upload to Debian, which would close the bug of its request.
    run(COMMAND ${LINTIAN} --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs
        ${runtime} ${dev} OUTPUT findings)
    message(STATUS "lintian: ${findings}")

    # Each package unpacked alone holds its own part and nothing else.
    set(lib "usr/${libdir}")
    foreach(package runtime dev)
        set(root ${WORK}/${package})
        file(REMOVE_RECURSE ${root})
        run(COMMAND dpkg-deb -x ${${package}} ${root})
        files_below(${root} ${package}_files)
    endforeach()
    set(runtime_doc "^usr/share/doc/libkiv${SOVERSION}/(copyright|changelog\\.Debian\\.gz)$")
    expect_exactly(libkiv${SOVERSION} "${runtime_files}"
        "^${lib}/libkiv\\.so\\.${SOVERSION}$" "^${lib}/libkiv\\.so\\.${VERSION}$" ${runtime_doc})
    expect_exactly(libkiv-dev "${dev_files}"
        "^usr/include/[^/]+\\.h(pp)?$" "^${lib}/libkiv\\.so$" "^${lib}/cmake/kiv/[^/]+\\.cmake$"
        "^${lib}/pkgconfig/kiv\\.pc$" "^usr/share/doc/libkiv-dev/(copyright|changelog\\.Debian\\.gz)$")

    # Both unpacked together, as installed, for the consumers.
    set(root ${WORK}/both)
    file(REMOVE_RECURSE ${root})
    foreach(deb ${runtime} ${dev})
        run(COMMAND dpkg-deb -x ${deb} ${root})
    endforeach()
    set(LIBDIR ${libdir})
    build_package_consumer(${root}/usr ${WORK}/package OFF)
    if(PKG_CONFIG)
        build_pkgconfig_consumer(${root}/usr ${WORK}/pkgconfig kiv OFF)
    endif()

elseif(STEP STREQUAL "zip")
    make_packages(${WORK}/build ZIP zips)
    list(LENGTH zips n)
    if(NOT n EQUAL 1)
        fail("cpack made ${n} zips, not one: ${zips}")
    endif()
    set(root ${WORK}/unpacked)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    run(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${root})
    files_below(${root} files)
    expect_exactly(${zips} "${files}"
        "^${BINDIR}/kiv\\.dll$" "^${LIBDIR}/kiv\\.dll\\.a$" "^${LIBDIR}/kiv\\.lib$" "^${LIBDIR}/kiv\\.def$"
        "^${INCLUDEDIR}/[^/]+\\.h(pp)?$" "^${LIBDIR}/cmake/kiv/[^/]+\\.cmake$"
        "^${LIBDIR}/pkgconfig/kiv\\.pc$" "^LICENSE$")

    # kiv.def names every function of the header, and nothing else.
    file(READ ${SOURCE_DIR}/include/kiv.h header)
    string(REGEX MATCHALL "KIV_API[^;(]*KIV_CALL[ *]*kiv_[a-z0-9_]+\\(" declared "${header}")
    string(REGEX REPLACE "KIV_API[^;(]*KIV_CALL[ *]*(kiv_[a-z0-9_]+)\\(" "\\1" declared "${declared}")
    file(STRINGS ${root}/${LIBDIR}/kiv.def def_lines REGEX "^[ \t]*kiv_")
    string(REGEX REPLACE "^[ \t]*(kiv_[a-z0-9_]+)[^;]*" "\\1" defined "${def_lines}")
    string(REGEX REPLACE ";[ \t]*(kiv_[a-z0-9_]+)[^;]*" ";\\1" defined "${defined}")
    list(SORT declared)
    list(SORT defined)
    if(NOT declared STREQUAL defined)
        fail("kiv.def does not name exactly the header's functions:\n${defined}\nversus\n${declared}")
    endif()
    list(LENGTH defined n)
    if(n EQUAL 0)
        fail("no functions found in kiv.def")
    endif()
    message(STATUS "kiv.def names the header's ${n} functions")

    build_package_consumer(${root} ${WORK}/package OFF)
    if(PKG_CONFIG)
        build_pkgconfig_consumer(${root} ${WORK}/pkgconfig kiv OFF)
    endif()
    # Linked the way Microsoft's linker is given it: the header's directory
    # and kiv.lib, nothing else of the package.
    set(dir ${WORK}/msvc-style)
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    set(exe ${dir}/consumer.exe)
    run(COMMAND ${C_COMPILER} -std=c99 -I${root}/${INCLUDEDIR} -o ${exe}
        ${CONSUMER_DIR}/consumer.c ${root}/${LIBDIR}/kiv.lib)
    file(COPY ${root}/${BINDIR}/kiv.dll DESTINATION ${dir})
    check_linkage(${exe} OFF)
    run_consumer(${exe} OFF)
elseif(STEP STREQUAL "subproject")
    set(build ${WORK}/build)
    set(args -S ${CONSUMER_DIR}/../subproject -B ${build} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKIV_SOURCE=${SOURCE_DIR}
        -DCONSUMER_C=${CONSUMER_DIR}/consumer.c
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
    if(MAKE_PROGRAM)
        list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    file(REMOVE_RECURSE ${build})
    run(COMMAND ${CMAKE_COMMAND} ${args})
    run(COMMAND ${CMAKE_COMMAND} --build ${build})
    # The archive holds the intermediate code for an LTO link beside the
    # machine code, and defines every function of the header.
    set(archive ${build}/lib/libkiv.a)
    run(COMMAND ${OBJDUMP} -h ${archive} OUTPUT sections)
    if(NOT sections MATCHES "\\.gnu\\.lto_")
        fail("${archive} carries no link-time optimisation objects")
    endif()
    run(COMMAND ${NM} -g --defined-only ${archive} OUTPUT symbols)
    string(REGEX MATCHALL "\n[0-9a-f]+ T kiv_[a-z0-9_]+" defined "\n${symbols}")
    file(READ ${SOURCE_DIR}/include/kiv.h header)
    string(REGEX MATCHALL "KIV_API[^;(]*KIV_CALL[ *]*kiv_[a-z0-9_]+\\(" declared "${header}")
    list(LENGTH defined n_defined)
    list(LENGTH declared n_declared)
    if(NOT n_defined EQUAL n_declared)
        fail("${archive} defines ${n_defined} kiv_ functions; the header declares ${n_declared}")
    endif()
    foreach(lto ON OFF)
        set(exe ${build}/consumer_lto_${lto})
        check_linkage(${exe} ON)
        run_consumer(${exe} ON)
    endforeach()

else()
    fail("unknown STEP ${STEP}")
endif()
