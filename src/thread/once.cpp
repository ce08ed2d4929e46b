// One-time initialisation without a lock.
//
// The word moves 0 -> 1 -> 2 and never back: the compare-and-swap 0 -> 1
// elects the one caller that runs init, the exchange to 2 publishes its end.
// Both are sequentially consistent, so everything init wrote is visible to
// whoever reads the 2. Callers that find 1 give up their time slice and read
// again until the word is no longer 1. Any value other than 0 and 1 counts as
// done.
#include "kiv.h"

#include <atomic>

#include "common/annotate.h"
#include "platform/platform.h"

namespace {

constexpr kiv_once once_running = 1;
constexpr kiv_once once_done = 2;

bool once_finished(kiv_once value)
{
    return value != 0 && value != once_running;
}

} // namespace

extern "C" {

KIV_API int32_t KIV_CALL kiv_thread_once(kiv_once *once, kiv_once_func init)
{
    std::atomic_ref<kiv_once> word(*once);
    // The common case, a word long done, costs one acquiring load; it pairs
    // with the exchange below, so init's writes are visible here too.
    if (once_finished(word.load(std::memory_order_acquire))) [[likely]] {
        if (kiv::annotate::on) [[unlikely]]
            kiv::annotate::acquire(once); // what init wrote, for a race detector
        return 0;
    }
    kiv_once found = 0;
    if (word.compare_exchange_strong(found, once_running)) {
        init();
        if (kiv::annotate::on) [[unlikely]]
            kiv::annotate::release(once);
        word.exchange(once_done);
        return 0;
    }
    while (found == once_running) {
        kiv::platform::yield();
        // A compare-and-swap of 2 for 2 changes nothing; it is a read with
        // full ordering.
        found = once_done;
        word.compare_exchange_strong(found, once_done);
    }
    if (kiv::annotate::on) [[unlikely]]
        kiv::annotate::acquire(once);
    return 0;
}

} // extern "C"
