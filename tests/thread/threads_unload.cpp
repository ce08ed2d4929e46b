// Loads the library at run time, uses it, unloads it, and does so again: the
// unload calls no destructor (not for the unloading thread's own values
// either). A library used on the main thread only really unloads, and every
// load of it starts afresh; under the leak checker this also proves that the
// unload gives back what the library held. Once threads have run its code,
// the POSIX library stays loaded (nothing there can tell when a thread has
// left its code for good), while the DLL unloads once its last thread has
// left. A fresh library is also where the order of the thread-end walk shows
// plainly: no key with a destructor has been deleted yet, so the keys come in
// the order they were created.
//
//   kiv_threads_unload <library file>          the rounds above
//   kiv_threads_unload <library file> library|program
//       one unload while a thread (started by the library, or not) is still
//       on its way out of the library: it must not crash
//   kiv_threads_unload <library file> ending <rounds>
//       the unload while eight library threads, each holding a value under a
//       key with a destructor, return from their functions: each of them
//       still gets its thread-end pass, which it makes before it lets go of
//       the library (the unloading thread itself holds no value)
// (on Windows the library file is kiv.dll beside the program)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include "kiv.h"

namespace {

int failures = 0;

#define CHECK(cond)                                                                \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,  \
                         #cond);                                                   \
            ++failures;                                                            \
        }                                                                          \
    } while (0)

template <class Pred>
bool eventually(Pred pred)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct api {
    decltype(&kiv_set_error_func) set_error_func;
    decltype(&kiv_thread_create) thread_create;
    decltype(&kiv_thread_join) thread_join;
    decltype(&kiv_thread_self) thread_self;
    decltype(&kiv_key_create) key_create;
    decltype(&kiv_key_delete) key_delete;
    decltype(&kiv_key_set) key_set;
    decltype(&kiv_key_get) key_get;
};

api lib;
std::atomic<int> destroyed{0};
std::atomic<int> hooked{0};
kiv_key key = 0;

void KIV_CALL count_destroy(void *) { destroyed.fetch_add(1); }
void KIV_CALL count_hook(int32_t) { hooked.fetch_add(1); }

// The last library thread that stored its value, named by the thread
// itself while it surely runs: its id could name another thread by the time
// the test asks, since ids of ended threads come back (on Windows at once).
#ifdef _WIN32
std::atomic<HANDLE> library_handle{nullptr};
#else
std::atomic<long> library_task{0};
#endif

void *KIV_CALL store_and_return(void *arg)
{
#ifdef _WIN32
    if (HANDLE old = library_handle.exchange(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId())))
        CloseHandle(old);
#else
    library_task.store(gettid());
#endif
    lib.key_set(key, arg);
    return arg;
}

// Two keys created one after the other; the first one's destructor may store
// a value under the second, which the walk has yet to reach.
kiv_key ordered[2];
std::mutex order_lock;
std::vector<std::pair<int, void *>> order;
std::atomic<void *> forward{nullptr};

void KIV_CALL first_destroy(void *value)
{
    std::lock_guard<std::mutex> guard(order_lock);
    order.push_back({0, value});
    if (void *v = forward.exchange(nullptr))
        lib.key_set(ordered[1], v);
}

void KIV_CALL second_destroy(void *value)
{
    std::lock_guard<std::mutex> guard(order_lock);
    order.push_back({1, value});
}

int marker[3];

#ifdef _WIN32
using module = HMODULE;
const char *library_name = "kiv.dll";

module load() { return LoadLibraryA(library_name); }
void *symbol(module m, const char *name) { return reinterpret_cast<void *>(GetProcAddress(m, name)); }
bool unload(module m) { return FreeLibrary(m) != 0; }
bool is_loaded() { return GetModuleHandleA(library_name) != nullptr; }

DWORD WINAPI platform_thread(LPVOID body)
{
    reinterpret_cast<void (*)()>(body)();
    return 0;
}

bool run_platform_thread(void (*body)())
{
    HANDLE h = CreateThread(nullptr, 0, platform_thread, reinterpret_cast<void *>(body), 0, nullptr);
    bool ok = h != nullptr && WaitForSingleObject(h, 20000) == WAIT_OBJECT_0;
    if (h != nullptr)
        CloseHandle(h);
    return ok;
}

// Waits on the thread itself, through the handle it opened.
bool library_thread_gone(kiv_thread)
{
    HANDLE h = library_handle.exchange(nullptr);
    if (h == nullptr)
        return false;
    bool ok = WaitForSingleObject(h, 20000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ok;
}
#else
using module = void *;
const char *library_name = nullptr;

module load() { return dlopen(library_name, RTLD_NOW | RTLD_LOCAL); }
void *symbol(module m, const char *name) { return dlsym(m, name); }
bool unload(module m) { return dlclose(m) == 0; }
bool is_loaded()
{
    void *m = dlopen(library_name, RTLD_NOW | RTLD_NOLOAD);
    if (m != nullptr)
        dlclose(m);
    return m != nullptr;
}

void *platform_thread(void *body)
{
    reinterpret_cast<void (*)()>(body)();
    return nullptr;
}

bool run_platform_thread(void (*body)())
{
    pthread_t t;
    return pthread_create(&t, nullptr, platform_thread, reinterpret_cast<void *>(body)) == 0 &&
           pthread_join(t, nullptr) == 0;
}

// The library's thread has left the process once its kernel task is gone.
bool library_thread_gone(kiv_thread)
{
    std::string task = "/proc/self/task/" + std::to_string(library_task.load());
    return eventually([&] { return access(task.c_str(), F_OK) != 0; });
}
#endif

template <class F>
bool resolve(module m, F *slot, const char *name)
{
    *slot = reinterpret_cast<F>(symbol(m, name));
    return *slot != nullptr;
}

bool resolve_all(module m)
{
    return resolve(m, &lib.set_error_func, "kiv_set_error_func") &&
              resolve(m, &lib.thread_create, "kiv_thread_create") &&
              resolve(m, &lib.thread_join, "kiv_thread_join") &&
              resolve(m, &lib.thread_self, "kiv_thread_self") &&
              resolve(m, &lib.key_create, "kiv_key_create") &&
              resolve(m, &lib.key_delete, "kiv_key_delete") &&
              resolve(m, &lib.key_set, "kiv_key_set") && resolve(m, &lib.key_get, "kiv_key_get");
}

void use_threads();

void cycle(int round, bool threads)
{
    std::fprintf(stderr, "round %d%s\n", round, threads ? ", with threads" : "");
    module m = load();
    CHECK(m != nullptr);
    if (m == nullptr)
        return;
    bool ok = resolve_all(m);
    CHECK(ok);
    if (!ok)
        return;

    // Every load starts with no hook and no thread registry.
    hooked = 0;
    lib.set_error_func(count_hook, nullptr);
    CHECK(lib.thread_join(12345, nullptr) == KIV_ESRCH);
    CHECK(hooked.load() == 1);

    destroyed = 0;
    CHECK(lib.key_create(&key, count_destroy) == 0);
    CHECK(lib.key_set(key, &hooked) == 0);
    if (threads)
        use_threads();

    // The main thread still holds a value under the key: the unload leaves it.
    CHECK(lib.key_get(key) == &hooked);
    int before = destroyed.load();
    CHECK(unload(m));
#ifdef _WIN32
    CHECK(eventually([] { return !is_loaded(); }));
#else
    CHECK(is_loaded() == threads);
#endif
    CHECK(destroyed.load() == before);
}

void use_threads()
{
    // A library thread and a platform thread each get their pass.
    kiv_thread id = 0;
    CHECK(lib.thread_create(&id, store_and_return, &key) == 0);
    void *result = nullptr;
    int32_t joined = lib.thread_join(id, &result);
    CHECK(joined == 0 || joined == KIV_ESRCH);
    CHECK(joined != 0 || result == &key);
    CHECK(eventually([] { return destroyed.load() == 1; }));
    CHECK(library_thread_gone(id));
    CHECK(run_platform_thread([] { lib.key_set(key, &destroyed); }));
    CHECK(destroyed.load() == 2);

    // The walk follows the order of creation, whatever the order of storing;
    // a value stored ahead of the walk is found and destroyed.
    CHECK(lib.key_create(&ordered[0], first_destroy) == 0);
    CHECK(lib.key_create(&ordered[1], second_destroy) == 0);
    order.clear();
    CHECK(run_platform_thread([] {
        lib.key_set(ordered[1], &marker[1]);
        lib.key_set(ordered[0], &marker[0]);
    }));
    CHECK((order == std::vector<std::pair<int, void *>>{{0, &marker[0]}, {1, &marker[1]}}));
    order.clear();
    forward = &marker[2];
    CHECK(run_platform_thread([] { lib.key_set(ordered[0], &marker[0]); }));
    CHECK((order == std::vector<std::pair<int, void *>>{{0, &marker[0]}, {1, &marker[2]}}));
    CHECK(lib.key_delete(ordered[0]) == 0);
    CHECK(lib.key_delete(ordered[1]) == 0);
}

// The unload while a thread is on its way out of the library, with a value
// under a key with a destructor still to be destroyed: a library thread
// that nobody joins, the moment its function returns (on its way out
// through the end of its record and its thread-end pass); or a thread of
// the program's, the moment its thread-end pass has begun (in the value's
// destructor). The destructor takes its time, so that the unload meets the
// pass. The program must not crash, however the two meet.
std::atomic<bool> returning{false};
bool signal_from_destructor = false;

void KIV_CALL leave_slowly(void *)
{
    destroyed.fetch_add(1);
    if (signal_from_destructor)
        returning.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void *KIV_CALL store_and_leave(void *arg)
{
    store_and_return(arg);
    if (!signal_from_destructor)
        returning.store(true);
    return nullptr;
}

int leaving(bool library_thread)
{
    module m = load();
    if (m == nullptr || !resolve_all(m))
        return 2;
    CHECK(lib.key_create(&key, leave_slowly) == 0);
    signal_from_destructor = !library_thread;
    std::thread program_thread;
    kiv_thread id = 0;
    if (library_thread)
        CHECK(lib.thread_create(&id, store_and_leave, &key) == 0);
    else
        program_thread = std::thread([] { store_and_leave(&key); });
    CHECK(eventually([] { return returning.load(); }));
    CHECK(unload(m));
    if (program_thread.joinable())
        program_thread.join();
    else
        CHECK(library_thread_gone(id));
#ifdef _WIN32
    CHECK(eventually([] { return !is_loaded(); }));
#endif
    std::fprintf(stderr, "%s: %d destructor call(s)\n", library_thread ? "library" : "program",
                 destroyed.load());
    return failures == 0 ? 0 : 1;
}

// Eight library threads wait at a gate with their values stored; the gate
// opens and the library is unloaded at once, while they return. Once the
// library is gone (on Windows: once the last of them has left it), every
// one of them must have had its pass.
constexpr int ending_threads = 8;
std::atomic<int> stored{0};
std::atomic<bool> gate{false};

void *KIV_CALL store_and_wait(void *arg)
{
    lib.key_set(key, arg);
    stored.fetch_add(1);
    eventually([] { return gate.load(); });
    return nullptr;
}

int ending(int rounds)
{
    int short_rounds = 0;
    for (int round = 1; round <= rounds; ++round) {
        module m = load();
        if (m == nullptr || !resolve_all(m))
            return 2;
        destroyed = 0;
        stored = 0;
        gate = false;
        CHECK(lib.key_create(&key, count_destroy) == 0);
        int started = 0;
        for (int i = 0; i < ending_threads; ++i) {
            kiv_thread id = 0;
            if (lib.thread_create(&id, store_and_wait, &stored) == 0)
                ++started;
        }
        CHECK(started == ending_threads);
        CHECK(eventually([&] { return stored.load() == started; }));
        gate = true;
        CHECK(unload(m));
#ifdef _WIN32
        CHECK(eventually([] { return !is_loaded(); }));
#else
        CHECK(eventually([&] { return destroyed.load() >= started; }));
#endif
        if (destroyed.load() != started) {
            std::fprintf(stderr, "round %d: %d destructor call(s) for %d threads\n", round,
                         destroyed.load(), started);
            ++short_rounds;
        }
    }
    CHECK(short_rounds == 0);
    std::fprintf(stderr, "ending: %d of %d rounds short of a pass\n", short_rounds, rounds);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
#ifndef _WIN32
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library file>\n", argv[0]);
        return 2;
    }
    library_name = argv[1];
#else
    (void)argc;
    (void)argv;
#endif
    if (is_loaded()) {
        std::fprintf(stderr, "the library must not be loaded before the test\n");
        return 2;
    }
    if (argc > 3 && std::string(argv[2]) == "ending")
        return ending(std::atoi(argv[3]));
    if (argc > 2)
        return leaving(std::string(argv[2]) == "library");
    // Threads last: on POSIX the library stays from then on.
    for (int round = 1; round <= 4; ++round)
        cycle(round, round > 2);
    if (failures != 0) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::fprintf(stderr, "ok\n");
    return 0;
}
