// What the library tells race detectors about the synchronisation it
// provides. A program built with ThreadSanitizer, or run under Helgrind or
// DRD, sees pthreads' own locks because the detector knows pthreads; kiv's
// locks are words its futexes (or Win32's critical sections) sleep on, which
// no detector understands. So each public entry point that synchronises
// says so here: a mutex taken, tried, released (recursion included; the
// cond's wait releases and re-takes its mutex through the same calls), a
// wake-up given and received, a thread started and joined, a once run, a
// thread's key destructors done.
//
// The detector's own interfaces are reached without a dependency:
// ThreadSanitizer's annotation functions through weak references, resolved
// only in a process whose program carries the detector's runtime;
// Valgrind's client requests (Helgrind's and DRD's) where valgrind/helgrind.h
// is at hand at build time, which are no-ops outside Valgrind. Whether any
// detector is there is decided once, as the library loads, into `on`; with
// none, each entry point pays one load and one well-predicted branch, and
// the hooks themselves are out of line. ELF only: Windows and Mach-O builds
// have `on` as the constant false and compile every hook away.
#ifndef KIV_COMMON_ANNOTATE_H
#define KIV_COMMON_ANNOTATE_H

namespace kiv::annotate {

#if defined(__ELF__) && defined(__GNUC__)
#define KIV_ANNOTATE 1
extern bool on;
#else
constexpr bool on = false;
#endif

// ThreadSanitizer's flags, by value (the interface fixes them).
constexpr unsigned try_lock = 1u << 4;
constexpr unsigned try_lock_failed = 1u << 5;

// Each hook is called only when `on`; where it is the constant false the
// hooks are empty inline functions, so that not even an unoptimised build
// refers to a definition.
#if defined(KIV_ANNOTATE)
#define KIV_ANNOTATE_HOOK(declaration) declaration;
#else
#define KIV_ANNOTATE_HOOK(declaration) inline declaration {}
#endif

KIV_ANNOTATE_HOOK(void mutex_create(void *))
KIV_ANNOTATE_HOOK(void mutex_destroy(void *))
KIV_ANNOTATE_HOOK(void mutex_pre_lock(void *, unsigned))
KIV_ANNOTATE_HOOK(void mutex_post_lock(void *, unsigned))
KIV_ANNOTATE_HOOK(void mutex_pre_unlock(void *))
KIV_ANNOTATE_HOOK(void mutex_post_unlock(void *))

// A happens-before arc: everything before release(address) on one thread
// is ordered before everything after a later acquire(address) on another.
KIV_ANNOTATE_HOOK(void release(const void *))
KIV_ANNOTATE_HOOK(void acquire(const void *))

// A thread's end, for joiners: after its function has returned, and after
// its key destructors have run. A join that answers 0 or 3 acquires it.
// One address stands for every thread, since a join that answers 3 has no
// record left to name: a join is thus ordered after the end of every
// thread that ended before it, which can hide a race with a thread that is
// never joined, never report a false one.
KIV_ANNOTATE_HOOK(void thread_end())
KIV_ANNOTATE_HOOK(void thread_joined())

#undef KIV_ANNOTATE_HOOK

} // namespace kiv::annotate

#endif
