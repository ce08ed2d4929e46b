# Writes the source release, run as `cmake -P` by the kiv_dist target and by
# the install.dist test: OUTPUT, a .tar.gz of the files git tracks in the
# commit checked out in SOURCE_DIR, under kiv-VERSION/, as `git archive`
# gives them (reproducible: the commit's time on every entry, gzip without
# a name or time). Changes not committed are not in it. GIT is git.
foreach(var GIT SOURCE_DIR VERSION OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "make_dist.cmake needs ${var}")
    endif()
endforeach()
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} archive --format=tar.gz
        --prefix=kiv-${VERSION}/ -o ${OUTPUT} HEAD
    RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git archive failed (${rc}): ${err}")
endif()
message(STATUS "source release: ${OUTPUT}")
