// Private to the POSIX backend: the pieces that its files share (the
// per-thread state is in tls.h).
#ifndef KIV_PLATFORM_POSIX_BACKEND_H
#define KIV_PLATFORM_POSIX_BACKEND_H

#include <cstdint>

#include "platform/posix/tls.h"

namespace kiv::platform::posix {

// What parker_wait and thread_wait return when the wait itself failed: the
// value a failed wait has on Windows.
inline constexpr std::uint32_t wait_failed = 0xFFFFFFFF;

// The unload gate. Every thread object of thread.cpp, from its start until
// it is released for good, and every thread-end delivery on a thread that
// the backend did not start, holds one unit. The unload work runs only when
// it can close the gate with no unit held; closing makes every later enter
// fail.
bool gate_enter();
void gate_leave();
bool gate_close();

// Called by everything that makes process-wide state (a thread start, a
// storage index, the first storage of a thread), so that the unload can tell
// process exit from dlclose (module.cpp).
void exit_watch();

// Keeps the library loaded for the rest of the process: called before the
// first thread that may run its code while nobody waits for it exists.
void stay_loaded();

// The end of the calling thread: delivers the thread-end notification (once
// per thread) when the thread ever stored a value, then gives its storage
// back. The caller holds a unit of the gate.
void thread_end();

// Makes sure that the end of the calling thread is noticed even when the
// backend did not start it; called when the thread gets its storage. False
// when the platform refused.
bool thread_end_arm(tls_block *block);

// ---- What the two POSIX backends do each in their own way ----------------
// (futex/ on Linux, portable/ elsewhere; the files of posix/ are shared.)

// The id of a thread this backend did not start, for current_thread_id: 32
// bits with bit 31 set, the same on every call of the thread while it lives.
std::uint32_t foreign_thread_id();

// True when the end of the calling thread may run the library's code while
// nobody waits for it, so that the library must stay loaded for it; false
// for the one thread whose end the library need not fear.
bool may_end_unwatched();

// Takes a reference to this library that is never given back, so that no
// dlclose unmaps it; true when the reference was had.
bool pin();

// Gives the calling thread's storage back (tls.cpp).
void tls_release_own();

// Unload work of tls.cpp and thread.cpp: frees what is left of every thread.
void tls_release_all();
void ids_release_all();

} // namespace kiv::platform::posix

#endif
