// Parker groups on Windows: each waiter sleeps on its own thread's event
// (parker.cpp), so a release is an unpark, and there is nothing for a
// batch's wake to do.
#include <cstdint>

#include "platform/platform.h"

namespace kiv::platform {

void parker_group_init(parker_group *) {}

void parker_join(parker *, parker_group *, std::uint32_t) {}

void parker_release(parker *p, parker_batch *)
{
    parker_unpark(p);
}

void parker_wake_batch(parker_group *, const parker_batch *) {}

} // namespace kiv::platform
