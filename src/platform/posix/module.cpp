// The module notifications on POSIX, and the unload gate.
//
// The three moments the threading layer needs, and where they come from:
//   load        an ELF constructor. The dynamic loader runs it before the
//               constructors of whatever needs the library, and dlopen runs
//               it before it returns, so it precedes every other call.
//   thread end  on the ending thread. A thread this backend started gets it
//               from its own entry routine, right after the entry returns
//               (thread.cpp). Any other thread gets it from the destructor of
//               a pthread key, armed when the thread first stores a value
//               (tls.cpp); a thread that never stored one is skipped, since
//               its pass would find nothing to destroy. Process exit from
//               main is no thread end: exit() runs no key destructors.
//   unload      an ELF destructor, run by dlclose and by exit().
//
// Process exit is not an unload that needs doing: the process is about to
// vanish with everything in it, and freeing the threads' storage would only
// turn the values still held in it into leaks for a leak checker. So the
// unload work is skipped when the destructor runs inside exit(). To tell the
// two apart, the backend registers an atexit handler at the first call that
// makes process-wide state (a thread, a storage index, a thread's block), once
// the program has started (exit_watch): exit() runs the atexit handlers
// registered after the loader's own finaliser before that finaliser runs our
// destructor, whereas dlclose runs our destructor first and the handlers of
// the library afterwards. The destructor has the default priority for this:
// the library's atexit handlers run from the start of its finaliser array,
// after the unprioritised destructors behind it and before prioritised ones.
// (A library used only before main has started cannot tell, and unloads at
// exit too; the gate below keeps that safe.) Once the library has pinned
// itself (below), no dlclose unloads it, so its destructor can only be
// running inside exit(), whatever order exit() keeps.
//
// exit() does not stop the other threads, so at process exit a thread of the
// library may still be running its function, finishing its record, running
// its destructor pass, or a joiner may be about to take the library lock
// again. Freeing the registries or the lock under them would make them use
// freed memory. The gate settles this. Every thread object (thread.cpp)
// holds a unit from before its thread starts until it is released for good:
// the thread has left the library's code and the handle has been closed,
// which happens only once the last joiner is done with the record (its
// handle closes when its refs reach 0). Every thread-end delivery on a
// thread the backend did not start holds a unit for its duration. The unload
// closes the gate only when no unit is held, and then nothing of the library
// is in use by a thread that the library knows of; if one is, the unload
// leaves the registries and the storage in place. Once closed, the gate
// refuses new thread starts and thread-end deliveries.
//
// The gate keeps the library's state whole; it cannot keep its code mapped,
// and dlclose unmaps the code whether the unload work ran or not. A thread
// on its way out of the library (after its function has returned, or in the
// thread-end pass run by the pthread key's destructor) would then run
// unmapped code. Nothing tells when such a thread has left for good, so the
// library keeps itself loaded (stay_loaded) for the rest of the process once
// a thread exists that may run its code with nobody waiting for it: at the
// first thread it starts, and at the first value stored by a thread whose
// end may come unwatched (may_end_unwatched: on Linux any thread but the
// main one, whose end is the process's end). A program that uses keys,
// mutexes and conds on that one thread only, or no threads of the
// library's, still unloads it with dlclose, the unload work included.
#include <pthread.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/backend.h"

// The C library's registration of exit handlers, and this module's handle
// (from the linker), which is what atexit passes on for a shared object.
extern "C" int __cxa_atexit(void (*handler)(void *), void *arg, void *module);
extern "C" void *__dso_handle __attribute__((visibility("hidden")));

namespace kiv::platform::posix {
namespace {

constexpr std::uint32_t gate_closed_bit = 0x80000000u;

// The count of units held, with gate_closed_bit once closed. Entering and
// leaving are a release sequence of read-modify-writes, so the closing
// exchange acquires everything every unit holder did before leaving.
std::atomic<std::uint32_t> gate{0};

pthread_key_t exit_key;
// Cleared before the key is deleted, so that no disarming uses a dead key.
std::atomic<bool> exit_key_made{false};

pthread_once_t pin_once = PTHREAD_ONCE_INIT;
// Set once the library holds a reference to itself: from then on no dlclose
// unloads it, and its destructor runs at process exit only.
std::atomic<bool> pinned{false};

std::atomic<bool> exit_watched{false};
std::atomic<bool> exiting{false};

void on_exit_begins(void *)
{
    exiting.store(true, std::memory_order_relaxed);
}

void on_thread_exit(void *)
{
    if (!gate_enter())
        return; // unloaded: the unload has already taken the storage back
    thread_end();
    gate_leave();
}

__attribute__((constructor(101))) void on_load()
{
    exit_key_made.store(pthread_key_create(&exit_key, on_thread_exit) == 0,
                        std::memory_order_relaxed);
    module_notification(reason_process_attach);
}

__attribute__((destructor)) void on_unload()
{
    // Once the library has kept itself loaded, dlclose no longer runs this,
    // so a dlclose that comes here finds the gate free, and a later load
    // makes its key afresh. The gate is held here only in an exit that
    // could not be told from an unload (or a dlclose racing the main
    // thread's own pthread_exit), where the key stays for the threads still
    // running: deleting it then would lose the values they hold. Once the
    // library is pinned, this runs inside exit() only.
    if (exiting.load(std::memory_order_relaxed) || pinned.load(std::memory_order_relaxed) ||
        !gate_close())
        return;
    if (exit_key_made.exchange(false, std::memory_order_relaxed))
        pthread_key_delete(exit_key);
    module_notification(reason_process_detach);
    tls_release_all();
    ids_release_all();
}

void pin_once_done()
{
    pinned.store(pin(), std::memory_order_relaxed);
}

} // namespace

void stay_loaded()
{
    pthread_once(&pin_once, pin_once_done);
}

void exit_watch()
{
    // What atexit does in a shared object, spelt out: tied to this module,
    // so that dlclose runs and forgets the handler. (A sanitizer's atexit
    // may not tie it, and would call it after the code has gone.)
    if (!exit_watched.load(std::memory_order_relaxed) && !exit_watched.exchange(true))
        __cxa_atexit(on_exit_begins, nullptr, __dso_handle);
}

bool gate_enter()
{
    if ((gate.fetch_add(1, std::memory_order_acquire) & gate_closed_bit) != 0) {
        gate.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void gate_leave()
{
    gate.fetch_sub(1, std::memory_order_release);
}

bool gate_close()
{
    std::uint32_t idle = 0;
    return gate.compare_exchange_strong(idle, gate_closed_bit, std::memory_order_acq_rel);
}

void thread_end()
{
    if (self.block == nullptr)
        return;
    if (!self.ended) {
        self.ended = true;
        module_notification(reason_thread_detach);
    }
    tls_release_own();
    // Disarmed, so that the C library calls nothing of ours at this thread's
    // end: a thread of the library's own may be released and leave the gate
    // right after this.
    if (exit_key_made.load(std::memory_order_relaxed))
        pthread_setspecific(exit_key, nullptr);
}

bool thread_end_arm(tls_block *block)
{
    if (may_end_unwatched())
        stay_loaded();
    return exit_key_made.load(std::memory_order_relaxed) && pthread_setspecific(exit_key, block) == 0;
}

} // namespace kiv::platform::posix
