# Generates the HTML reference from one header with Doxygen:
#   cmake -DDOXYGEN=<doxygen> -DTEMPLATE=<Doxyfile.in> -DHEADER=<kiv.h>
#         -DOUTPUT=<dir> -DVERSION=<x.y.z> [-DEXPECT_UNDOCUMENTED=<name>]
#         -P reference.cmake
# Fails when Doxygen warns: an export without its comment, a parameter or a
# result left undescribed, a comment that does not parse. With
# EXPECT_UNDOCUMENTED the header is first copied without the comment above
# that function, and the run must fail naming it: the proof that the check
# catches an undocumented export.

set(input ${HEADER})
if(EXPECT_UNDOCUMENTED)
    file(READ ${HEADER} text)
    # The comment block right above the declaration of the named function.
    string(REGEX REPLACE "/\\*\\*([^*]|\\*+[^*/])*\\*+/\n(KIV_API[^\n]*[ *]${EXPECT_UNDOCUMENTED}\\()"
        "\\2" stripped "${text}")
    if(stripped STREQUAL text)
        message(FATAL_ERROR "no documented declaration of ${EXPECT_UNDOCUMENTED} in ${HEADER}")
    endif()
    file(MAKE_DIRECTORY ${OUTPUT}/input)
    set(input ${OUTPUT}/input/kiv.h)
    file(WRITE ${input} "${stripped}")
endif()

file(REMOVE_RECURSE ${OUTPUT}/html)
file(MAKE_DIRECTORY ${OUTPUT})
set(PROJECT_VERSION ${VERSION})
set(KIV_REFERENCE_INPUT ${input})
set(KIV_REFERENCE_OUTPUT ${OUTPUT})
configure_file(${TEMPLATE} ${OUTPUT}/Doxyfile @ONLY)
execute_process(COMMAND ${DOXYGEN} ${OUTPUT}/Doxyfile RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(warnings "")
if(EXISTS ${OUTPUT}/warnings.txt)
    file(READ ${OUTPUT}/warnings.txt warnings)
endif()

if(EXPECT_UNDOCUMENTED)
    if(rc EQUAL 0 OR NOT warnings MATCHES "${EXPECT_UNDOCUMENTED}[^\n]*not documented")
        message(FATAL_ERROR "an undocumented ${EXPECT_UNDOCUMENTED} did not fail the reference:\n${warnings}${err}")
    endif()
    message(STATUS "an undocumented ${EXPECT_UNDOCUMENTED} fails the reference, as it must")
    return()
endif()
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the reference has problems:\n${warnings}${out}${err}")
endif()
message(STATUS "reference: ${OUTPUT}/html/index.html")
