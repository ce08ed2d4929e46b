// Thread-local keys: the platform's storage index plus, for a key with a
// destructor, a key_record in the key registry (L4 in registry.h), which the
// thread-end pass walks. The index is obtained before, and given back after,
// the work on the registry, which alone takes the library lock; get and set
// take no lock at all.
#include "kiv.h"

#include "common/memory.h"
#include "platform/platform.h"
#include "thread/registry.h"

namespace kiv {
namespace {

// Enters a new key_record in the key registry, creating the registry on first
// need. False when memory ran out; the registry then holds nothing new (it
// may have been created, empty).
bool key_register(kiv_key key, kiv_key_destructor destructor)
{
    platform::cs_enter(&library_lock);
    if (key_registry == nullptr)
        key_registry = kiv_table_create(&key_registry_ops, nullptr);
    bool entered = false;
    if (key_registry != nullptr) {
        if (auto *record = static_cast<key_record *>(mem_malloc(sizeof(key_record)))) {
            *record = key_record{key, destructor};
            // The insertion reports nothing; when it cannot grow the table,
            // the table is unchanged and the record still ours.
            std::int32_t before = kiv_table_size(key_registry);
            kiv_table_insert(key_registry, record);
            entered = kiv_table_size(key_registry) != before;
            if (!entered)
                mem_free(record);
        }
    }
    platform::cs_leave(&library_lock);
    return entered;
}

} // namespace
} // namespace kiv

extern "C" {

// With a destructor, the key is in the key registry before *key is written,
// so the destructor is in force before any value can be stored. A failure
// gives back the index, if one was had.
KIV_API int32_t KIV_CALL kiv_key_create(kiv_key *key, kiv_key_destructor destructor)
{
    std::uint32_t index = kiv::platform::tls_alloc();
    if (index == kiv::platform::tls_out_of_indexes)
        return kiv_result(KIV_EAGAIN);
    if (destructor != nullptr && !kiv::key_register(index, destructor)) {
        kiv::platform::tls_free(index);
        return kiv_result(KIV_EAGAIN);
    }
    *key = index;
    return 0;
}

// The record is erased before the index goes back, and the erasure and
// every thread-end pass are serialised by the library lock: a thread ending
// at the same time calls the destructor before the deletion or not at all.
KIV_API int32_t KIV_CALL kiv_key_delete(kiv_key key)
{
    kiv::platform::cs_enter(&kiv::library_lock);
    if (kiv::key_registry != nullptr)
        kiv_table_erase(kiv::key_registry, &key);
    kiv::platform::cs_leave(&kiv::library_lock);
    if (!kiv::platform::tls_free(key))
        return kiv_result(KIV_EINVAL);
    return 0;
}

KIV_API void *KIV_CALL kiv_key_get(kiv_key key)
{
    return kiv::platform::tls_get(key);
}

KIV_API int32_t KIV_CALL kiv_key_set(kiv_key key, void *value)
{
    if (!kiv::platform::tls_set(key, value))
        return kiv_result(KIV_EINVAL);
    return 0;
}

} // extern "C"
