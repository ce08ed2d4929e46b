// The race detectors' hooks of annotate.h.
#include "common/annotate.h"

#if defined(KIV_ANNOTATE)

#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>) && __has_include(<valgrind/drd.h>)
#include <valgrind/helgrind.h>
#include <valgrind/drd.h>
#define KIV_ANNOTATE_VALGRIND 1
#endif
#endif

// ThreadSanitizer's public annotation interface, declared here rather than
// through its header so that building needs nothing of it. Weak: null
// unless the program carries the runtime.
extern "C" {
__attribute__((weak)) void __tsan_acquire(void *addr);
__attribute__((weak)) void __tsan_release(void *addr);
__attribute__((weak)) void __tsan_mutex_create(void *addr, unsigned flags);
__attribute__((weak)) void __tsan_mutex_destroy(void *addr, unsigned flags);
__attribute__((weak)) void __tsan_mutex_pre_lock(void *addr, unsigned flags);
__attribute__((weak)) void __tsan_mutex_post_lock(void *addr, unsigned flags, int recursion);
__attribute__((weak)) int __tsan_mutex_pre_unlock(void *addr, unsigned flags);
__attribute__((weak)) void __tsan_mutex_post_unlock(void *addr, unsigned flags);
}

namespace kiv::annotate {
namespace {

// The kiv mutex is recursive: a holder may take it again.
constexpr unsigned write_reentrant = 1u << 1;

bool tsan = false;
#if defined(KIV_ANNOTATE_VALGRIND)
bool valgrind = false;
#endif

// Runs as the library loads, before any of its functions can be called
// and before any thread of the library exists; `on` never changes later.
__attribute__((constructor)) void detect()
{
    tsan = __tsan_acquire != nullptr && __tsan_release != nullptr &&
           __tsan_mutex_pre_lock != nullptr && __tsan_mutex_post_lock != nullptr &&
           __tsan_mutex_pre_unlock != nullptr && __tsan_mutex_post_unlock != nullptr &&
           __tsan_mutex_create != nullptr && __tsan_mutex_destroy != nullptr;
#if defined(KIV_ANNOTATE_VALGRIND)
    valgrind = RUNNING_ON_VALGRIND != 0;
    on = tsan || valgrind;
#else
    on = tsan;
#endif
}

char thread_end_address;

// Helgrind's and DRD's happens-before marks; each tool ignores the other's.
void valgrind_before(const void *address)
{
#if defined(KIV_ANNOTATE_VALGRIND)
    if (valgrind) {
        ANNOTATE_HAPPENS_BEFORE(address);
        VALGRIND_DO_CLIENT_REQUEST_STMT(VG_USERREQ__DRD_ANNOTATE_HAPPENS_BEFORE, address, 0, 0, 0, 0);
    }
#else
    (void)address;
#endif
}

void valgrind_after(const void *address)
{
#if defined(KIV_ANNOTATE_VALGRIND)
    if (valgrind) {
        ANNOTATE_HAPPENS_AFTER(address);
        VALGRIND_DO_CLIENT_REQUEST_STMT(VG_USERREQ__DRD_ANNOTATE_HAPPENS_AFTER, address, 0, 0, 0, 0);
    }
#else
    (void)address;
#endif
}

} // namespace

bool on = false;

void mutex_create(void *mutex)
{
    if (tsan)
        __tsan_mutex_create(mutex, write_reentrant);
}

void mutex_destroy(void *mutex)
{
    if (tsan)
        __tsan_mutex_destroy(mutex, 0);
}

void mutex_pre_lock(void *mutex, unsigned flags)
{
    if (tsan)
        __tsan_mutex_pre_lock(mutex, flags | write_reentrant);
}

void mutex_post_lock(void *mutex, unsigned flags)
{
    if (tsan)
        __tsan_mutex_post_lock(mutex, flags | write_reentrant, 0);
    if ((flags & try_lock_failed) == 0)
        valgrind_after(mutex);
}

void mutex_pre_unlock(void *mutex)
{
    if (tsan)
        __tsan_mutex_pre_unlock(mutex, 0);
    valgrind_before(mutex);
}

void mutex_post_unlock(void *mutex)
{
    if (tsan)
        __tsan_mutex_post_unlock(mutex, 0);
}

void release(const void *address)
{
    if (tsan)
        __tsan_release(const_cast<void *>(address));
    valgrind_before(address);
}

void acquire(const void *address)
{
    if (tsan)
        __tsan_acquire(const_cast<void *>(address));
    valgrind_after(address);
}

void thread_end()
{
    release(&thread_end_address);
}

void thread_joined()
{
    acquire(&thread_end_address);
}

} // namespace kiv::annotate

#endif
