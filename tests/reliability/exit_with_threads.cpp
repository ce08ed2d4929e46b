// Returns from main while other threads are still inside the library: the
// process must end at once, with status 0, without a crash, a hang or a
// sanitizer report, and without destroying any thread-local value (process
// exit is not a thread end). Run with one argument:
//
//   blocked  threads that wait for good: in kiv_cond_wait on a cond nobody
//            signals, in kiv_mutex_lock of a mutex main holds, in
//            kiv_thread_join of such a thread; each holds key values;
//   busy     the same, and threads that go on starting, joining and
//            leaving threads and creating, setting and deleting keys while
//            main returns;
//   keys     only threads the library did not start, creating and deleting
//            keys with a destructor while main returns: nothing else of the
//            library is in use, no thread of its own, no value stored;
//   control  threads as busy as in `busy`, but making no kiv call at all:
//            what the platform (an emulator, say) does at such an exit by
//            itself.
//
// It prints how many calls the busy threads made before main returned. On
// Windows a crash inside the program is caught and reported with the module
// it happened in, and the program then exits with 70 (a crash in kiv.dll)
// or 71 (elsewhere); so a run that dies any other way (the emulator's own
// process killed by a signal) did not crash in the program's code.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "kiv.h"

namespace {

kiv_mutex held;  // main holds it to the end
kiv_mutex mutex; // of the cond
kiv_cond never;  // nobody signals it
kiv_key key;     // with a destructor
int main_value;  // main's value under key: never to be destroyed
std::atomic<int> started{0};
std::atomic<std::int64_t> calls{0};

void KIV_CALL destroy_value(void *value)
{
    if (value == &main_value) {
        std::fputs("FAIL: the destructor ran for main's value at process exit\n", stderr);
        std::fflush(stderr);
        std::_Exit(3);
    }
}

void *KIV_CALL wait_for_good(void *)
{
    static int value;
    kiv_key_set(key, &value);
    kiv_mutex_lock(&mutex);
    ++started;
    for (;;)
        kiv_cond_wait(&never, &mutex);
}

void *KIV_CALL lock_for_good(void *)
{
    static int value;
    kiv_key_set(key, &value);
    ++started;
    kiv_mutex_lock(&held);
    return nullptr;
}

void *KIV_CALL join_for_good(void *arg)
{
    ++started;
    kiv_thread_join(*static_cast<kiv_thread *>(arg), nullptr);
    return nullptr;
}

void *KIV_CALL short_child(void *arg)
{
    kiv_key_set(key, arg);
    return arg;
}

// Starts and joins or leaves threads, and makes and drops keys, until the
// process ends under it.
void churn(int n)
{
    static int values[64];
    ++started;
    for (unsigned i = 0;; ++i) {
        kiv_thread id = 0;
        if (kiv_thread_create(&id, short_child, &values[(n * 8 + i) % 64]) == 0 && i % 2 == 0)
            kiv_thread_join(id, nullptr);
        kiv_key k = 0;
        if (kiv_key_create(&k, destroy_value) == 0) {
            kiv_key_set(k, &values[i % 64]);
            kiv_key_delete(k);
        }
        kiv_key_set(key, &values[i % 64]);
        calls += 5;
    }
}

// Makes and drops keys until the process ends under it; stores nothing.
void key_churn()
{
    ++started;
    for (;;) {
        kiv_key k = 0;
        if (kiv_key_create(&k, destroy_value) == 0)
            kiv_key_delete(k);
        calls += 2;
    }
}

// Allocates, frees and locks without kiv until the process ends under it.
void control_churn()
{
    static std::mutex lock;
    ++started;
    for (unsigned i = 0;; ++i) {
        std::vector<int> v(1 + i % 64);
        std::lock_guard<std::mutex> guard(lock);
        calls += 1 + static_cast<int>(v.size() % 2);
    }
}

#ifdef _WIN32
LONG WINAPI report_crash(EXCEPTION_POINTERS *info)
{
    void *at = info->ExceptionRecord->ExceptionAddress;
    HMODULE module = nullptr;
    char name[MAX_PATH] = "an unknown module";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(at), &module))
        GetModuleFileNameA(module, name, MAX_PATH);
    bool ours = module != nullptr && module == GetModuleHandleA("kiv.dll");
    std::fprintf(stderr, "CRASH: exception 0x%08lx at %p in %s\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), at, name);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), ours ? 70 : 71);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

bool wait_started(int n)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (started.load() < n) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Starts n threads running body, lets them churn for a moment and returns
// what main then returns.
int churn_and_return(int n, void (*body)(), const char *mode)
{
    for (int t = 0; t < n; ++t)
        std::thread(body).detach();
    if (!wait_started(n)) {
        std::fputs("FAIL: the threads did not start\n", stderr);
        return 5;
    }
    while (calls.load() < 2000)
        std::this_thread::yield();
    std::printf("exit_with_threads %s: %d threads churning, %lld calls made\n", mode, n,
                static_cast<long long>(calls.load()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    SetUnhandledExceptionFilter(report_crash);
#endif
    const char *mode = argc > 1 ? argv[1] : "";
    bool busy = std::strcmp(mode, "busy") == 0;
    bool keys = std::strcmp(mode, "keys") == 0;
    bool control = std::strcmp(mode, "control") == 0;
    if (!busy && !keys && !control && std::strcmp(mode, "blocked") != 0) {
        std::fputs("usage: exit_with_threads blocked|busy|keys|control\n", stderr);
        return 2;
    }
    if (control)
        return churn_and_return(7, control_churn, mode);
    if (keys)
        return churn_and_return(4, key_churn, mode);
    if (kiv_mutex_init(&held) != 0 || kiv_mutex_init(&mutex) != 0 || kiv_cond_init(&never) != 0 ||
        kiv_key_create(&key, destroy_value) != 0)
        return 4;
    kiv_key_set(key, &main_value);
    kiv_mutex_lock(&held);

    int expected = 0;
    static kiv_thread waiter;
    kiv_thread id = 0;
    if (kiv_thread_create(&waiter, wait_for_good, nullptr) != 0 ||
        kiv_thread_create(&id, lock_for_good, nullptr) != 0 ||
        kiv_thread_create(&id, join_for_good, &waiter) != 0)
        return 4;
    expected += 3;
    // Threads the library did not start, blocked the same ways.
    std::thread([] { wait_for_good(nullptr); }).detach();
    std::thread([] { lock_for_good(nullptr); }).detach();
    expected += 2;
    if (busy) {
        for (int n = 0; n < 2; ++n)
            std::thread(churn, n).detach();
        expected += 2;
    }
    if (!wait_started(expected)) {
        std::fputs("FAIL: the threads did not start\n", stderr);
        return 5;
    }
    if (busy) {
        // Let the churn run for a while, so that main returns in its midst.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < end && calls.load() < 20000)
            std::this_thread::yield();
    }
    std::printf("exit_with_threads %s: %d threads inside the library, %lld calls made\n", mode,
                expected, static_cast<long long>(calls.load()));
    std::fflush(stdout);
    return 0;
}
