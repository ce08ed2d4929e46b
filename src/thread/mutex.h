// Taking a kiv_mutex as kiv_mutex_lock does, with a race detector told
// around the entry, for the entries of the platform's critical section: the
// plain one (kiv_mutex_lock) and the contended one a condition variable's
// woken waiter takes its mutex back with.
#ifndef KIV_THREAD_MUTEX_H
#define KIV_THREAD_MUTEX_H

#include <cstdint>

#include "kiv.h"

#include "common/annotate.h"
#include "platform/platform.h"

namespace kiv {

template <std::int32_t (*Enter)(platform::critical_section *)>
inline std::int32_t lock_mutex(kiv_mutex *mutex)
{
    if (annotate::on) [[unlikely]] {
        annotate::mutex_pre_lock(mutex, 0);
        Enter(mutex);
        annotate::mutex_post_lock(mutex, 0);
        return 0;
    }
    return Enter(mutex);
}

} // namespace kiv

#endif
