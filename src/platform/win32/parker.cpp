// Parkers on Windows: each thread's own auto-reset event, made at the
// thread's first wait and kept in a thread-local slot until the thread ends.
// A parker holds its thread's event; an unpark sets it.
//
// The slot is the library's own, taken when the DLL loads, before the
// program can have used up the process's indices through keys (or its own
// TlsAlloc); only the static test library, or a load that found no index
// free, takes it at the first wait. A thread that cannot have an event
// (no slot, no event) cannot wait: parker_prepare refuses, and the wait
// reports the failure. After a thread's own end pass (thread.cpp) the slot
// holds a mark instead of an event, which the loader's later thread-end
// notification recognises.
//
// The event is unsignalled whenever its thread is not inside a wait: each
// preparation is unparked at most once, and the waiter consumes that one
// setting before it prepares again (a waiter whose time ran out after a
// waker had chosen it waits again for the setting on its way). So a setting
// always belongs to the wait in progress and never to a later one.
#include <windows.h>

#include <cstring>

#include "common/fault.h"
#include "platform/platform.h"
#include "platform/win32/backend.h"

namespace kiv::platform {
namespace {

static_assert(wait_object_0 == WAIT_OBJECT_0 && wait_timeout == WAIT_TIMEOUT &&
              wait_infinite == INFINITE);
static_assert(sizeof(HANDLE) <= sizeof(parker::storage));

// The slot of every thread's event, taken at the first wait of the process:
// TLS_OUT_OF_INDEXES until then.
volatile LONG slot = static_cast<LONG>(TLS_OUT_OF_INDEXES);

DWORD event_slot()
{
    DWORD s = static_cast<DWORD>(InterlockedCompareExchange(&slot, 0, 0));
    if (s != TLS_OUT_OF_INDEXES)
        return s;
    DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES)
        return fresh;
    LONG seen = InterlockedCompareExchange(&slot, static_cast<LONG>(fresh),
                                           static_cast<LONG>(TLS_OUT_OF_INDEXES));
    if (seen == static_cast<LONG>(TLS_OUT_OF_INDEXES))
        return fresh;
    TlsFree(fresh); // another thread's came first
    return static_cast<DWORD>(seen);
}

// Stands in the slot of a thread whose end has been delivered; never an
// event's handle (those are multiples of 4).
HANDLE const ended_mark = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1));

// The calling thread's event, made on first need; null when refused, and
// for a thread whose end has been delivered (its events are over).
HANDLE own_event()
{
    DWORD s = event_slot();
    if (s == TLS_OUT_OF_INDEXES)
        return nullptr;
    HANDLE e = TlsGetValue(s);
    if (e == ended_mark)
        return nullptr;
    if (e != nullptr)
        return e;
    if (fault_inject(fault_site::event))
        return nullptr;
    e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (e != nullptr && !TlsSetValue(s, e)) {
        CloseHandle(e);
        e = nullptr;
    }
    return e;
}

HANDLE event_of(const parker *p)
{
    HANDLE e;
    std::memcpy(&e, p->storage, sizeof e);
    return e;
}

} // namespace

bool parker_prepare(parker *p)
{
    HANDLE e = own_event();
    std::memcpy(p->storage, &e, sizeof e);
    return e != nullptr;
}

std::uint32_t parker_wait(parker *p, std::uint32_t timeout)
{
    return WaitForSingleObject(event_of(p), timeout);
}

void parker_unpark(parker *p)
{
    SetEvent(event_of(p));
}

namespace win32 {

void parker_load()
{
    event_slot();
}

void parker_thread_end()
{
    DWORD s = static_cast<DWORD>(InterlockedCompareExchange(&slot, 0, 0));
    if (s == TLS_OUT_OF_INDEXES)
        return;
    HANDLE e = TlsGetValue(s);
    if (e != nullptr && e != ended_mark) {
        TlsSetValue(s, nullptr);
        CloseHandle(e);
    }
}

bool thread_end_can_mark()
{
    // Storing what is there makes the kernel give the thread its storage
    // for the slot now, if it has none yet; so the mark cannot be refused.
    DWORD s = static_cast<DWORD>(InterlockedCompareExchange(&slot, 0, 0));
    return s != TLS_OUT_OF_INDEXES && TlsSetValue(s, TlsGetValue(s));
}

void thread_end_mark()
{
    parker_thread_end();
    DWORD s = static_cast<DWORD>(InterlockedCompareExchange(&slot, 0, 0));
    TlsSetValue(s, ended_mark);
}

bool thread_end_marked()
{
    DWORD s = static_cast<DWORD>(InterlockedCompareExchange(&slot, 0, 0));
    return s != TLS_OUT_OF_INDEXES && TlsGetValue(s) == ended_mark;
}

void parker_unload()
{
    parker_thread_end();
    DWORD s = static_cast<DWORD>(InterlockedExchange(&slot, static_cast<LONG>(TLS_OUT_OF_INDEXES)));
    if (s != TLS_OUT_OF_INDEXES)
        TlsFree(s);
}

} // namespace win32
} // namespace kiv::platform
