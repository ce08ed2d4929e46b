// A watch over a stress test's threads that gives up only when they stop
// making progress: a slow or busy machine makes slow rounds, a lost wake-up
// (or a lost unlock, or a join that never returns) makes none at all. The
// threads count each round they complete; when no round has completed for
// the stall limit, the program stops with what was seen.
#ifndef KIV_TEST_PROGRESS_H
#define KIV_TEST_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kiv_test {

class progress_watch {
public:
    explicit progress_watch(const char *what, std::chrono::seconds stall = std::chrono::seconds(60))
        : what_(what), thread_([this, stall] { watch(stall); })
    {
    }
    progress_watch(const progress_watch &) = delete;
    progress_watch &operator=(const progress_watch &) = delete;
    ~progress_watch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

    // Called by the watched threads each time they complete a round.
    void round() { rounds_.fetch_add(1, std::memory_order_relaxed); }
    std::int64_t rounds() const { return rounds_.load(std::memory_order_relaxed); }

private:
    void watch(std::chrono::seconds stall)
    {
        using clock = std::chrono::steady_clock;
        std::int64_t seen = rounds();
        auto since = clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
            std::int64_t now_seen = rounds();
            auto now = clock::now();
            if (now_seen != seen) {
                seen = now_seen;
                since = now;
            } else if (now - since >= stall) {
                long long still = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
                std::fprintf(stderr, "FATAL: %s made no progress: %lld rounds done, then none for %lld s\n",
                             what_, static_cast<long long>(seen), still);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const char *what_;
    std::atomic<std::int64_t> rounds_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace kiv_test

#endif
