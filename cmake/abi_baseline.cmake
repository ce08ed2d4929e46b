# The ABI of libkiv.so against its description in the tree, made by abidw
# (abigail-tools) from the library's debug information:
#   cmake -DMODE=check|write -DLIBRARY=<libkiv.so.N.x.y> -DBASELINE=<file>
#         -DHEADERS=<include dir> -DSOURCE_DIR=<tree> -DABIDW=<abidw>
#         -DABIDIFF=<abidiff> -P abi_baseline.cmake
# check: abidiff compares the library with the baseline and fails on any
#        difference in the functions, their signatures or the public types
#        they reach;
# write: renews the baseline from the library (on purpose only: see
#        docs/install.md, "The ABI baseline").
# The description holds the public types only, and no path of the machine
# that wrote it.

if(MODE STREQUAL "write")
    execute_process(COMMAND ${ABIDW} --no-corpus-path --no-comp-dir-path --no-show-locs
            --no-elf-needed --type-id-style hash --headers-dir ${HEADERS} --drop-private-types
            ${LIBRARY}
        OUTPUT_VARIABLE abi RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "abidw failed (${rc}) on ${LIBRARY}")
    endif()
    # Translation units named by their place in the tree.
    string(REPLACE "path='${SOURCE_DIR}/" "path='" abi "${abi}")
    if(abi MATCHES "path='/")
        message(FATAL_ERROR "the description of ${LIBRARY} still names absolute paths")
    endif()
    file(WRITE ${BASELINE} "${abi}")
    message(STATUS "wrote ${BASELINE}")
elseif(MODE STREQUAL "check")
    if(NOT EXISTS ${BASELINE})
        message(FATAL_ERROR "no ABI baseline ${BASELINE} for this SONAME; "
            "write one on purpose (docs/install.md, \"The ABI baseline\")")
    endif()
    # The library's own side keeps its private types: abidiff then compares
    # the public ones the baseline holds, and takes a type the baseline
    # knows only by name (kiv_array) as the same whatever its inside.
    # Filtering the library by the headers would hide changes of the public
    # types.
    execute_process(COMMAND ${ABIDIFF} ${BASELINE} ${LIBRARY}
        OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE rc)
    # abidiff's status: bit 0 an error, bit 1 a usage error, bit 2 an ABI
    # change, bit 3 a change known to be incompatible.
    if(NOT rc MATCHES "^[0-9]+$" OR rc GREATER_EQUAL 16)
        message(FATAL_ERROR "abidiff failed (${rc}):\n${report}")
    endif()
    math(EXPR errors "${rc} & 3")
    math(EXPR changes "${rc} & 12")
    if(NOT errors EQUAL 0)
        message(FATAL_ERROR "abidiff failed (${rc}):\n${report}")
    elseif(NOT changes EQUAL 0)
        message(FATAL_ERROR "${LIBRARY} differs from the ABI baseline ${BASELINE}:\n${report}\n"
            "A change the library's users must not notice is a fault; one made on purpose "
            "renews the baseline, and one that breaks programs built against the old ABI "
            "also takes a new SONAME (docs/install.md, \"The ABI baseline\").")
    endif()
    message(STATUS "${LIBRARY} has the ABI of ${BASELINE}")
else()
    message(FATAL_ERROR "MODE is check or write")
endif()
