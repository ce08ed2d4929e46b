// The frame: kiv_result and the process-wide error hook.
//
// The hook is one pointer that kiv_set_error_func writes and kiv_result
// reads, from any thread and without a lock. It is an atomic so that a
// concurrent change is not a data race; it is only ever loaded and stored,
// never changed by a read-modify-write, so the two steps of
// kiv_set_error_func stay two separate steps.
#include "kiv.h"

#include <atomic>

namespace {

std::atomic<kiv_error_func> error_hook{nullptr};

} // namespace

extern "C" {

KIV_API int32_t KIV_CALL kiv_result(int32_t code)
{
    if (code == 0)
        return 0;
    // Read once and call exactly what was read: a concurrent change makes us
    // call the old hook or the new one, never a null pointer.
    kiv_error_func hook = error_hook.load(std::memory_order_acquire);
    if (hook != nullptr)
        hook(code);
    return code;
}

KIV_API void KIV_CALL kiv_set_error_func(kiv_error_func func, kiv_error_func *previous)
{
    if (previous != nullptr)
        *previous = error_hook.load(std::memory_order_acquire);
    error_hook.store(func, std::memory_order_release);
}

} // extern "C"
