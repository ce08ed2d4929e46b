// Threads on POSIX: a pthread under a reference-counted thread object, and
// the backend's own 32-bit thread ids.
//
// Thread ids. A kernel thread id can be handed to a new thread as soon as the
// old one has exited, while a joiner may still hold the old thread's record;
// a record inserted again under that id would replace and destroy the live
// one. So the ids are the backend's own:
//   - A thread this backend starts takes a slot, and keeps it for as long as
//     its thread object lives: until the thread has left the library's code
//     and its handle has been closed. Its id is the slot number plus one in
//     bits 0-19 and the slot's generation in bits 20-30. While a slot is
//     taken nobody else can have it, so the id never collides with that of
//     a record still in the registry, nor with that of another live thread.
//     A slot given back counts its generation up (modulo 2^11) and is the
//     first to be taken again; so an id comes back only after its slot has
//     served 2048 threads, and a join with a stale id nearly always reports
//     3 rather than joining a stranger.
//   - Any other thread's id has bit 31 set (foreign_thread_id, each POSIX
//     backend's own), so these never meet the slots' ids, nor each other
//     while their threads live.
// Slots are made only when none is free, so there are never more than the
// most threads that were alive at once (at most 2^20 - 1), and the stack of
// free slots always has room for all of them: giving an id back never
// allocates.
//
// The thread object. Windows lets any number of threads wait on a thread's
// handle and tells them once the thread has ended completely. Here the first
// waiter joins the pthread, which returns only once the thread has run its
// last destructor, and the others wait on the object's condition variable for
// that join to finish. A thread that nobody waits for is detached when its
// handle is closed, so it leaves nothing behind. References: one for the
// thread (dropped at the end of its entry routine), one for the handle
// (dropped by thread_close), one for each waiter while it waits; the last
// one frees the object, gives the id back and leaves the unload gate.
#include <pthread.h>

#include <atomic>
#include <new>

#include "common/fault.h"
#include "common/memory.h"
#include "platform/platform.h"
#include "platform/posix/backend.h"

namespace kiv::platform::posix {
namespace {

constexpr std::uint32_t slot_bits = 20;
constexpr std::uint32_t slot_mask = (1u << slot_bits) - 1;
constexpr std::uint32_t slot_limit = slot_mask; // slots 0 .. slot_limit - 1
constexpr std::uint32_t generation_mask = 0x7FF;

struct id_pool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::uint16_t *generations = nullptr; // one per slot made
    std::uint32_t *free = nullptr;        // free slots, the last one freed on top
    std::uint32_t slots = 0;              // slots made
    std::uint32_t free_count = 0;
    std::uint32_t capacity = 0;           // room in both arrays, >= slots
};

id_pool ids;

bool ids_grow()
{
    std::uint32_t grown = ids.capacity == 0 ? 64 : ids.capacity * 2;
    if (grown > slot_limit)
        grown = slot_limit;
    auto *generations = static_cast<std::uint16_t *>(
        mem_realloc(ids.generations, std::size_t{grown} * sizeof(std::uint16_t)));
    if (generations == nullptr)
        return false;
    ids.generations = generations;
    auto *free = static_cast<std::uint32_t *>(
        mem_realloc(ids.free, std::size_t{grown} * sizeof(std::uint32_t)));
    if (free == nullptr)
        return false; // the larger generations array is kept, unused
    ids.free = free;
    ids.capacity = grown;
    return true;
}

// A free id, or 0 when no slot can be had.
std::uint32_t id_take()
{
    pthread_mutex_lock(&ids.lock);
    std::uint32_t slot = slot_limit;
    if (ids.free_count > 0) {
        slot = ids.free[--ids.free_count];
    } else if (ids.slots < slot_limit && (ids.slots < ids.capacity || ids_grow())) {
        slot = ids.slots++;
        ids.generations[slot] = 0;
    }
    std::uint32_t id = 0;
    if (slot != slot_limit)
        id = std::uint32_t{ids.generations[slot]} << slot_bits | (slot + 1);
    pthread_mutex_unlock(&ids.lock);
    return id;
}

void id_give_back(std::uint32_t id)
{
    std::uint32_t slot = (id & slot_mask) - 1;
    pthread_mutex_lock(&ids.lock);
    ids.generations[slot] = static_cast<std::uint16_t>((ids.generations[slot] + 1) & generation_mask);
    ids.free[ids.free_count++] = slot;
    pthread_mutex_unlock(&ids.lock);
}

struct thread_object {
    pthread_t thread;
    thread_entry entry;
    void *arg;
    std::uint32_t id;
    std::atomic<std::int32_t> refs;
    pthread_mutex_t lock;            // guards the fields below
    pthread_cond_t joined;           // broadcast when the join is over
    std::int32_t waiters;
    bool joining;                    // a waiter is inside pthread_join
    bool done;                       // the join is over (or failed)
    bool failed;
    bool detached;
};

void object_free(thread_object *object)
{
    pthread_cond_destroy(&object->joined);
    pthread_mutex_destroy(&object->lock);
    id_give_back(object->id);
    mem_free(object);
    gate_leave();
}

void object_release(thread_object *object)
{
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        object_free(object);
}

void *thread_run(void *arg)
{
    auto *object = static_cast<thread_object *>(arg);
    self.id = object->id;
    object->entry(object->arg);
    thread_end();
    // From here on the thread is no longer the library's: anything that runs
    // later on it (other destructors) sees a thread of a foreign id, and gets
    // no second pass.
    self.ended = true;
    self.id = 0;
    object_release(object);
    return nullptr;
}

} // namespace

void ids_release_all()
{
    mem_free(ids.generations);
    mem_free(ids.free);
    ids.generations = nullptr;
    ids.free = nullptr;
    ids.slots = ids.free_count = ids.capacity = 0;
}

} // namespace kiv::platform::posix

namespace kiv::platform {

using posix::thread_object;

thread_handle thread_start(thread_entry entry, void *arg, std::uint32_t *id)
{
    if (fault_inject(fault_site::thread_start) || !posix::gate_enter())
        return nullptr;
    posix::exit_watch();
    posix::stay_loaded();
    void *memory = mem_malloc(sizeof(thread_object));
    std::uint32_t taken = memory != nullptr ? posix::id_take() : 0;
    if (taken == 0) {
        mem_free(memory);
        posix::gate_leave();
        return nullptr;
    }
    auto *object = new (memory) thread_object{};
    object->entry = entry;
    object->arg = arg;
    object->id = taken;
    object->refs.store(2, std::memory_order_relaxed); // the thread's and the handle's
    pthread_mutex_init(&object->lock, nullptr);
    pthread_cond_init(&object->joined, nullptr);
    // Written before the thread exists, so the thread and everyone the
    // creator tells can see it.
    *id = taken;
    if (pthread_create(&object->thread, nullptr, posix::thread_run, object) != 0) {
        posix::object_free(object);
        return nullptr;
    }
    return object;
}

std::uint32_t thread_wait(thread_handle handle)
{
    auto *object = static_cast<thread_object *>(handle);
    object->refs.fetch_add(1, std::memory_order_relaxed); // the caller holds one already
    pthread_mutex_lock(&object->lock);
    ++object->waiters;
    while (!object->done) {
        if (object->joining) {
            pthread_cond_wait(&object->joined, &object->lock);
            continue;
        }
        object->joining = true;
        pthread_mutex_unlock(&object->lock);
        int failure = pthread_join(object->thread, nullptr);
        pthread_mutex_lock(&object->lock);
        object->joining = false;
        object->done = true;
        object->failed = failure != 0;
        pthread_cond_broadcast(&object->joined);
    }
    --object->waiters;
    bool failed = object->failed;
    pthread_mutex_unlock(&object->lock);
    posix::object_release(object);
    return failed ? posix::wait_failed : wait_object_0;
}

// May run on the thread itself (its record's last reference can be its
// own); object->thread was written by pthread_create before the thread
// began, and the threading layer orders the close after the start anyway.
void thread_close(thread_handle handle)
{
    auto *object = static_cast<thread_object *>(handle);
    pthread_mutex_lock(&object->lock);
    // A waiter, once counted, joins the thread; with none, nobody ever will.
    if (!object->done && object->waiters == 0 && !object->detached) {
        pthread_detach(object->thread);
        object->detached = true;
    }
    pthread_mutex_unlock(&object->lock);
    posix::object_release(object);
}

std::uint32_t current_thread_id()
{
    if (posix::self.id != 0)
        return posix::self.id;
    return posix::foreign_thread_id();
}

} // namespace kiv::platform
