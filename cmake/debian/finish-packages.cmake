# Run by cpack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# for what its DEB generator cannot say. Each package is unpacked, mended
# and rebuilt:
#   - Multi-Arch: same (libkiv0, libkiv-dev, libkiv0-dbgsym): each
#     architecture's package installs beside the others';
#   - the copyright file and the compressed changelog in each package's
#     documentation directory (a -dbgsym package's is a link to that of
#     its library's package; the documents are not install rules: `cmake --install
#     --component runtime` installs the library alone);
#   - no .comment section (the compilers' names) in the binaries, and no
#     debug information in the static library, as Debian's own stripping
#     leaves them;
#   - no postinst and postrm that call ldconfig, which CPack writes into a
#     package with a shared library, where Debian wants the ldconfig
#     trigger alone (which libkiv0 declares);
#   - DEBIAN/md5sums anew, for the files changed or added.
# CPackConfig.cmake gives CPACK_KIV_DEBIAN_CHANGELOG, CPACK_KIV_DEBIAN_COPYRIGHT
# and CPACK_KIV_OBJCOPY.

function(kiv_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        string(JOIN " " shown ${ARGN})
        message(FATAL_ERROR "${shown} failed (${rc}):\n${out}\n${err}")
    endif()
endfunction()

# Drops the ldconfig scripts; fails on a script that does anything else.
function(kiv_drop_ldconfig_scripts tree)
    foreach(script postinst postrm)
        set(file ${tree}/DEBIAN/${script})
        if(EXISTS ${file})
            file(READ ${file} text)
            string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n|[ \t]*ldconfig\n|fi\n|[ \t\n]" "" rest "${text}")
            if(NOT rest STREQUAL "")
                message(FATAL_ERROR "${script} does more than call ldconfig:\n${text}")
            endif()
            file(REMOVE ${file})
        endif()
    endforeach()
endfunction()

function(kiv_write_md5sums tree)
    file(GLOB_RECURSE files LIST_DIRECTORIES FALSE RELATIVE ${tree} ${tree}/*)
    list(FILTER files EXCLUDE REGEX "^DEBIAN/")
    list(SORT files)
    set(text "")
    foreach(file IN LISTS files)
        if(NOT IS_SYMLINK ${tree}/${file})
            file(MD5 ${tree}/${file} sum)
            string(APPEND text "${sum}  ${file}\n")
        endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${text}")
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.d?deb$")
        continue()
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    kiv_run(dpkg-deb -R ${deb} ${tree})
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX MATCH "(^|\n)Package: ([^\n]+)" _ "${control}")
    set(package ${CMAKE_MATCH_2})

    if(NOT control MATCHES "(^|\n)Multi-Arch:")
        string(REGEX REPLACE "(^|\n)(Architecture: [^\n]+)" "\\1\\2\nMulti-Arch: same" control "${control}")
        file(WRITE ${tree}/DEBIAN/control "${control}")
    endif()

    set(doc ${tree}/usr/share/doc/${package})
    if(package MATCHES "^(.+)-dbgsym$")
        # Debug files only; the documents are those of the package it
        # depends on, as in Debian's own -dbgsym packages.
        file(MAKE_DIRECTORY ${tree}/usr/share/doc)
        file(CREATE_LINK ${CMAKE_MATCH_1} ${doc} SYMBOLIC)
    else()
        file(MAKE_DIRECTORY ${doc})
        file(COPY ${CPACK_KIV_DEBIAN_COPYRIGHT} ${CPACK_KIV_DEBIAN_CHANGELOG} DESTINATION ${doc}
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(GLOB_RECURSE binaries LIST_DIRECTORIES FALSE ${tree}/usr/lib/*.so.*)
        foreach(binary IN LISTS binaries)
            if(NOT IS_SYMLINK ${binary})
                kiv_run(${CPACK_KIV_OBJCOPY} --remove-section=.comment ${binary})
            endif()
        endforeach()
        file(GLOB_RECURSE archives LIST_DIRECTORIES FALSE ${tree}/usr/lib/*.a)
        foreach(archive IN LISTS archives)
            kiv_run(${CPACK_KIV_OBJCOPY} --enable-deterministic-archives --strip-debug
                --remove-section=.comment ${archive})
        endforeach()
    endif()

    kiv_drop_ldconfig_scripts(${tree})
    kiv_write_md5sums(${tree})
    kiv_run(dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb})
    file(REMOVE_RECURSE ${tree})
endforeach()
