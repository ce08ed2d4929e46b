// The library lock, the two registries and the module notifications.
// L1 to L5 are the rules listed in registry.h.
//
// The module's life, as the platform delivers it:
//   load          the library lock is made; both registries are null.
//   thread end    on the ending thread, under the lock: one walk over the key
//                 registry, in its iteration order (the order the keys were
//                 created in, until deletions leave holes that later keys
//                 fill). A value is reset to null before its destructor sees
//                 it, so a destructor that stores a new value under a key the
//                 walk has passed leaves that value in place.
//   unload        both registries are freed, without the lock and without
//                 calling any key destructor or waiting for any thread, and
//                 the lock is deleted.
#include "thread/registry.h"

#include "common/annotate.h"
#include "common/memory.h"
#include "table/table.h"

namespace kiv {
namespace {

std::uint32_t KIV_CALL thread_hash_key(void *, const void *key)
{
    return *static_cast<const kiv_thread *>(key);
}

std::uint32_t KIV_CALL thread_hash_record(void *, void *record)
{
    return static_cast<thread_record *>(record)->id;
}

std::int32_t KIV_CALL thread_key_equals(void *, const void *key, void *record)
{
    return *static_cast<const kiv_thread *>(key) == static_cast<thread_record *>(record)->id;
}

std::int32_t KIV_CALL thread_record_equals(void *, void *a, void *b)
{
    return static_cast<thread_record *>(a)->id == static_cast<thread_record *>(b)->id;
}

void KIV_CALL thread_destroy(void *, void *record)
{
    auto *thread = static_cast<thread_record *>(record);
    if (thread->handle != nullptr)
        platform::thread_close(thread->handle);
    mem_free(thread);
}

std::uint32_t KIV_CALL key_hash_key(void *, const void *key)
{
    return *static_cast<const kiv_key *>(key);
}

std::uint32_t KIV_CALL key_hash_record(void *, void *record)
{
    return static_cast<key_record *>(record)->key;
}

std::int32_t KIV_CALL key_key_equals(void *, const void *key, void *record)
{
    return *static_cast<const kiv_key *>(key) == static_cast<key_record *>(record)->key;
}

std::int32_t KIV_CALL key_record_equals(void *, void *a, void *b)
{
    return static_cast<key_record *>(a)->key == static_cast<key_record *>(b)->key;
}

void KIV_CALL key_destroy(void *, void *record)
{
    mem_free(record);
}

// No thread has id 0 (see platform.h), so no real record ever equals one
// with it.
constexpr kiv_thread no_thread = 0;

} // namespace

const kiv_table_ops thread_registry_ops = {
    thread_hash_key, thread_hash_record, thread_key_equals, thread_record_equals,
    nullptr, thread_destroy,
};

const kiv_table_ops key_registry_ops = {
    key_hash_key, key_hash_record, key_key_equals, key_record_equals,
    nullptr, key_destroy,
};

platform::critical_section library_lock;
kiv_table *thread_registry = nullptr;
kiv_table *key_registry = nullptr;

// A thread that has been started must end up in the registry: its
// thread_start will look for its record, and a creator that reported a
// failure while the thread runs its function anyway would leave the caller
// freeing what that function still uses. So the one allocation the insertion
// could need is made before the start. A table with a free entry takes one
// more record without allocating; a full one (or one without an array yet)
// is made to grow by a placeholder record under id 0, which is inserted and
// erased again. The erasure cannot halve the table: it leaves the count the
// table had when it was full, which is above a third of the grown capacity,
// and a first array of 4 is never halved.
bool thread_registry_reserve(bool *created)
{
    *created = false;
    if (thread_registry == nullptr) {
        thread_registry = kiv_table_create(&thread_registry_ops, nullptr);
        if (thread_registry == nullptr)
            return false;
        *created = true;
    }
    if (thread_registry->count < thread_registry->capacity)
        return true;
    bool room = false;
    if (auto *placeholder = static_cast<thread_record *>(mem_calloc(1, sizeof(thread_record)))) {
        std::int32_t before = kiv_table_size(thread_registry);
        kiv_table_insert(thread_registry, placeholder);
        if (kiv_table_size(thread_registry) != before) {
            kiv_table_erase(thread_registry, &no_thread); // frees the placeholder
            room = true;
        } else {
            mem_free(placeholder); // the table stayed as it was and holds nothing of it
        }
    }
    if (!room && *created) {
        kiv_table_free(thread_registry);
        thread_registry = nullptr;
        *created = false;
    }
    return room;
}

void destructor_pass()
{
    platform::cs_enter(&library_lock);
    // The lock runs the destructors of all threads one at a time; a race
    // detector learns that here.
    if (annotate::on) [[unlikely]]
        annotate::acquire(&library_lock);
    if (key_registry != nullptr) {
        auto *key = static_cast<key_record *>(kiv_table_next(key_registry, nullptr));
        while (key != nullptr) {
            if (void *value = platform::tls_get(key->key)) {
                // A destructor must not delete a key with a destructor. One
                // that deletes its own frees the record that would lead the
                // walk on, so the walk notes the key after it first and goes
                // on from there (if that one is still there).
                kiv_key index = key->key;
                auto *after = static_cast<key_record *>(kiv_table_next(key_registry, key));
                kiv_key after_index = after != nullptr ? after->key : 0;
                platform::tls_set(index, nullptr);
                key->destructor(value);
                if (kiv_table_find(key_registry, &index) != key) {
                    key = after != nullptr
                              ? static_cast<key_record *>(kiv_table_find(key_registry, &after_index))
                              : nullptr;
                    continue;
                }
            }
            key = static_cast<key_record *>(kiv_table_next(key_registry, key));
        }
    }
    if (annotate::on) [[unlikely]]
        annotate::release(&library_lock);
    platform::cs_leave(&library_lock);
}

// Returns 1 for every reason, so that loading never fails on our account.
int module_notification(std::uint32_t reason)
{
    switch (reason) {
    case platform::reason_process_attach:
        platform::cs_init(&library_lock);
        break;
    case platform::reason_thread_detach:
        destructor_pass();
        if (annotate::on) [[unlikely]]
            annotate::thread_end(); // the destructors' work, for joiners
        break;
    case platform::reason_process_detach:
        // Every other call is over; no lock is taken.
        if (key_registry != nullptr) {
            kiv_table_free(key_registry);
            key_registry = nullptr;
        }
        if (thread_registry != nullptr) {
            kiv_table_free(thread_registry);
            thread_registry = nullptr;
        }
        platform::cs_delete(&library_lock);
        break;
    default: // thread attach, and any other reason
        break;
    }
    return 1;
}

} // namespace kiv
