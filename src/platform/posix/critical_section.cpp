// Critical sections on POSIX: a recursive pthread mutex, which counts the
// owner's levels and lets the owner's trylock succeed, as required.
#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace kiv::platform {
namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(critical_section));
static_assert(alignof(pthread_mutex_t) <= alignof(critical_section));

pthread_mutex_t *native(critical_section *cs)
{
    return reinterpret_cast<pthread_mutex_t *>(cs->opaque);
}

} // namespace

void cs_init(critical_section *cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (cs->opaque) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

void cs_delete(critical_section *cs)
{
    pthread_mutex_destroy(native(cs));
}

void cs_enter(critical_section *cs)
{
    pthread_mutex_lock(native(cs));
}

bool cs_try_enter(critical_section *cs)
{
    return pthread_mutex_trylock(native(cs)) == 0;
}

void cs_leave(critical_section *cs)
{
    pthread_mutex_unlock(native(cs));
}

} // namespace kiv::platform
