// kiv_mutex: the platform's critical section and nothing more. The public
// storage is the critical section itself (platform::critical_section is
// kiv_mutex), so each function is the one platform operation.
//
// The mutex is recursive with counted ownership: the holder's lock and
// trylock succeed at once, and the mutex is free for other threads only
// after one unlock per successful lock and trylock. Only the holder
// unlocks. A busy trylock is an ordinary outcome, not a failure: its 16 is
// returned directly and never reaches the error hook.
//
// Each operation also tells a race detector, when one is loaded, what it did
// (common/annotate.h); without one that is a single branch.
#include "kiv.h"

#include "common/annotate.h"
#include "platform/platform.h"
#include "thread/mutex.h"

extern "C" {

KIV_API int32_t KIV_CALL kiv_mutex_init(kiv_mutex *mutex)
{
    kiv::platform::cs_init(mutex);
    if (kiv::annotate::on) [[unlikely]]
        kiv::annotate::mutex_create(mutex);
    return 0;
}

KIV_API void KIV_CALL kiv_mutex_destroy(kiv_mutex *mutex)
{
    if (kiv::annotate::on) [[unlikely]]
        kiv::annotate::mutex_destroy(mutex);
    kiv::platform::cs_delete(mutex);
}

KIV_API int32_t KIV_CALL kiv_mutex_lock(kiv_mutex *mutex)
{
    return kiv::lock_mutex<kiv::platform::cs_enter>(mutex);
}

KIV_API int32_t KIV_CALL kiv_mutex_trylock(kiv_mutex *mutex)
{
    if (kiv::annotate::on) [[unlikely]] {
        using kiv::annotate::try_lock;
        using kiv::annotate::try_lock_failed;
        kiv::annotate::mutex_pre_lock(mutex, try_lock);
        const bool taken = kiv::platform::cs_try_enter(mutex);
        kiv::annotate::mutex_post_lock(mutex, taken ? try_lock : try_lock | try_lock_failed);
        return taken ? 0 : KIV_EBUSY;
    }
    return kiv::platform::cs_try_enter(mutex) ? 0 : KIV_EBUSY;
}

KIV_API void KIV_CALL kiv_mutex_unlock(kiv_mutex *mutex)
{
    if (kiv::annotate::on) [[unlikely]] {
        kiv::annotate::mutex_pre_unlock(mutex);
        kiv::platform::cs_leave(mutex);
        kiv::annotate::mutex_post_unlock(mutex);
        return;
    }
    kiv::platform::cs_leave(mutex);
}

} // extern "C"
