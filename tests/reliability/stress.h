// Helpers of the threading stress tests: a deadline for a whole phase, and
// the scale of their round counts.
#ifndef KIV_TESTS_RELIABILITY_STRESS_H
#define KIV_TESTS_RELIABILITY_STRESS_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kiv_stress {

using namespace std::chrono_literals;

// Round counts are multiplied by KIV_STRESS_SCALE, a compile definition:
// smaller in a short build, under Wine or an emulator, which start threads
// many times slower than Linux does.
#ifndef KIV_STRESS_SCALE
#define KIV_STRESS_SCALE 4
#endif
constexpr int scale = KIV_STRESS_SCALE;

// Every phase of a stress test ends by this deadline.
constexpr std::chrono::seconds deadline = 120s;

// Ends the program with a message when a phase has not finished by its
// deadline: a join or a wait that never returns (a lost wake-up, a lost
// unlock, a thread record that never lets go) must fail the test, not hang
// it. Phases without a kiv call that takes a timeout need it most: a
// kiv_thread_join or kiv_cond_wait has none.
class watchdog {
public:
    explicit watchdog(const char *phase, std::chrono::seconds limit = deadline)
        : phase_(phase), thread_([this, limit] { watch(limit); })
    {
    }
    watchdog(const watchdog &) = delete;
    watchdog &operator=(const watchdog &) = delete;
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    void watch(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "FATAL: %s did not finish within %lld s\n", phase_,
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    }

    const char *phase_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Spins (with yields) until pred holds or the deadline passes; true when it
// held.
template <class Pred>
bool spin_until(Pred pred, std::chrono::seconds limit = deadline)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace kiv_stress

#endif
