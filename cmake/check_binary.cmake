# Checks what the built library really exports and needs at run time.
#   cmake -DCHECK=exports|dependencies|checkers -DLIBRARY=<file> -DFORMAT=elf|pe
#         -DTOOL=<nm for elf exports, objdump otherwise>
#         [-DHEADER=<kiv.h>] [-DSANITIZE=<the build's KIV_SANITIZE>]
#         [-DCHECKED=<the build's KIV_CHECKED>] -P check_binary.cmake
# exports:      the exported names are exactly the kiv_ functions the header
#               declares, no more and no fewer;
# dependencies: the library needs the C library only (ELF: libc, and
#               libpthread where separate; PE: KERNEL32.dll and msvcrt.dll);
#               a sanitized build may also need the sanitizer runtimes;
# checkers:     the messages of the invariant checkers and of their abort
#               path are in the library exactly when it is the checked
#               build: a release library carries no checker (TOOL unused).

if(FORMAT STREQUAL "elf")
    if(CHECK STREQUAL "exports")
        execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
            OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    else()
        execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    endif()
else()
    execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")

set(found "")
if(CHECK STREQUAL "exports")
    file(READ ${HEADER} header)
    string(REGEX MATCHALL "KIV_API[^;(]*KIV_CALL[ *]*kiv_[a-z0-9_]+\\(" decls "${header}")
    set(declared "")
    foreach(decl IN LISTS decls)
        string(REGEX REPLACE ".*(kiv_[a-z0-9_]+)\\($" "\\1" name "${decl}")
        list(APPEND declared ${name})
    endforeach()
    if(FORMAT STREQUAL "elf")
        foreach(line IN LISTS lines)
            if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
                list(APPEND found ${CMAKE_MATCH_1})
            endif()
        endforeach()
    else()
        set(in_table FALSE)
        foreach(line IN LISTS lines)
            if(line MATCHES "Ordinal/Name Pointer")
                set(in_table TRUE)
            elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] ([^ ]+)$")
                list(APPEND found ${CMAKE_MATCH_1})
            elseif(in_table AND line MATCHES "^[ \t]*$")
                set(in_table FALSE)
            endif()
        endforeach()
    endif()
    set(extra ${found})
    list(REMOVE_ITEM extra ${declared})
    set(missing ${declared})
    if(found)
        list(REMOVE_ITEM missing ${found})
    endif()
    list(LENGTH declared n_declared)
    list(LENGTH found n_found)
    message(STATUS "header declares ${n_declared} functions; ${LIBRARY} exports ${n_found} names")
    if(extra)
        message(FATAL_ERROR "exported but not declared in the header: ${extra}")
    endif()
    if(missing)
        message(FATAL_ERROR "declared in the header but not exported: ${missing}")
    endif()
elseif(CHECK STREQUAL "checkers")
    # One message of each family's checker, and the checked build's abort
    # message: all of them in the checked library, none in the release one.
    set(markers "invariant broken" "state 1: a slot pointer is set without a buffer"
        "H1: a heap without an array" "T1: capacity is not 4 x 2" "a child's parent link does not")
    foreach(marker IN LISTS markers)
        file(STRINGS ${LIBRARY} hits REGEX "${marker}")
        if(CHECKED AND NOT hits)
            message(FATAL_ERROR "the checked build lacks a checker: no \"${marker}\" in ${LIBRARY}")
        elseif(NOT CHECKED AND hits)
            message(FATAL_ERROR "the release library carries a checker: \"${marker}\" in ${LIBRARY}")
        endif()
    endforeach()
    message(STATUS "${LIBRARY}: checkers present: ${CHECKED}")
else()
    foreach(line IN LISTS lines)
        # One MATCHES per if(): a later failed match in the same condition
        # clears CMAKE_MATCH_1.
        if(line MATCHES "NEEDED +([^ ]+)$")
            list(APPEND found ${CMAKE_MATCH_1})
        elseif(line MATCHES "DLL Name: ([^ ]+)$")
            list(APPEND found ${CMAKE_MATCH_1})
        endif()
    endforeach()
    if(FORMAT STREQUAL "elf")
        set(allowed "^(libc\\.so\\.6|libpthread\\.so\\.0)$")
        if(SANITIZE)
            # The sanitizer runtimes, and the C++ runtime they link the
            # library with; this library is a test build, never shipped.
            set(allowed "^(libc\\.so\\.6|libpthread\\.so\\.0|lib(a|ub|t)san\\.so\\.[0-9]+|libstdc\\+\\+\\.so\\.6|libm\\.so\\.6|libgcc_s\\.so\\.1)$")
        endif()
    else()
        set(allowed "^([Kk][Ee][Rr][Nn][Ee][Ll]32\\.dll|[Mm][Ss][Vv][Cc][Rr][Tt]\\.dll)$")
    endif()
    message(STATUS "${LIBRARY} needs: ${found}")
    foreach(dep IN LISTS found)
        if(NOT dep MATCHES "${allowed}")
            message(FATAL_ERROR "unexpected run-time dependency: ${dep}")
        endif()
    endforeach()
endif()
