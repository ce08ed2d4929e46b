# The source release: `cmake --build <dir> --target kiv_dist` writes
# <dir>/packages/kiv-<version>.tar.gz, the tracked files of the commit
# checked out under kiv-<version>/ (cmake/make_dist.cmake). Only in a git
# checkout (a tree unpacked from a release has no history to make one from).

find_package(Git QUIET)
if(NOT GIT_FOUND OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
    return()
endif()
set(KIV_DIST_FILE ${CMAKE_BINARY_DIR}/packages/kiv-${PROJECT_VERSION}.tar.gz)
add_custom_target(kiv_dist
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DVERSION=${PROJECT_VERSION} -DOUTPUT=${KIV_DIST_FILE}
        -P ${PROJECT_SOURCE_DIR}/cmake/make_dist.cmake
    COMMENT "Writing the source release kiv-${PROJECT_VERSION}.tar.gz"
    VERBATIM)
