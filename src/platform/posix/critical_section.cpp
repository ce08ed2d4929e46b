// Critical sections on POSIX: a plain lock on one word (futex.h) made
// recursive by an owner and a depth.
//
// owner names the owning thread by the address of its backend state
// (unique among live threads and never 0), or is 0 when the section is
// free. Only the owner writes it, while it holds the lock, so a thread that
// reads its own name there is the owner, and any other value it reads means
// it is not: it cannot see its own name left behind, since it cleared owner
// itself, in program order, before it last let the lock go. That is why
// relaxed accesses do.
//
// depth counts the owner's levels. Only the owner touches it, and ownership
// passes from thread to thread through the acquire and release on the lock
// word, so it needs no atomic access.
//
// A call deferred to the end of ownership (cs_defer) waits in the calling
// thread's static thread-local storage, one at a time: the leave that lets
// the section go compares the section's address with the pending one's,
// after the lock word is released, and makes the call. It never reads the
// section again, which another thread may take and destroy from the moment
// the word is free.
//
// While the C library knows the process to have one thread, the word is
// taken and given back with plain loads and stores: no other thread exists
// to race for it, and the first thread start publishes them (the creating
// thread's writes happen before the new thread's first step). A lock taken
// that way and released after a thread start is released atomically, which
// reads the plain store's value; only a thread that finds the word free
// takes the shortcut, so a word left taken stays on the atomic path.
#include <atomic>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/posix/futex.h"
#include "platform/posix/tls.h"

#if !defined(KIV_POSIX_ONLY) && __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KIV_HAVE_SINGLE_THREADED 1
#endif

namespace kiv::platform {
namespace {

struct recursive_lock {
    futex::word word{futex::unlocked};
    std::uint32_t depth = 0;
    std::atomic<std::uintptr_t> owner{0};
};

struct pending_call {
    critical_section *section; // null when nothing is deferred
    deferred_call run;
    void *arg;
    std::uint32_t bits;
};

constinit thread_local pending_call pending __attribute__((tls_model("initial-exec"))) = {};

static_assert(sizeof(recursive_lock) <= sizeof(critical_section));
static_assert(alignof(recursive_lock) <= alignof(critical_section));

recursive_lock *native(critical_section *cs)
{
    return std::launder(reinterpret_cast<recursive_lock *>(cs->opaque));
}

// The thread's state is static thread-local storage: its address is the
// thread pointer plus a constant, with neither a call nor an assumption
// about what pthread_t is.
std::uintptr_t current_thread()
{
    return reinterpret_cast<std::uintptr_t>(&posix::self);
}

// True only while the calling thread is the process's only thread; false
// whenever the C library cannot tell, and always in the POSIX-only build.
bool alone()
{
#ifdef KIV_HAVE_SINGLE_THREADED
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

// Takes a free word without an atomic read-modify-write when alone.
bool try_lock_word(futex::word &word)
{
    if (alone() && word.load(std::memory_order_relaxed) == futex::unlocked) {
        word.store(futex::locked, std::memory_order_relaxed);
        return true;
    }
    return futex::try_lock(word);
}

// Gives back a word that no thread can have gone to sleep on when alone.
void unlock_word(futex::word &word)
{
    if (alone() && word.load(std::memory_order_relaxed) == futex::locked) {
        word.store(futex::unlocked, std::memory_order_relaxed);
        return;
    }
    futex::unlock(word);
}

// Enters again if the caller owns the section already.
bool reenter(recursive_lock *lock, std::uintptr_t self)
{
    if (lock->owner.load(std::memory_order_relaxed) != self)
        return false;
    ++lock->depth;
    return true;
}

void take(recursive_lock *lock, std::uintptr_t self)
{
    lock->owner.store(self, std::memory_order_relaxed);
    lock->depth = 1;
}

// Out of line: only a leave that lets a section go with a call deferred to
// it comes here.
[[gnu::noinline]] void run_pending()
{
    pending_call call = pending;
    pending.section = nullptr;
    call.run(call.arg, call.bits);
}

// Out of line, so that an entry that finds the word free needs no stack
// frame.
[[gnu::noinline]] std::int32_t enter_contended(recursive_lock *lock, std::uintptr_t self)
{
    futex::lock_contended(lock->word);
    take(lock, self);
    return 0;
}

} // namespace

void cs_init(critical_section *cs)
{
    new (cs->opaque) recursive_lock;
}

void cs_delete(critical_section *cs)
{
    // Nothing was obtained from the system: the word is plain memory.
    native(cs)->~recursive_lock();
}

std::int32_t cs_enter(critical_section *cs)
{
    recursive_lock *lock = native(cs);
    std::uintptr_t self = current_thread();
    if (reenter(lock, self))
        return 0;
    if (!try_lock_word(lock->word)) [[unlikely]]
        return enter_contended(lock, self);
    take(lock, self);
    return 0;
}

// The word then holds 2 whenever this thread owns it: the contended
// entry's exchange is that mark. A leave that finds 2 wakes a sleeper, which
// keeps the threads a broadcast woke moving into the section side by side
// rather than each only after the previous one has been woken; at worst it
// is one needless wake.
std::int32_t cs_enter_contended(critical_section *cs)
{
    recursive_lock *lock = native(cs);
    std::uintptr_t self = current_thread();
    if (reenter(lock, self))
        return 0;
    return enter_contended(lock, self);
}

bool cs_try_enter(critical_section *cs)
{
    recursive_lock *lock = native(cs);
    std::uintptr_t self = current_thread();
    if (reenter(lock, self))
        return true;
    if (!try_lock_word(lock->word))
        return false;
    take(lock, self);
    return true;
}

void cs_leave(critical_section *cs)
{
    recursive_lock *lock = native(cs);
    if (--lock->depth != 0)
        return;
    lock->owner.store(0, std::memory_order_relaxed);
    unlock_word(lock->word);
    if (pending.section == cs) [[unlikely]]
        run_pending();
}

bool cs_defer(critical_section *cs, deferred_call run, void *arg, std::uint32_t bits)
{
    if (pending.section != nullptr || native(cs)->owner.load(std::memory_order_relaxed) != current_thread())
        return false;
    pending = {cs, run, arg, bits};
    return true;
}

} // namespace kiv::platform
