# One step of the installation test, run by ctest as `cmake -P`:
#
#   STEP=layout     installs BUILD_DIR into PREFIX and checks what is there
#   STEP=package    builds and runs the consumer through find_package(kiv)
#   STEP=pkgconfig  compiles the consumer with `cc $(pkg-config --cflags
#                   --libs kiv)` and runs it
#   STEP=static     installs a build with the static library (BUILD_DIR
#                   when it has one, else a fresh build of SOURCE_DIR with
#                   BUILD_SHARED_LIBS=OFF, the static library alone) and
#                   runs both consumers against it
#   STEP=forms      the shared installation of STEP=layout and the static
#                   one of STEP=static, each alone and both in one prefix:
#                   kiv::kiv is the library asked for (component,
#                   BUILD_SHARED_LIBS) or installed, also through
#                   FetchContent with FIND_PACKAGE_ARGS
#   STEP=dist       makes the source release (cmake/make_dist.cmake, with git
#                   from the environment's GIT), checks that it holds
#                   exactly the tracked files under kiv-VERSION/ and runs the
#                   demo workflow in it
#   STEP=guest      builds a parent project that adds SOURCE_DIR with
#                   add_subdirectory, then with FetchContent, on a view of
#                   the machine without GoogleTest: it builds, tests,
#                   installs and packages the parent's own things and
#                   kiv's library alone (kiv's install rules with
#                   KIV_INSTALL=ON)
#   STEP=deb        makes the Debian packages from a fresh Release build of
#                   SOURCE_DIR for /usr, checks them with lintian and their
#                   split, unpacks both and runs both consumers against them
#   STEP=zip        makes the Windows zip from a fresh Release build, checks
#                   what it holds, unpacks it and runs both consumers and one
#                   linked with kiv.lib alone against it
#   STEP=clang-cl   builds the DLL with clang-cl and lld-link from SOURCE_DIR,
#                   checks its exports, imports and version resource, and
#                   runs the Microsoft-style consumers against it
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
    # The version the program was compiled with, from kiv.h, is the
    # package's.
    string(REPLACE "." ";" parts ${VERSION})
    list(GET parts 0 major)
    list(GET parts 1 minor)
    list(GET parts 2 patch)
    math(EXPR combined "${major} * 10000 + ${minor} * 100 + ${patch}")
    string(REPLACE "." "\\." version_expr ${VERSION})
    if(NOT out MATCHES "kiv ${version_expr} \\(${combined}\\)")
        fail("${exe} was not compiled with kiv.h of version ${VERSION} (${combined}):\n${out}")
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
# prefix; static selects kiv::kiv_static. Further arguments go to the
# consumer's configure; with EXPECT_STATIC <on or off> after them, the
# linkage that is checked.
function(build_package_consumer prefix dir static)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "EXPECT_STATIC" "")
    set(args -S ${CONSUMER_DIR} -B ${dir} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKIV_CONSUMER_STATIC=${static}
        ${arg_UNPARSED_ARGUMENTS})
    if(DEFINED arg_EXPECT_STATIC)
        set(static ${arg_EXPECT_STATIC})
    endif()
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
    # What a static library needs is in its Libs.private.
    set(pkg_config ${PKG_CONFIG})
    if(static)
        set(pkg_config "${PKG_CONFIG} --static")
    endif()
    run(COMMAND ${PKG_CONFIG} --modversion ${module} OUTPUT version)
    string(STRIP "${version}" version)
    if(NOT version STREQUAL VERSION)
        fail("pkg-config reports version ${version} for ${module}, not ${VERSION}")
    endif()
    set(exe ${dir}/consumer${EXE_SUFFIX})
    run(COMMAND sh -c "\"$0\" -std=c99 -o \"$1\" \"$2\" $($3 --cflags --libs $4)"
        ${C_COMPILER} ${exe} ${CONSUMER_DIR}/consumer.c ${pkg_config} ${module})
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
    run(COMMAND sh -c "\"$0\" $5 -o \"$1\" \"$2\" $($3 --cflags --libs $4)"
        ${CXX_COMPILER} ${cpp} ${CONSUMER_DIR}/consumer_cpp.cpp ${pkg_config} ${module} ${cpp_flags})
    run_cpp_consumer(${cpp})
    unset(ENV{LD_LIBRARY_PATH})
endfunction()

# The DLL's version resource names VERSION: the fixed part (its signature
# 0xFEEF04BD, then the structure's version, then the file version as two
# little-endian words, (major << 16 | minor) and (patch << 16)) and the
# FileVersion string, in UTF-16.
function(check_version_resource dll)
    file(READ ${dll} hex HEX)
    set(from 0)
    set(fixed "")
    while(fixed STREQUAL "")
        string(SUBSTRING "${hex}" ${from} -1 rest)
        string(FIND "${rest}" "bd04effe" at)
        if(at LESS 0)
            fail("${dll} has no version resource")
        endif()
        math(EXPR at "${from} + ${at}")
        math(EXPR odd "${at} % 2")
        if(odd)
            math(EXPR from "${at} + 1")
        else()
            math(EXPR at "${at} + 16")
            string(SUBSTRING "${hex}" ${at} 16 fixed)
        endif()
    endwhile()
    string(REPLACE "." ";" parts ${VERSION})
    set(expected "")
    foreach(index 1 0 3 2)
        if(index EQUAL 3)
            set(number 0)
        else()
            list(GET parts ${index} number)
        endif()
        # One 16-bit word, little-endian.
        math(EXPR low "${number} % 256" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR high "${number} / 256" OUTPUT_FORMAT HEXADECIMAL)
        foreach(byte low high)
            string(SUBSTRING "${${byte}}" 2 -1 digits)
            string(LENGTH "${digits}" length)
            if(length EQUAL 1)
                set(digits 0${digits})
            endif()
            string(APPEND expected ${digits})
        endforeach()
    endforeach()
    # The order above: minor, major (the first word), then the build number
    # 0 and patch (the second).
    if(NOT fixed STREQUAL expected)
        fail("${dll}'s version resource gives the file version words ${fixed}, "
             "not ${expected} (${VERSION})")
    endif()
    set(utf16 "")
    foreach(text "FileVersion" "${VERSION}")
        string(HEX "${text}" bytes)
        string(REGEX REPLACE "(..)" "\\100" wide "${bytes}")
        list(APPEND utf16 ${wide})
    endforeach()
    list(GET utf16 0 key)
    list(GET utf16 1 value)
    # The key, its terminator, padding to 4 bytes, then the value.
    if(NOT hex MATCHES "${key}0000(0000)?${value}0000")
        fail("${dll}'s version resource has no FileVersion string ${VERSION}")
    endif()
    message(STATUS "${dll}: version resource ${VERSION}")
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

# Makes the packages of a fresh build of build_type in dir with generator;
# sets out to the files made.
function(make_packages dir build_type generator out)
    build_library_alone(${dir} ${build_type} ${ARGN})
    run(COMMAND ${CPACK} -G ${generator} WORKING_DIRECTORY ${dir})
    file(GLOB made ${dir}/packages/*.deb ${dir}/packages/*.ddeb ${dir}/packages/*.zip)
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

# Configures, in a fresh build, a parent project of tests/install that builds
# kiv from SOURCE_DIR in its own build, with the further arguments given.
function(configure_parent project build)
    set(args -S ${CONSUMER_DIR}/../${project} -B ${build} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKIV_SOURCE=${SOURCE_DIR}
        -DCONSUMER_C=${CONSUMER_DIR}/consumer.c
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${ARGN})
    if(MAKE_PROGRAM)
        list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    file(REMOVE_RECURSE ${build})
    run(COMMAND ${CMAKE_COMMAND} ${args})
endfunction()

# The functions kiv.h declares, sorted.
function(header_functions out)
    file(READ ${SOURCE_DIR}/include/kiv.h header)
    string(REGEX MATCHALL "KIV_API[^;(]*KIV_CALL[ *]*kiv_[a-z0-9_]+\\(" declared "${header}")
    string(REGEX REPLACE "KIV_API[^;(]*KIV_CALL[ *]*(kiv_[a-z0-9_]+)\\(" "\\1" declared "${declared}")
    list(SORT declared)
    set(${out} ${declared} PARENT_SCOPE)
endfunction()

# The files and links below root, relative to it.
function(files_below root out)
    file(GLOB_RECURSE found LIST_DIRECTORIES FALSE RELATIVE ${root} ${root}/*)
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The C consumer compiled with clang-cl and linked with lld-link against the
# installation in root, as a Microsoft toolchain would: on the command line
# with kiv.lib alone, and as a CMake project through the package (with
# cmake/clang-cl.cmake). The 32-bit links are under /SAFESEH, the default of
# Visual Studio's 32-bit projects, which refuses an import library in the
# long format. Microsoft's C runtime is not on this machine: the C library's
# headers are MinGW-w64's (MINGW_INCLUDE), msvcrt.dll is linked through an
# import library (on the command line one made from msvc/msvcrt.def, of the
# five functions the program calls), and msvc/start.c is the start-up.
function(msvc_consumers root)
    set(dir ${WORK}/clang-cl)
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    if(MSVC_TARGET MATCHES "^x86_64")
        set(machine i386:x86-64)
        set(safeseh "")
    else()
        set(machine i386)
        set(safeseh /SAFESEH)
    endif()
    set(msvcrt ${dir}/msvcrt.lib)
    run(COMMAND ${LLVM_DLLTOOL} -m ${machine} -d ${CONSUMER_DIR}/../msvc/msvcrt.def -l ${msvcrt})
    # MinGW's headers stand in for Microsoft's, read as cmake/clang-cl.cmake
    # has them read: as if by GCC, and on 32-bit x86 with GCC's _X86_.
    set(cflags --target=${MSVC_TARGET} /nologo /c /O1 /GS- /Zl /clang:-fgnuc-version=12.0
        -D__declspec=__declspec -D__STRICT_ANSI__
        -D__USE_MINGW_ANSI_STDIO=0 -D__MSVCRT_VERSION__=0x700 -imsvc ${MINGW_INCLUDE})
    if(NOT MSVC_TARGET MATCHES "^x86_64")
        list(APPEND cflags -D_X86_=1)
    endif()
    run(COMMAND ${CLANG_CL} ${cflags} -I ${root}/${INCLUDEDIR} /Fo${dir}/consumer.obj
        -- ${CONSUMER_DIR}/consumer.c)
    run(COMMAND ${CLANG_CL} ${cflags} /Fo${dir}/start.obj -- ${CONSUMER_DIR}/../msvc/start.c)
    set(exe ${dir}/consumer.exe)
    run(COMMAND ${LLD_LINK} /nologo /subsystem:console /nodefaultlib ${safeseh} /out:${exe}
        ${dir}/consumer.obj ${dir}/start.obj ${root}/${LIBDIR}/kiv.lib ${msvcrt})
    file(COPY ${root}/${BINDIR}/kiv.dll DESTINATION ${dir})
    check_linkage(${exe} OFF)
    run_consumer(${exe} OFF)

    # kiv.lib is the same file whatever the build folder: its members are
    # named after the DLL.
    run(COMMAND ${AR} t ${root}/${LIBDIR}/kiv.lib OUTPUT members)
    string(REGEX REPLACE "\n$" "" members "${members}")
    string(REPLACE "\n" ";" members "${members}")
    list(REMOVE_DUPLICATES members)
    if(NOT members STREQUAL "kiv.dll")
        fail("kiv.lib's members are not all named kiv.dll (the short import format): ${members}")
    endif()

    set(build ${WORK}/clang-cl-package)
    set(args -S ${CONSUMER_DIR}/../msvc -B ${build} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/clang-cl.cmake
        -DKIV_MSVC_TARGET=${MSVC_TARGET} -DKIV_CONSUMER_C=${CONSUMER_DIR}/consumer.c
        -Dkiv_DIR=${root}/${LIBDIR}/cmake/kiv)
    if(MAKE_PROGRAM)
        list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    file(REMOVE_RECURSE ${build})
    run(COMMAND ${CMAKE_COMMAND} ${args})
    run(COMMAND ${CMAKE_COMMAND} --build ${build})
    file(COPY ${root}/${BINDIR}/kiv.dll DESTINATION ${build})
    check_linkage(${build}/consumer.exe OFF)
    run_consumer(${build}/consumer.exe OFF)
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
        expect_file(${prefix}/LICENSE)
    else()
        expect_file(${prefix}/share/doc/kiv/LICENSE)
    endif()
    if(NOT SHARED_BUILD)
        # The static library alone: the checks of STEP=static.
    elseif(SYSTEM STREQUAL "Windows")
        expect_file(${prefix}/${BINDIR}/kiv.dll)
        expect_file(${lib}/kiv.dll.a)
        expect_file(${lib}/kiv.lib)
        expect_file(${lib}/kiv.def)
        check_version_resource(${prefix}/${BINDIR}/kiv.dll)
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
    if(SHARED_BUILD)
        expect_file(${lib}/pkgconfig/kiv.pc)
        expect_file(${lib}/cmake/kiv/kiv-shared-targets.cmake)
    endif()
    set(archive ${lib}/libkiv.a)
    if(STATIC_BUILD)
        expect_file(${archive})
        expect_file(${lib}/pkgconfig/kiv-static.pc)
        expect_file(${lib}/cmake/kiv/kiv-static-targets.cmake)
    elseif(EXISTS ${archive} OR EXISTS ${lib}/pkgconfig/kiv-static.pc)
        fail("a static library was installed although the build has none")
    endif()

    # The runtime component is the shared library and nothing else.
    set(runtime ${WORK}/runtime)
    file(REMOVE_RECURSE ${runtime})
    run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${runtime} --component runtime)
    files_below(${runtime} files)
    if(NOT SHARED_BUILD)
        set(expected "")
    elseif(SYSTEM STREQUAL "Windows")
        set(expected "^${BINDIR}/kiv\\.dll$")
    else()
        set(expected "^${LIBDIR}/libkiv\\.so\\.${SOVERSION}$" "^${LIBDIR}/libkiv\\.so\\.${VERSION}$")
    endif()
    expect_exactly("the runtime component" "${files}" ${expected})

elseif(STEP STREQUAL "package")
    build_package_consumer(${prefix} ${WORK}/consumer OFF)

elseif(STEP STREQUAL "pkgconfig")
    build_pkgconfig_consumer(${prefix} ${WORK}/consumer kiv OFF)

elseif(STEP STREQUAL "static")
    if(NOT STATIC_BUILD)
        # A build of its own, the static library alone.
        set(prefix ${WORK}/prefix)
        set(build ${WORK}/build)
        build_library_alone(${build} ${BUILD_TYPE} -DBUILD_SHARED_LIBS=OFF)
        file(REMOVE_RECURSE ${prefix})
        run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
        files_below(${prefix} files)
        expect_exactly("the static library's installation" "${files}"
            "^${INCLUDEDIR}/kiv(\\.hpp|\\.h|_ready\\.h)$" "^${LIBDIR}/libkiv\\.a$" "^${LIBDIR}/cmake/kiv/kiv-[a-z-]+\\.cmake$"
            "^${LIBDIR}/pkgconfig/kiv-static\\.pc$" "^share/doc/kiv/LICENSE$")
        # The one library installed is kiv::kiv.
        build_package_consumer(${prefix} ${WORK}/default OFF EXPECT_STATIC ON)
    endif()
    set(archive ${prefix}/${LIBDIR}/libkiv.a)
    expect_file(${archive})
    # Libs.private names what the archive needs; the static CMake target
    # links the same.
    file(STRINGS ${prefix}/${LIBDIR}/pkgconfig/kiv-static.pc private REGEX "^Libs\\.private:")
    if(NOT private)
        fail("kiv-static.pc has no Libs.private")
    endif()
    file(READ ${prefix}/${LIBDIR}/cmake/kiv/kiv-static-targets.cmake targets)
    if(NOT targets MATCHES "INTERFACE_LINK_LIBRARIES \"[^\"]*Threads::Threads")
        fail("kiv::kiv_static does not link the thread library")
    endif()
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
    # The packaged archive holds machine code only: fat LTO objects would
    # tie it to the compiler version that built it.
    make_packages(${WORK}/build RelWithDebInfo DEB debs -DCMAKE_INSTALL_PREFIX=/usr
        -DKIV_STATIC_LIBRARY=ON -DKIV_STATIC_LTO=OFF)
    file(STRINGS ${WORK}/build/CMakeCache.txt libdir REGEX "^CMAKE_INSTALL_LIBDIR:")
    string(REGEX REPLACE "^[^=]*=" "" libdir "${libdir}")
    set(runtime "")
    set(dev "")
    set(dbgsym "")
    foreach(deb IN LISTS debs)
        if(deb MATCHES "/libkiv${SOVERSION}_${VERSION}-1_[a-z0-9]+\\.deb$")
            set(runtime ${deb})
        elseif(deb MATCHES "/libkiv-dev_${VERSION}-1_[a-z0-9]+\\.deb$")
            set(dev ${deb})
        elseif(deb MATCHES "/libkiv${SOVERSION}-dbgsym_${VERSION}-1_[a-z0-9]+\\.ddeb$")
            set(dbgsym ${deb})
        else()
            fail("cpack made an unexpected package: ${deb}")
        endif()
    endforeach()
    if(NOT runtime OR NOT dev OR NOT dbgsym)
        fail("cpack did not make libkiv${SOVERSION}, libkiv-dev and libkiv${SOVERSION}-dbgsym: ${debs}")
    endif()
    # Every tag, down to the pedantic ones, but that of a first upload to
    # Debian (which would close the bug of its request).
    run(COMMAND ${LINTIAN} -I --pedantic --fail-on error,warning,info,pedantic
        --suppress-tags initial-upload-closes-no-bugs ${runtime} ${dev} ${dbgsym} OUTPUT findings)
    message(STATUS "lintian: ${findings}")
    foreach(package runtime dev dbgsym)
        run(COMMAND dpkg-deb -f ${${package}} Multi-Arch OUTPUT multiarch)
        if(NOT multiarch STREQUAL "same\n")
            fail("${${package}} is not Multi-Arch: same")
        endif()
    endforeach()

    # The symbols file names exactly the library's exports, each of them a
    # function of the header.
    set(root ${WORK}/runtime)
    file(REMOVE_RECURSE ${root} ${WORK}/gensymbols)
    run(COMMAND dpkg-deb -x ${runtime} ${root})
    run(COMMAND dpkg-deb -e ${runtime} ${root}/DEBIAN)
    file(MAKE_DIRECTORY ${WORK}/gensymbols/debian)
    file(WRITE ${WORK}/gensymbols/debian/control
        "Source: kiv\n\nPackage: libkiv${SOVERSION}\nArchitecture: any\n")
    run(COMMAND dpkg-gensymbols -c4 -plibkiv${SOVERSION} -v${VERSION} -P${root}
        -I${root}/DEBIAN/symbols -O${WORK}/gensymbols/symbols WORKING_DIRECTORY ${WORK}/gensymbols)
    file(STRINGS ${root}/DEBIAN/symbols listed REGEX "^ ")
    string(REGEX REPLACE " (kiv_[a-z0-9_]+)@Base [^;]+" "\\1" listed "${listed}")
    header_functions(declared)
    list(SORT listed)
    if(NOT listed STREQUAL declared)
        fail("the symbols file does not name exactly the header's functions:\n${listed}\nversus\n${declared}")
    endif()

    # Each package unpacked alone holds its own part and nothing else.
    set(lib "usr/${libdir}")
    foreach(package runtime dev dbgsym)
        set(root ${WORK}/${package})
        file(REMOVE_RECURSE ${root})
        run(COMMAND dpkg-deb -x ${${package}} ${root})
        files_below(${root} ${package}_files)
    endforeach()
    set(runtime_doc "^usr/share/doc/libkiv${SOVERSION}/(copyright|changelog\\.Debian\\.gz)$")
    expect_exactly(libkiv${SOVERSION} "${runtime_files}"
        "^${lib}/libkiv\\.so\\.${SOVERSION}$" "^${lib}/libkiv\\.so\\.${VERSION}$" ${runtime_doc})
    expect_exactly(libkiv-dev "${dev_files}"
        "^usr/include/[^/]+\\.h(pp)?$" "^${lib}/libkiv\\.so$" "^${lib}/libkiv\\.a$"
        "^${lib}/cmake/kiv/[^/]+\\.cmake$" "^${lib}/pkgconfig/kiv(-static)?\\.pc$"
        "^usr/share/doc/libkiv-dev/(copyright|changelog\\.Debian\\.gz)$")
    expect_exactly(libkiv${SOVERSION}-dbgsym "${dbgsym_files}"
        "^usr/lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug$"
        "^usr/share/doc/libkiv${SOVERSION}-dbgsym$")

    # Both unpacked together, as installed, for the consumers.
    set(root ${WORK}/both)
    file(REMOVE_RECURSE ${root})
    foreach(deb ${runtime} ${dev})
        run(COMMAND dpkg-deb -x ${deb} ${root})
    endforeach()
    set(LIBDIR ${libdir})
    build_package_consumer(${root}/usr ${WORK}/package OFF)
    build_package_consumer(${root}/usr ${WORK}/package-static ON)
    if(PKG_CONFIG)
        build_pkgconfig_consumer(${root}/usr ${WORK}/pkgconfig kiv OFF)
        build_pkgconfig_consumer(${root}/usr ${WORK}/pkgconfig-static kiv-static ON)
    endif()

elseif(STEP STREQUAL "zip")
    make_packages(${WORK}/build Release ZIP zips)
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
    header_functions(declared)
    file(STRINGS ${root}/${LIBDIR}/kiv.def def_lines REGEX "^[ \t]*kiv_")
    string(REGEX REPLACE "^[ \t]*(kiv_[a-z0-9_]+)[^;]*" "\\1" defined "${def_lines}")
    string(REGEX REPLACE ";[ \t]*(kiv_[a-z0-9_]+)[^;]*" ";\\1" defined "${defined}")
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
    check_version_resource(${root}/${BINDIR}/kiv.dll)
    if(CLANG_CL)
        msvc_consumers(${root})
    endif()
elseif(STEP STREQUAL "clang-cl")
    # The DLL built as Microsoft's toolchain builds it (cmake/clang-cl.cmake):
    # compiled by clang-cl in its MSVC mode with /W4 /WX, linked by
    # lld-link, which writes kiv.lib itself. Then what the other builds'
    # tests check of a DLL, and the Microsoft-style consumers against its
    # installation.
    set(TOOLCHAIN_FILE ${SOURCE_DIR}/cmake/clang-cl.cmake)
    build_library_alone(${WORK}/build Release -DKIV_MSVC_TARGET=${MSVC_TARGET})
    set(root ${WORK}/installed)
    file(REMOVE_RECURSE ${root})
    run(COMMAND ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${root})
    set(dll ${root}/${BINDIR}/kiv.dll)
    foreach(check exports dependencies checkers)
        run(COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DFORMAT=pe -DTOOL=${OBJDUMP}
            -DLIBRARY=${dll} -DHEADER=${SOURCE_DIR}/include/kiv.h -DCHECKED=OFF
            -P ${SOURCE_DIR}/cmake/check_binary.cmake)
    endforeach()
    check_version_resource(${dll})
    msvc_consumers(${root})
elseif(STEP STREQUAL "subproject")
    set(build ${WORK}/build)
    configure_parent(subproject ${build})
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

elseif(STEP STREQUAL "forms")
    # The shared library of STEP=layout, the static one of STEP=static, and
    # both in one prefix, as two installations of one version leave them.
    set(shared ${prefix})
    set(static ${WORK}/../static/prefix)
    set(both ${WORK}/both)
    file(REMOVE_RECURSE ${both})
    foreach(from ${shared} ${static})
        file(COPY ${from}/ DESTINATION ${both})
    endforeach()
    foreach(form shared static)
        if(NOT EXISTS ${both}/${LIBDIR}/cmake/kiv/kiv-${form}-targets.cmake)
            fail("the ${form} installation is missing from ${both}")
        endif()
    endforeach()
    # <name> <prefix> <static linkage expected> <consumer arguments...>
    set(cases
        "both.default|${both}|OFF"
        "both.component_static|${both}|ON|-DKIV_CONSUMER_COMPONENTS=static"
        "both.component_shared|${both}|OFF|-DKIV_CONSUMER_COMPONENTS=shared"
        "both.build_static|${both}|ON|-DBUILD_SHARED_LIBS=OFF"
        "both.build_shared|${both}|OFF|-DBUILD_SHARED_LIBS=ON"
        "both.static_target|${both}|ON|-DKIV_CONSUMER_TARGET=kiv::kiv_static"
        "shared.build_static|${shared}|OFF|-DBUILD_SHARED_LIBS=OFF"
        "static.default|${static}|ON"
        "fetch.shared|${shared}|OFF|-DKIV_CONSUMER_FETCH=${SOURCE_DIR}"
        "fetch.static|${static}|ON|-DKIV_CONSUMER_FETCH=${SOURCE_DIR}"
        "fetch.static_component|${both}|ON|-DKIV_CONSUMER_FETCH=${SOURCE_DIR}|-DKIV_CONSUMER_COMPONENTS=static")
    foreach(case IN LISTS cases)
        if(case MATCHES "^fetch" AND CMAKE_VERSION VERSION_LESS 3.24)
            message(STATUS "case ${case} left out: FIND_PACKAGE_ARGS needs CMake 3.24")
            continue()
        endif()
        string(REPLACE "|" ";" fields "${case}")
        list(POP_FRONT fields name from expect)
        message(STATUS "case ${name}")
        build_package_consumer(${from} ${WORK}/${name} OFF ${fields} EXPECT_STATIC ${expect})
    endforeach()
    # A component that was not installed fails find_package.
    set(dir ${WORK}/shared.component_static)
    file(REMOVE_RECURSE ${dir})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${dir} -G ${GENERATOR}
            -DCMAKE_PREFIX_PATH=${shared} -DKIV_CONSUMER_COMPONENTS=static
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "static")
        fail("find_package(kiv COMPONENTS static) passed against the shared library alone:\n${out}\n${err}")
    endif()

elseif(STEP STREQUAL "dist")
    set(git $ENV{GIT})
    set(tarball ${WORK}/kiv-${VERSION}.tar.gz)
    file(REMOVE ${tarball})
    run(COMMAND ${CMAKE_COMMAND} -DGIT=${git} -DSOURCE_DIR=${SOURCE_DIR} -DVERSION=${VERSION}
        -DOUTPUT=${tarball} -P ${SOURCE_DIR}/cmake/make_dist.cmake)
    set(root ${WORK}/unpacked)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    run(COMMAND ${CMAKE_COMMAND} -E tar xzf ${tarball} WORKING_DIRECTORY ${root})
    # Exactly the tracked files of the commit, below kiv-<version>/.
    file(GLOB top RELATIVE ${root} ${root}/*)
    if(NOT top STREQUAL "kiv-${VERSION}")
        fail("the release's entries are below ${top}, not kiv-${VERSION}/")
    endif()
    set(tree ${root}/kiv-${VERSION})
    files_below(${tree} unpacked)
    run(COMMAND ${git} -C ${SOURCE_DIR} ls-tree -r --name-only HEAD OUTPUT tracked)
    string(REGEX REPLACE "\n$" "" tracked "${tracked}")
    string(REPLACE "\n" ";" tracked "${tracked}")
    list(SORT unpacked)
    list(SORT tracked)
    list(LENGTH tracked n)
    if(NOT unpacked STREQUAL tracked)
        set(extra ${unpacked})
        list(REMOVE_ITEM extra ${tracked})
        set(missing ${tracked})
        list(REMOVE_ITEM missing ${unpacked})
        fail("the release is not the ${n} tracked files: extra ${extra}, missing ${missing}")
    endif()
    message(STATUS "the release holds the ${n} tracked files")
    # From the unpacked tree alone: the demo workflow configures, builds and
    # passes.
    run(COMMAND ${CMAKE_COMMAND} --workflow --preset demo WORKING_DIRECTORY ${tree} OUTPUT out)
    if(NOT out MATCHES "100% tests passed")
        fail("the release's demo did not pass:\n${out}")
    endif()

elseif(STEP STREQUAL "guest")
    # A parent project on a view of the machine without GoogleTest, which
    # has a target of its own named reference.
    foreach(how subdirectory fetch)
        set(build ${WORK}/${how})
        configure_parent(guest ${build} -DGUEST_HOW=${how} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
        # Every switch that makes more than the library is off below a parent.
        file(STRINGS ${build}/CMakeCache.txt cache REGEX "^KIV_[A-Z_]+:[A-Z]+=")
        foreach(switch KIV_TESTS KIV_EXAMPLES KIV_WERROR KIV_INSTALL KIV_PACKAGE KIV_REFERENCE
                KIV_WINDOWS_LEG)
            if(NOT cache MATCHES "(^|;)${switch}:[A-Z]+=OFF(;|$)")
                fail("${how}: ${switch} is not OFF below a parent project")
            endif()
        endforeach()
        run(COMMAND ${CMAKE_COMMAND} --build ${build})

        # What it builds: the parent's program and kiv's static library,
        # nothing else of kiv's.
        file(GLOB_RECURSE built LIST_DIRECTORIES FALSE RELATIVE ${build}
            ${build}/*.a ${build}/*.so ${build}/*.so.* ${build}/parent_app)
        list(FILTER built EXCLUDE REGEX "(^|/)CMakeFiles/") # CMake's own probes
        expect_exactly("${how}: the parent's build" "${built}" "^(.*/)?libkiv\\.a$" "^parent_app$")
        # (The legs' builds would be folders at the top of the build.)
        file(GLOB_RECURSE stray LIST_DIRECTORIES TRUE RELATIVE ${build} ${build}/*)
        list(FILTER stray INCLUDE REGEX
            "(^|/)(kiv_test_[^/]*|kiv_example_[^/]*|worker_pool[^/]*|googletest)(/|$)|^(win32|win64|aarch64|s390x|asan|tsan|portable|portable-tsan|fuzz)(/|$)")
        if(stray)
            fail("${how}: the parent's build holds kiv's tests, examples or legs: ${stray}")
        endif()
        run_consumer(${build}/parent_app ON)

        # What it tests: the parent's one test.
        run(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${build} OUTPUT listed)
        string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" tests "${listed}")
        if(NOT tests MATCHES "^Test +#1: parent\\.app$")
            fail("${how}: ctest lists ${tests}, not the parent's one test")
        endif()

        # What it installs: the parent's program only.
        set(installed ${WORK}/${how}-prefix)
        file(REMOVE_RECURSE ${installed})
        run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${installed})
        files_below(${installed} files)
        expect_exactly("${how}: the parent's installation" "${files}" "^bin/parent_app$")
    endforeach()

    # The parent's packages are its own: the parent's name, its files.
    set(build ${WORK}/subdirectory)
    run(COMMAND ${CPACK} -G TGZ WORKING_DIRECTORY ${build})
    file(GLOB made RELATIVE ${build} ${build}/*.tar.gz)
    if(NOT made MATCHES "^kiv_guest_parent-2\\.5\\.0-[^/;]+\\.tar\\.gz$")
        fail("the parent's cpack made ${made}")
    endif()
    set(unpacked ${WORK}/package)
    file(REMOVE_RECURSE ${unpacked})
    file(MAKE_DIRECTORY ${unpacked})
    run(COMMAND ${CMAKE_COMMAND} -E tar xf ${build}/${made} WORKING_DIRECTORY ${unpacked})
    files_below(${unpacked} files)
    expect_exactly("the parent's package" "${files}" "^[^/]+/bin/parent_app$")

    # KIV_INSTALL=ON gives the parent's installation kiv's development files.
    run(COMMAND ${CMAKE_COMMAND} -DKIV_INSTALL=ON ${build})
    run(COMMAND ${CMAKE_COMMAND} --build ${build})
    set(installed ${WORK}/kiv-install-prefix)
    file(REMOVE_RECURSE ${installed})
    run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${installed})
    files_below(${installed} files)
    expect_exactly("the parent's installation with KIV_INSTALL=ON" "${files}" "^bin/parent_app$"
        "^include/kiv(\\.hpp|\\.h|_ready\\.h)$" "^${LIBDIR}/libkiv\\.a$" "^${LIBDIR}/cmake/kiv/kiv-[a-z-]+\\.cmake$"
        "^${LIBDIR}/pkgconfig/kiv-static\\.pc$" "^share/doc/kiv/LICENSE$")
    build_package_consumer(${installed} ${WORK}/kiv-install-consumer OFF EXPECT_STATIC ON)

else()
    fail("unknown STEP ${STEP}")
endif()
