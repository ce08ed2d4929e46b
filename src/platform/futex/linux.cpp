// What the Linux backend does its own way: thread ids from the kernel, the
// main thread told by its id, and a pin the loader keeps.
#include <dlfcn.h>
#include <unistd.h>

#include "platform/posix/backend.h"

namespace kiv::platform::posix {

// Kernel thread ids are unique among live threads and below 2^22, so with
// bit 31 set they never meet the ids of the threads this backend starts. A
// thread of such an id has no record, so the kernel's reuse of an id after
// its thread has ended is harmless.
std::uint32_t foreign_thread_id()
{
    return 0x80000000u | static_cast<std::uint32_t>(gettid());
}

// The main thread's end is the process's end: its thread-end pass never
// runs (exit() runs no key destructors).
bool may_end_unwatched()
{
    return gettid() != getpid();
}

// A reference that is never given back, and the loader's mark that this
// library must never be unloaded: dlclose then leaves it mapped.
bool pin()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&pin), &info) == 0 || info.dli_fname == nullptr)
        return false;
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace kiv::platform::posix
