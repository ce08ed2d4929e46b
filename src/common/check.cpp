#include "common/check.h"

#include <cstdio>
#include <cstdlib>

namespace kiv {

void check_failed(const char *container, const char *problem)
{
    std::fprintf(stderr, "kiv: %s invariant broken: %s\n", container, problem);
    std::fflush(stderr);
    std::abort();
}

} // namespace kiv
