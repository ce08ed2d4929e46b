# The reference: `cmake --build <dir> --target kiv_reference` writes the HTML
# generated from the headers of include/ into <dir>/reference/html. Three
# tests in the test command: the real headers must produce no warning, a
# kiv.h with one export's comment removed must fail, and the doc component
# must install the HTML.
#
# KIV_REFERENCE is AUTO, ON or OFF. AUTO builds the target when Doxygen is
# found, and otherwise adds a test that reports it as skipped; under CI (the
# CI environment variable set) AUTO means ON. The legs turn it OFF: the
# header is the same in each.

# Below another project the default is OFF: the parent's build neither needs
# Doxygen nor gets the target.
if(PROJECT_IS_TOP_LEVEL)
    set(kiv_reference_default AUTO)
else()
    set(kiv_reference_default OFF)
endif()
set(KIV_REFERENCE ${kiv_reference_default} CACHE STRING "Generate the HTML reference with Doxygen and test it: AUTO, ON or OFF")

set(kiv_reference_mode ${KIV_REFERENCE})
if(kiv_reference_mode STREQUAL "AUTO" AND "$ENV{CI}" MATCHES "^(1|true|TRUE|yes|on|ON)$")
    set(kiv_reference_mode ON)
endif()
if(kiv_reference_mode STREQUAL "OFF")
    return()
endif()

find_program(KIV_DOXYGEN NAMES doxygen)
if(NOT KIV_DOXYGEN)
    if(kiv_reference_mode STREQUAL "ON")
        message(FATAL_ERROR "The reference is required but this machine lacks doxygen (package doxygen)")
    endif()
    message(WARNING "reference skipped; missing: doxygen (package doxygen)")
    if(KIV_TESTS)
        add_test(NAME ${KIV_TEST_PREFIX}docs.reference.skipped COMMAND ${CMAKE_COMMAND} -E echo
            "SKIPPED: the reference was not built; missing: doxygen (package doxygen)")
        set_tests_properties(${KIV_TEST_PREFIX}docs.reference.skipped PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED")
    endif()
    return()
endif()

function(kiv_reference_command out output)
    set(${out} ${CMAKE_COMMAND} -DDOXYGEN=${KIV_DOXYGEN}
        -DTEMPLATE=${PROJECT_SOURCE_DIR}/docs/Doxyfile.in
        -DINCLUDE=${PROJECT_SOURCE_DIR}/include -DDOCS=${PROJECT_SOURCE_DIR}/docs
        -DOUTPUT=${output} -DVERSION=${PROJECT_VERSION} ${ARGN}
        -P ${PROJECT_SOURCE_DIR}/cmake/reference.cmake PARENT_SCOPE)
endfunction()

kiv_reference_command(command ${CMAKE_BINARY_DIR}/reference)
add_custom_target(kiv_reference COMMAND ${command}
    COMMENT "Generating the HTML reference from the headers"
    SOURCES ${PROJECT_SOURCE_DIR}/include/kiv.h ${PROJECT_SOURCE_DIR}/docs/Doxyfile.in
        ${PROJECT_SOURCE_DIR}/docs/reference.md)

# Installed as the component doc, into <prefix>/share/doc/kiv/html, and
# generated then: `cmake --install <dir> --component doc`. A plain install
# and the packages leave it out unless they name the component; a build
# that installs nothing (KIV_INSTALL off) has no such rule.
if(NOT DEFINED KIV_INSTALL OR KIV_INSTALL)
    string(JOIN "\" \"" kiv_quoted ${command})
    install(CODE "execute_process(COMMAND \"${kiv_quoted}\" RESULT_VARIABLE kiv_rc)
if(NOT kiv_rc EQUAL 0)
    message(FATAL_ERROR \"the HTML reference could not be generated\")
endif()" COMPONENT doc EXCLUDE_FROM_ALL)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/reference/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
        COMPONENT doc EXCLUDE_FROM_ALL)
endif()

if(KIV_TESTS)
    add_test(NAME ${KIV_TEST_PREFIX}docs.reference COMMAND ${command})
    kiv_reference_command(command ${CMAKE_BINARY_DIR}/reference_undocumented
        -DEXPECT_UNDOCUMENTED=kiv_heap_size)
    add_test(NAME ${KIV_TEST_PREFIX}docs.reference_undocumented COMMAND ${command})
    set_tests_properties(${KIV_TEST_PREFIX}docs.reference ${KIV_TEST_PREFIX}docs.reference_undocumented
        PROPERTIES TIMEOUT 120)
    if(NOT DEFINED KIV_INSTALL OR KIV_INSTALL)
        # The doc component in a prefix of its own: the main page, the C++
        # header's page and the macros' page are there.
        add_test(NAME ${KIV_TEST_PREFIX}docs.install
            COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                -DPREFIX=${CMAKE_BINARY_DIR}/reference_installed -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
                -P ${PROJECT_SOURCE_DIR}/cmake/reference_installed.cmake)
        # Both write <dir>/reference.
        set_tests_properties(${KIV_TEST_PREFIX}docs.reference ${KIV_TEST_PREFIX}docs.install
            PROPERTIES RESOURCE_LOCK kiv_reference)
        set_tests_properties(${KIV_TEST_PREFIX}docs.install PROPERTIES TIMEOUT 120)
    endif()
endif()
