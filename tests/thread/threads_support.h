// Shared by the thread and key tests: an error-hook log, a latch with a
// deadline, and a thread started with the platform's own calls.
#ifndef KIV_TESTS_THREADS_SUPPORT_H
#define KIV_TESTS_THREADS_SUPPORT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <gtest/gtest.h>

#include "kiv.h"
#include "kiv_test.h"

namespace threads_test {

// Round counts are multiplied by this; a 2-core machine may run the tests.
inline constexpr int scale = kiv_test::run_length(6, 1);

// Every code that reaches the error hook, with the thread it was reported on.
struct hook_call {
    int32_t code;
    kiv_thread thread;
    bool operator==(const hook_call &) const = default;
};

class hook_log {
public:
    static void KIV_CALL record(int32_t code)
    {
        std::lock_guard<std::mutex> guard(lock());
        calls().push_back({code, kiv_thread_self()});
    }
    static void install()
    {
        clear();
        kiv_set_error_func(record, nullptr);
    }
    static void remove() { kiv_set_error_func(nullptr, nullptr); }
    static void clear()
    {
        std::lock_guard<std::mutex> guard(lock());
        calls().clear();
    }
    static std::vector<hook_call> taken()
    {
        std::lock_guard<std::mutex> guard(lock());
        std::vector<hook_call> out;
        out.swap(calls());
        return out;
    }

private:
    static std::mutex &lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<hook_call> &calls()
    {
        static std::vector<hook_call> c;
        return c;
    }
};

// Opened once; waiters give up at their deadline, so no test thread can hang.
class latch {
public:
    void open() { opened_.store(true, std::memory_order_release); }
    bool is_open() const { return opened_.load(std::memory_order_acquire); }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return kiv_test::eventually([this] { return is_open(); }, limit);
    }

private:
    std::atomic<bool> opened_{false};
};

// Runs fn on a thread made with the platform's own calls, not the library's,
// and returns once that thread has ended completely (its thread-end work
// included). False when the thread could not be started or did not end in
// time.
#ifdef _WIN32
inline DWORD WINAPI platform_thread_entry(LPVOID p)
{
    (*static_cast<std::function<void()> *>(p))();
    return 0;
}
#endif

inline bool run_on_platform_thread(std::function<void()> fn)
{
#ifdef _WIN32
    HANDLE h = CreateThread(nullptr, 0, platform_thread_entry, &fn, 0, nullptr);
    if (h == nullptr)
        return false;
    bool ended = WaitForSingleObject(h, 60000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    auto entry = [](void *p) -> void * {
        (*static_cast<std::function<void()> *>(p))();
        return nullptr;
    };
    pthread_t t;
    if (pthread_create(&t, nullptr, entry, &fn) != 0)
        return false;
    // fn's own waits are bounded, so this join is too.
    return pthread_join(t, nullptr) == 0;
#endif
}

// Waits for every thread-end pass in progress to be over: creating a key
// with a destructor needs the library lock, which each pass holds from its
// start to its end.
inline void wait_for_passes()
{
    kiv_key key;
    if (kiv_key_create(&key, [](void *) {}) == 0)
        kiv_key_delete(key);
}

// Library threads whose ends a test can wait for without joining them (a
// join made after a thread has ended reports 3). Each thread stores a value
// under a key of its own with a destructor before it runs its function; the
// destructor, called in the thread's end pass, counts the end, and
// wait_all() then waits for the rest of that pass. The destructor of this
// object waits for every thread it started and deletes its key. Threads are
// started from one thread.
class kiv_threads {
public:
    kiv_threads() { created_ = kiv_key_create(&key_, counted_end) == 0; }
    ~kiv_threads()
    {
        EXPECT_TRUE(wait_all()) << ended_.load() << " of " << started_ << " threads ended";
        if (created_)
            kiv_key_delete(key_);
    }
    kiv_threads(const kiv_threads &) = delete;
    kiv_threads &operator=(const kiv_threads &) = delete;

    // Starts fn on a library thread: its id, or 0 when the start failed.
    kiv_thread start(std::function<void()> fn)
    {
        bodies_.push_back({this, std::move(fn)});
        kiv_thread id = 0;
        if (!created_ || kiv_thread_create(&id, run, &bodies_.back()) != 0) {
            bodies_.pop_back();
            return 0;
        }
        ++started_;
        return id;
    }
    // True once every started thread has run its thread-end pass.
    bool wait_all()
    {
        if (!kiv_test::eventually([this] { return ended_.load() == started_; }))
            return false;
        wait_for_passes();
        return true;
    }
    int ended() const { return ended_.load(); }

private:
    struct body {
        kiv_threads *owner;
        std::function<void()> fn;
    };
    static void *KIV_CALL run(void *p)
    {
        auto *b = static_cast<body *>(p);
        kiv_key_set(b->owner->key_, b->owner);
        b->fn();
        return nullptr;
    }
    static void KIV_CALL counted_end(void *owner)
    {
        static_cast<kiv_threads *>(owner)->ended_.fetch_add(1);
    }

    kiv_key key_ = 0;
    bool created_ = false;
    int started_ = 0;
    std::atomic<int> ended_{0};
    std::list<body> bodies_;
};

inline void *as_ptr(std::uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

} // namespace threads_test

#endif
