// Threads: start, join and self. L1 to L5 are the rules in registry.h.
//
// A thread_record is reference-counted under the library lock:
//
//   kiv_thread_create     refs = 1 (the running thread), inserted
//   kiv_thread_join       +1 before it waits, -1 once woken
//   thread_start          -1 once func has returned
//   refs reaches 0        whoever dropped it erases the record: the destroy
//                         slot closes the handle and frees the record
//
// So a record lives while its thread runs its function or someone waits for
// it, and not a moment longer: a thread that ends with nobody waiting leaves
// nothing behind, and a later join of its id reports 3. The creator holds the
// lock from before the start until the record is in the registry, so
// thread_start, which needs the lock to drop its reference, always finds its
// record there. `result` is written by the ending thread before it takes the
// lock and read by a joiner under the lock after its wait, so the lock
// orders the two.
#include "kiv.h"

#include "common/annotate.h"
#include "common/memory.h"
#include "platform/platform.h"
#include "thread/registry.h"

namespace kiv {
namespace {

// Drops one reference under the library lock; the last one erases.
void thread_release(thread_record *record)
{
    if (--record->refs == 0)
        kiv_table_erase_record(thread_registry, record);
}

// The entry routine of every thread kiv_thread_create starts. The exit code
// is always 0: the result reaches joiners only through the record.
unsigned KIV_THREAD_CALL thread_start(void *arg)
{
    auto *record = static_cast<thread_record *>(arg);
    if (annotate::on) [[unlikely]]
        annotate::acquire(record); // what the creator did before the start
    record->result = record->func(record->arg);
    if (annotate::on) [[unlikely]]
        annotate::thread_end();
    platform::cs_enter(&library_lock);
    thread_release(record);
    platform::cs_leave(&library_lock);
    return 0;
}

} // namespace
} // namespace kiv

using kiv::thread_record;

extern "C" {

// Room in the registry is reserved before the start, so that once the
// platform has started the thread the insertion cannot fail; a failed start
// frees a registry made only for it, leaving everything as it was.
KIV_API int32_t KIV_CALL kiv_thread_create(kiv_thread *thread, kiv_thread_func func, void *arg)
{
    auto *record = static_cast<thread_record *>(kiv::mem_malloc(sizeof(thread_record)));
    if (record == nullptr)
        return kiv_result(KIV_EAGAIN);
    *record = thread_record{func, arg, nullptr, 0, nullptr, 1};

    std::int32_t code = KIV_EAGAIN;
    if (kiv::annotate::on) [[unlikely]]
        kiv::annotate::release(record);
    kiv::platform::cs_enter(&kiv::library_lock);
    bool created = false;
    if (kiv::thread_registry_reserve(&created)) {
        record->handle = kiv::platform::thread_start(kiv::thread_start, record, &record->id);
        if (record->handle != nullptr) {
            // The reservation guarantees that this insertion allocates nothing
            // and so cannot fail.
            kiv_table_insert(kiv::thread_registry, record);
            *thread = record->id;
            code = 0;
        } else if (created) {
            // A failed start creates nothing.
            kiv_table_free(kiv::thread_registry);
            kiv::thread_registry = nullptr;
        }
    }
    kiv::platform::cs_leave(&kiv::library_lock);
    if (code != 0)
        kiv::mem_free(record);
    return kiv_result(code);
}

// The platform's wait on the handle ends only after the thread's exit
// processing, key destructors included, which is why a join that answers 0
// comes after them.
KIV_API int32_t KIV_CALL kiv_thread_join(kiv_thread thread, void **result)
{
    if (thread == kiv::platform::current_thread_id())
        return kiv_result(KIV_EDEADLK);

    std::int32_t code = KIV_ESRCH;
    kiv::platform::cs_enter(&kiv::library_lock);
    auto *record = kiv::thread_registry != nullptr
                       ? static_cast<thread_record *>(kiv_table_find(kiv::thread_registry, &thread))
                       : nullptr;
    if (record != nullptr) {
        // Our reference keeps the record and its handle alive (L3) while we
        // wait without the lock.
        ++record->refs;
        kiv::platform::cs_leave(&kiv::library_lock);
        std::uint32_t waited = kiv::platform::thread_wait(record->handle);
        kiv::platform::cs_enter(&kiv::library_lock);
        code = waited == kiv::platform::wait_object_0 ? 0 : KIV_EINVAL;
        if (code == 0 && result != nullptr)
            *result = record->result;
        kiv::thread_release(record);
    }
    kiv::platform::cs_leave(&kiv::library_lock);
    if (kiv::annotate::on && (code == 0 || code == KIV_ESRCH)) [[unlikely]]
        kiv::annotate::thread_joined();
    return kiv_result(code);
}

KIV_API kiv_thread KIV_CALL kiv_thread_self(void)
{
    return kiv::platform::current_thread_id();
}

} // extern "C"
