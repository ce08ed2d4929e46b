// A 20 ms timed wait while the wall clock reads an hour off (clock_shim.c,
// preloaded): the wait is measured on the monotonic clock, so it neither
// ends early nor goes on for the hour. Built twice: through the library's
// kiv_cond_timedwait, and (KIV_TEST_WORD_WAIT) as a white-box call of the
// portable backend's word wait compiled the way of systems without clock
// selection, which a Linux build otherwise never takes.
//
// Exit status 0 when every check held, 1 when one failed (a wait still
// going after 10 s ends the program), 2 when the shim was not in effect.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kiv.h"
#include "kiv_test.h"

#ifdef KIV_TEST_WORD_WAIT
#include "platform/posix/futex.h"
#endif

namespace {

constexpr std::uint32_t timeout_ms = 20;

// What the wait answered, and how long it took; on a thread of its own, so
// that a wait lengthened by the hour cannot hold up the program.
struct outcome {
    bool expected_answer = false;
    std::chrono::steady_clock::duration took{};
};

outcome timed_wait()
{
    outcome out;
    auto start = std::chrono::steady_clock::now();
#ifdef KIV_TEST_WORD_WAIT
    kiv::platform::futex::word word{0};
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline = kiv::platform::deadline_after(now, timeout_ms);
    int r;
    do
        r = kiv::platform::futex::wait_until(word, 0, &deadline);
    while (r == 0 || r == EINTR);
    out.expected_answer = r == ETIMEDOUT;
#else
    kiv_mutex m;
    kiv_cond c;
    kiv_mutex_init(&m);
    if (kiv_cond_init(&c) != 0)
        return out;
    kiv_mutex_lock(&m);
    out.expected_answer = kiv_cond_timedwait(&c, &m, timeout_ms) == KIV_EBUSY;
    kiv_mutex_unlock(&m);
    kiv_cond_destroy(&c);
    kiv_mutex_destroy(&m);
#endif
    out.took = std::chrono::steady_clock::now() - start;
    return out;
}

} // namespace

int main()
{
    // The program's reading against the kernel's, past any shim.
    timespec read{}, kernel{};
    clock_gettime(CLOCK_REALTIME, &read);
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &kernel);
    long off = static_cast<long>(read.tv_sec - kernel.tv_sec);
    std::fprintf(stderr, "the wall clock reads %ld s off\n", off);
    if (std::labs(off) < 1800) {
        std::fprintf(stderr, "the clock shim is not in effect\n");
        return 2;
    }

    std::atomic<bool> done{false};
    outcome out;
    std::thread waiter([&] {
        out = timed_wait();
        done.store(true);
    });
    if (!kiv_test::eventually([&] { return done.load(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "FAILED: a %u ms wait still waits after 10 s\n", timeout_ms);
        std::fflush(stderr);
        std::_Exit(1);
    }
    waiter.join();
    double ms = std::chrono::duration<double, std::milli>(out.took).count();
    std::fprintf(stderr, "a %u ms wait took %.1f ms\n", timeout_ms, ms);
    bool ok = out.expected_answer && ms >= timeout_ms - 1;
    if (!out.expected_answer)
        std::fprintf(stderr, "FAILED: the wait did not answer that its time ran out\n");
    if (ms < timeout_ms - 1)
        std::fprintf(stderr, "FAILED: the wait ended early\n");
    return ok ? 0 : 1;
}
