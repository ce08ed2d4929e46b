// The process-wide state of the threading layer: the library lock, the
// thread registry and the key registry, and the records they hold.
//
// Ownership and locking, once for every file of src/thread:
//   L1  The library lock exists from the load notification to the unload
//       notification. It guards both registry pointers, the contents of both
//       registries and the `refs` of every thread_record. It is never held
//       while a start function runs, while a joiner waits, while the error
//       hook runs, or during the load and unload work; kiv_result is always
//       called after it has been left.
//   L2  A registry is null until its first need and then lives until unload;
//       it is never replaced. Both use a null context.
//   L3  A thread_record is in the thread registry from the moment its thread
//       has been started (still inside kiv_thread_create, under the lock)
//       until `refs` drops to 0; whoever drops it there erases it, and the
//       registry's destroy slot closes the handle and frees the record. So a
//       record found in the registry under the lock is alive, and stays alive
//       for as long as the finder holds a reference.
//   L4  A key_record is in the key registry exactly while its key, created
//       with a destructor, exists; its destructor is never null.
//   L5  An id or index is never inserted while a record with the same one is
//       present: a thread's id stays taken while its record holds the
//       handle open, and a key's record is erased before the index goes back
//       to the platform.
#ifndef KIV_THREAD_REGISTRY_H
#define KIV_THREAD_REGISTRY_H

#include <cstddef>
#include <cstdint>

#include "kiv.h"
#include "platform/platform.h"

namespace kiv {

// The record of a thread started by kiv_thread_create; see L3.
struct thread_record {
    kiv_thread_func func;             // the start function
    void *arg;                        // its argument
    void *result;                     // what func returned; null until then
    kiv_thread id;                    // stored by the platform at the start; the key
    platform::thread_handle handle;   // for joining; closed by the destroy slot
    std::int32_t refs;                // 1 for the running thread + 1 per joiner
};

// The record of a key created with a destructor; see L4.
struct key_record {
    kiv_key key;                      // the platform's storage index; the key
    kiv_key_destructor destructor;    // never null
};

// Six and two pointer-sized fields: the 32-bit members take a full slot.
static_assert(offsetof(thread_record, arg) == 1 * sizeof(void *));
static_assert(offsetof(thread_record, result) == 2 * sizeof(void *));
static_assert(offsetof(thread_record, id) == 3 * sizeof(void *));
static_assert(offsetof(thread_record, handle) == 4 * sizeof(void *));
static_assert(offsetof(thread_record, refs) == 5 * sizeof(void *));
static_assert(sizeof(thread_record) == 6 * sizeof(void *));
static_assert(offsetof(key_record, destructor) == 1 * sizeof(void *));
static_assert(sizeof(key_record) == 2 * sizeof(void *));

// Lookups in both registries take a pointer to the 32-bit id or index; the
// hash of a value is the value itself.
extern const kiv_table_ops thread_registry_ops;
extern const kiv_table_ops key_registry_ops;

extern platform::critical_section library_lock;
extern kiv_table *thread_registry;
extern kiv_table *key_registry;

// Makes sure that the thread registry exists and that one more record can be
// inserted without the table having to allocate. *created tells whether
// this call created the registry. False when memory ran out; a registry
// created by the call is then freed again, so the state is as before.
bool thread_registry_reserve(bool *created);

// The end of a thread, on that thread, under the library lock: one walk over
// the key registry destroying the thread's non-null values.
void destructor_pass();

} // namespace kiv

#endif
