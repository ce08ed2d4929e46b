/*
 * Reports a broken invariant on stderr and ends the process with abort, so no atexit handler or
 * static destructor runs afterwards.
 */
#include "common/check.h"

#include <cstdio>
#include <cstdlib>

namespace kiv {

void check_failed(const char *container, const char *problem)
{
    std::fprintf(stderr,
                 "kiv: %s invariant broken: %s (a library fault, or callbacks that are "
                 "not consistent: a compare that is no order, a hash that changes)\n",
                 container, problem);
    std::fflush(stderr);
    std::abort();
}

} // namespace kiv
