// A thread's first wait after the program has taken every thread-local
// index for keys: the wait must still sleep and let the mutex go, so that
// the usual loop (lock; while (!ready) wait; unlock) sees the signalling
// thread come in. On Windows the library sleeps on an event kept in a
// thread-local slot of its own, which must not depend on indices being left
// by then. A program of its own: only a new process has made no wait yet.
//
// Exit status 0 when every check held, 1 when one failed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace {

int failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int32_t hooked = 0;
void KIV_CALL note_hook(int32_t code) { hooked = code; }

} // namespace

int main()
{
    kiv_mutex m;
    kiv_cond c;
    kiv_mutex_init(&m);
    if (kiv_cond_init(&c) != 0)
        return 1;

    // The waiter is started before the indices run out, and makes its first
    // wait after. It has slept once before they do: the runtimes take
    // indices of their own for a new thread and its first sleep, lazily
    // (MinGW's emulated thread-local storage aborts the program when it
    // finds none left).
    std::atomic<bool> started{false};
    std::atomic<bool> exhausted{false};
    std::atomic<bool> waiting{false};
    bool ready = false;
    bool saw_ready = false;
    int returns = 0;
    std::thread waiter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        started.store(true);
        if (!kiv_test::eventually([&] { return exhausted.load(); }, std::chrono::seconds(30)))
            return;
        kiv_mutex_lock(&m);
        waiting.store(true);
        // A wait that returned at once with the mutex never let go would
        // come round here a thousand times before the signaller gets in.
        while (!ready && returns < 1000) {
            kiv_cond_timedwait(&c, &m, 30000);
            ++returns;
        }
        saw_ready = ready;
        kiv_mutex_unlock(&m);
    });

    check(kiv_test::eventually([&] { return started.load(); }, std::chrono::seconds(30)),
          "the waiter started");
    std::vector<kiv_key> keys;
    kiv_key key = 0;
    while (keys.size() < 5000 && kiv_key_create(&key, nullptr) == 0)
        keys.push_back(key);
    std::fprintf(stderr, "%zu keys made\n", keys.size());
    check(keys.size() < 5000, "the indices ran out");
    kiv_set_error_func(note_hook, nullptr);
    exhausted.store(true);

    check(kiv_test::eventually([&] { return waiting.load(); }, std::chrono::seconds(30)),
          "the waiter took the mutex");
    kiv_mutex_lock(&m);
    ready = true;
    kiv_cond_signal(&c);
    kiv_mutex_unlock(&m);
    waiter.join();
    std::fprintf(stderr, "the waiter came round %d time(s)\n", returns);
    check(saw_ready, "the waiter saw the signaller's change");
    check(returns < 1000, "the wait let the mutex go");
    check(hooked == 0, "no wait failed");

    kiv_set_error_func(nullptr, nullptr);
    for (kiv_key k : keys)
        kiv_key_delete(k);
    kiv_cond_destroy(&c);
    kiv_mutex_destroy(&m);
    std::fprintf(stderr, failures == 0 ? "ok\n" : "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
