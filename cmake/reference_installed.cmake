# Installs the doc component of the build tree BUILD into PREFIX and checks
# that the reference is there, in PREFIX/DOCDIR/html: its main page (not
# blank), the page of each family's macros and of the C++ header.
#   cmake -DBUILD=<dir> -DPREFIX=<dir> -DDOCDIR=<dir below the prefix>
#         -P reference_installed.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component doc --prefix ${PREFIX}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component doc failed:\n${out}${err}")
endif()
set(html ${PREFIX}/${DOCDIR}/html)
# Each page, and a phrase it must hold.
foreach(check
        "index.html|The families"
        "index.html|Where to start"
        "group__macros.html|KIV_STATIC"
        "group__macros.html|KIV_CALL"
        "group__version.html|KIV_VERSION_MAJOR"
        "kiv_8hpp.html|kiv.hpp"
        "md_cpp.html|The C++ face")
    string(REPLACE "|" ";" check "${check}")
    list(GET check 0 page)
    list(GET check 1 phrase)
    if(NOT EXISTS ${html}/${page})
        message(FATAL_ERROR "the doc component did not install ${html}/${page}")
    endif()
    file(READ ${html}/${page} text)
    string(FIND "${text}" "${phrase}" at)
    if(at LESS 0)
        message(FATAL_ERROR "${html}/${page} does not mention ${phrase}")
    endif()
endforeach()
# Nothing but the reference.
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(FILTER installed EXCLUDE REGEX "^${DOCDIR}/html/")
if(installed)
    message(FATAL_ERROR "the doc component installed more than the reference: ${installed}")
endif()
message(STATUS "the reference is installed in ${html}")
