// Returns from main while threads of the library are still running, joining,
// running their destructors or just finishing: the process must exit
// cleanly every time, whatever moment the exit meets.
//
// Built twice: kiv_threads_exit_early also links a library that uses this
// one before main starts, so that the unload at exit cannot tell the exit
// from dlclose and runs; only the unload gate then keeps the exit safe.
//
//   kiv_threads_exit child <seed>    one such run
//   kiv_threads_exit repeat <count>  runs `child` count times, each in a new
//                                    process, and fails unless each exits 0
//                                    in time
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

#include "kiv.h"

namespace {

std::atomic<bool> never{false};
kiv_key key = 0;

void KIV_CALL free_value(void *value) { std::free(value); }

// Blocks far longer than the run lasts; bounded all the same.
void *KIV_CALL block(void *)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!never.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return nullptr;
}

void *KIV_CALL finish(void *)
{
    kiv_key_set(key, std::malloc(16));
    return nullptr;
}

void *KIV_CALL join(void *arg)
{
    kiv_key_set(key, std::malloc(16));
    kiv_thread_join(static_cast<kiv_thread>(reinterpret_cast<std::uintptr_t>(arg)), nullptr);
    return nullptr;
}

void *platform_join(void *arg)
{
    kiv_key_set(key, std::malloc(16));
    kiv_thread_join(static_cast<kiv_thread>(reinterpret_cast<std::uintptr_t>(arg)), nullptr);
    return nullptr;
}

#ifdef _WIN32
DWORD WINAPI platform_entry(LPVOID arg)
{
    platform_join(arg);
    return 0;
}
#endif

void *as_arg(kiv_thread id)
{
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(id));
}

int child(unsigned seed)
{
    if (kiv_key_create(&key, free_value) != 0)
        return 3;
    // The main thread's value: the exit destroys nothing. Not on the heap,
    // since an unload that runs at exit gives the storage holding it back.
    static int main_value;
    kiv_key_set(key, &main_value);
    // Odd seeds leave threads blocked, joined by others; even ones only
    // threads that end on their own, so that the exit may also find them
    // all gone and unload for real.
    if (seed % 2 == 1) {
        kiv_thread blocked[3];
        for (kiv_thread &b : blocked) {
            if (kiv_thread_create(&b, block, nullptr) != 0)
                return 4;
        }
        kiv_thread joiner;
        if (kiv_thread_create(&joiner, join, as_arg(blocked[0])) != 0 ||
            kiv_thread_create(&joiner, join, as_arg(blocked[1])) != 0)
            return 5;
#ifdef _WIN32
        HANDLE h = CreateThread(nullptr, 0, platform_entry, as_arg(blocked[2]), 0, nullptr);
        if (h == nullptr)
            return 6;
        CloseHandle(h);
#else
        pthread_t t;
        if (pthread_create(&t, nullptr, platform_join, as_arg(blocked[2])) != 0)
            return 6;
        pthread_detach(t);
#endif
    }
    int finishing = 4 + static_cast<int>(seed % 13);
    for (int i = 0; i < finishing; ++i) {
        kiv_thread t;
        if (kiv_thread_create(&t, finish, nullptr) != 0)
            return 7;
        kiv_thread joiner;
        if (i % 3 == 0)
            kiv_thread_create(&joiner, join, as_arg(t)); // may find it gone: fine
    }
    // Vary the moment of the exit against the threads' progress.
    for (unsigned i = 0; i < (seed * 7919u) % 400u; ++i)
        std::this_thread::yield();
    return 0;
}

#ifdef _WIN32
int run_child(const char *, unsigned seed)
{
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0)
        return -1;
    std::string command = std::string("\"") + self + "\" child " + std::to_string(seed);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return -1;
    CloseHandle(pi.hThread);
    DWORD code = 1000;
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 99);
        code = 1001;
    } else {
        GetExitCodeProcess(pi.hProcess, &code);
    }
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
#else
int run_child(const char *self, unsigned seed)
{
    std::string seed_text = std::to_string(seed);
    char *args[] = {const_cast<char *>(self), const_cast<char *>("child"), seed_text.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 1001; // hung
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        return 2000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
#endif

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "child")
        return child(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    if (argc != 3 || std::string(argv[1]) != "repeat") {
        std::fprintf(stderr, "usage: %s child <seed> | repeat <count>\n", argv[0]);
        return 2;
    }
    int count = std::atoi(argv[2]);
    int bad = 0;
    for (int i = 0; i < count; ++i) {
        int code = run_child(argv[0], static_cast<unsigned>(i));
        if (code != 0) {
            std::fprintf(stderr, "run %d (seed %d) ended with %d\n", i, i, code);
            ++bad;
        }
    }
    std::fprintf(stderr, "%d of %d runs exited cleanly\n", count - bad, count);
    return bad == 0 ? 0 : 1;
}
