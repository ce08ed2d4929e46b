# Generates the HTML reference from the headers with Doxygen:
#   cmake -DDOXYGEN=<doxygen> -DTEMPLATE=<Doxyfile.in> -DINCLUDE=<include dir>
#         -DDOCS=<docs dir> -DOUTPUT=<dir> -DVERSION=<x.y.z>
#         [-DEXPECT_UNDOCUMENTED=<name>] -P reference.cmake
# The input: every C header below INCLUDE (*.h, each export documented),
# every C++ header (*.hpp) and kiv_ready.h (header-only, with plain
# comments, each shown as it is), DOCS/reference.md as the main page, and
# DOCS/cpp.md, the reference of kiv.hpp. Fails when Doxygen warns:
# an export without its comment, a parameter or a result left undescribed,
# a comment that does not parse, a link that goes nowhere. With
# EXPECT_UNDOCUMENTED kiv.h is first copied without the comment above that
# function, and the run must fail naming it: the proof that the check
# catches an undocumented export.

cmake_minimum_required(VERSION 3.22)

file(GLOB_RECURSE c_headers LIST_DIRECTORIES FALSE ${INCLUDE}/*.h)
file(GLOB_RECURSE cpp_headers LIST_DIRECTORIES FALSE ${INCLUDE}/*.hpp)
set(ready_header ${INCLUDE}/kiv_ready.h)
list(REMOVE_ITEM c_headers ${ready_header})
list(SORT c_headers)
list(SORT cpp_headers)
set(plain_headers ${cpp_headers})
if(EXISTS ${ready_header})
    list(APPEND plain_headers ${ready_header})
endif()
set(header ${INCLUDE}/kiv.h)
if(NOT header IN_LIST c_headers)
    message(FATAL_ERROR "no kiv.h in ${INCLUDE}")
endif()
file(REMOVE_RECURSE ${OUTPUT}/input)
file(MAKE_DIRECTORY ${OUTPUT}/input)
if(EXPECT_UNDOCUMENTED)
    file(READ ${header} text)
    # The comment block right above the declaration of the named function.
    string(REGEX REPLACE "/\\*\\*([^*]|\\*+[^*/])*\\*+/\n(KIV_API[^\n]*[ *]${EXPECT_UNDOCUMENTED}\\()"
        "\\2" stripped "${text}")
    if(stripped STREQUAL text)
        message(FATAL_ERROR "no documented declaration of ${EXPECT_UNDOCUMENTED} in ${header}")
    endif()
    list(REMOVE_ITEM c_headers ${header})
    set(header ${OUTPUT}/input/kiv.h)
    file(WRITE ${header} "${stripped}")
    list(PREPEND c_headers ${header})
endif()
# The header-only headers carry plain comments: each gets a file page that
# shows the header and points to its guide.
set(cpp_pages "")
foreach(plain IN LISTS plain_headers)
    file(RELATIVE_PATH name ${INCLUDE} ${plain})
    string(MAKE_C_IDENTIFIER ${name} id)
    set(page ${OUTPUT}/input/${id}.dox)
    if(plain STREQUAL ready_header)
        set(brief "Ready-made callback tables and helpers over kiv.h, header-only.")
        set(guide "the guide docs/ready.md")
    else()
        set(brief "The C++ face over kiv.h: typed, move-only containers, RAII threads and\n * locks, header-only.")
        set(guide "@ref md_cpp \"The C++ face\"")
    endif()
    file(WRITE ${page} "/**\n * @file ${name}\n * @brief ${brief}\n *\n"
        " * Its reference is the page ${guide}; the header itself\n"
        " * is under \"Go to the source code of this file\".\n */\n")
    list(APPEND cpp_pages ${page})
endforeach()


file(REMOVE_RECURSE ${OUTPUT}/html)
file(MAKE_DIRECTORY ${OUTPUT})
set(PROJECT_VERSION ${VERSION})
set(KIV_REFERENCE_MAINPAGE ${DOCS}/reference.md)
set(KIV_REFERENCE_SED ${CMAKE_CURRENT_LIST_DIR}/reference_headings.sed)
set(KIV_REFERENCE_INCLUDE ${INCLUDE})
set(KIV_REFERENCE_STRIP ${INCLUDE} ${DOCS} ${OUTPUT}/input)
list(TRANSFORM KIV_REFERENCE_STRIP PREPEND "\"")
list(TRANSFORM KIV_REFERENCE_STRIP APPEND "\"")
list(JOIN KIV_REFERENCE_STRIP " " KIV_REFERENCE_STRIP)
set(KIV_REFERENCE_INPUT ${KIV_REFERENCE_MAINPAGE} ${c_headers} ${plain_headers} ${cpp_pages}
    ${DOCS}/cpp.md)
list(TRANSFORM KIV_REFERENCE_INPUT PREPEND "\"")
list(TRANSFORM KIV_REFERENCE_INPUT APPEND "\"")
list(JOIN KIV_REFERENCE_INPUT " " KIV_REFERENCE_INPUT)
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
