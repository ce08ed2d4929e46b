// A mutex taken while the process still has one thread, held across the
// start of the first other thread, and released while that thread sleeps on
// it: the release must wake the sleeper. A program of its own, because only
// a new process starts with one thread, which is when the C library may let
// the lock skip its atomic instructions.
//
// Exit status 0 when every check held, 1 when one failed, 2 when a wait
// passed its deadline (a lost wake-up).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KIV_TEST_KNOWS_ALONE 1
#endif

#include "kiv.h"
#include "kiv_test.h"

namespace {

constexpr std::chrono::seconds deadline{30};
int failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

template <class Pred>
void wait_for(Pred pred, const char *what)
{
    if (!kiv_test::eventually(pred, deadline)) {
        std::fprintf(stderr, "NO PROGRESS: %s\n", what);
        std::fflush(stderr);
        std::_Exit(2);
    }
}

// True once a thread has gone to sleep on the POSIX section's lock word,
// the first 32 bits of its storage: 2 means taken with sleepers. Windows
// gives no such view; there the waiting thread is given time instead.
bool sleeper_on(kiv_mutex *mutex)
{
#ifdef _WIN32
    (void)mutex;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
#else
    std::uint32_t *word = reinterpret_cast<std::uint32_t *>(mutex->opaque);
    return std::atomic_ref<std::uint32_t>(*word).load() == 2;
#endif
}

} // namespace

int main()
{
#ifdef KIV_TEST_KNOWS_ALONE
    std::printf("started with one thread: %s\n", __libc_single_threaded ? "yes" : "no");
#endif
    kiv_mutex mutex;
    check(kiv_mutex_init(&mutex) == 0, "init");
    check(kiv_mutex_lock(&mutex) == 0, "lock");
    check(kiv_mutex_trylock(&mutex) == 0, "the holder's trylock");

    std::atomic<std::int32_t> tried{-1};
    std::atomic<bool> entered{false};
    std::thread other([&] {
        tried = kiv_mutex_trylock(&mutex);
        kiv_mutex_lock(&mutex);
        entered = true;
        kiv_mutex_unlock(&mutex);
    });
    wait_for([&] { return tried.load() != -1; }, "the other thread's trylock");
    check(tried.load() == KIV_EBUSY, "the other thread's trylock is busy while the first holds");
    wait_for([&] { return sleeper_on(&mutex); }, "the other thread going to sleep on the mutex");
    check(!entered.load(), "the other thread stays out while the first holds");

    kiv_mutex_unlock(&mutex);
    check(!entered.load(), "one level of two released keeps the mutex held");
    kiv_mutex_unlock(&mutex);
    wait_for([&] { return entered.load(); }, "the sleeper woken by the last unlock");
    other.join();

    // Taken and released again, now that the process has two threads' history.
    check(kiv_mutex_trylock(&mutex) == 0, "free after the other thread's unlock");
    kiv_mutex_unlock(&mutex);
    kiv_mutex_destroy(&mutex);
    if (failures == 0)
        std::puts("all checks held");
    return failures == 0 ? 0 : 1;
}
