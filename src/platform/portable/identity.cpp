// What the portable backend does its own way: thread ids from a counter,
// the thread that loaded the library told by a mark it left, and a pin by
// the library's own file name.
#include <dlfcn.h>

#include <atomic>

#include "platform/posix/backend.h"

namespace kiv::platform::posix {
namespace {

// The next foreign id: 0x80000000 and up, once each. After 2^31 threads have
// asked, the ids begin again at the first; no thread of the library's can
// have them, as bit 31 is set.
std::atomic<std::uint32_t> foreign_ids{0};

// Static thread-local storage, as the backend's state is (tls.h): reached
// without a call, and without a dependency on the dynamic loader.
constinit thread_local std::uint32_t foreign_id __attribute__((tls_model("initial-exec"))) = 0;

// Set on the thread that ran the library's constructors: the main thread
// when the program was linked with the library, or the thread that called
// dlopen.
constinit thread_local bool loader __attribute__((tls_model("initial-exec"))) = false;

__attribute__((constructor)) void mark_loader()
{
    loader = true;
}

} // namespace

// Given at a thread's first call, so two threads never share one, even when
// one has ended before the other began.
std::uint32_t foreign_thread_id()
{
    if (foreign_id == 0)
        foreign_id = 0x80000000u | foreign_ids.fetch_add(1, std::memory_order_relaxed);
    return foreign_id;
}

// POSIX cannot name the main thread. The loader thread stands for it: a
// program linked with the library has loaded it on its main thread, and one
// that loads it with dlopen normally unloads it from the same thread, which
// then does not end inside the library at the same time.
bool may_end_unwatched()
{
    return !loader;
}

// KIV_LIBRARY_FILE is the shared library's own name (its soname), which
// dlopen matches against the libraries already loaded: a second reference
// to this one. Where the loader offers RTLD_NOLOAD the call loads nothing
// that was not loaded already. A build without the name (the static test
// library) has nothing to pin.
bool pin()
{
#ifdef KIV_LIBRARY_FILE
    int flags = RTLD_LAZY;
#ifdef RTLD_NOLOAD
    flags |= RTLD_NOLOAD;
#endif
    return dlopen(KIV_LIBRARY_FILE, flags) != nullptr;
#else
    return false;
#endif
}

} // namespace kiv::platform::posix
