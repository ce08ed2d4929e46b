// kiv_mutex: recursive ownership, a busy trylock that bypasses the error
// hook, and mutual exclusion between real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kiv.h"
#include "sync_test.h"

namespace {

using namespace sync_test;

class Mutex : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kiv_mutex_init(&mutex), 0);
        // The count is shared by all tests, so it starts from zero before the hook goes in, and
        // each test sees only its own reports.
        hook_calls = 0;
        kiv_set_error_func(counting_hook, nullptr);
    }
    void TearDown() override
    {
        kiv_set_error_func(nullptr, nullptr);
        kiv_mutex_destroy(&mutex);
    }

    kiv_mutex mutex;
};

TEST_F(Mutex, EachLockAndTrylockNeedsItsOwnUnlock)
{
    ASSERT_EQ(kiv_mutex_lock(&mutex), 0);
    ASSERT_EQ(kiv_mutex_trylock(&mutex), 0) << "the holder's trylock succeeds";
    ASSERT_EQ(kiv_mutex_lock(&mutex), 0) << "the holder's lock returns at once";
    // Three levels are held here, one of them from the trylock. The probe runs before each unlock,
    // at levels 3, 2 and 1, so an unlock that freed the mutex early would show on the next pass.
    for (int level = 3; level > 0; --level) {
        EXPECT_TRUE(held_elsewhere(&mutex)) << level << " levels held";
        kiv_mutex_unlock(&mutex);
    }
    EXPECT_FALSE(held_elsewhere(&mutex)) << "free after the last unlock";
    EXPECT_EQ(hook_calls, 0);
}

TEST_F(Mutex, TrylockOfAHeldMutexIsBusyWithoutTheHook)
{
    kiv_mutex_lock(&mutex);
    std::int32_t code = -1;
    // The trylock needs a thread of its own, since the holder's would succeed recursively. The
    // join orders the write to the plain code before the read.
    std::thread other([&] { code = kiv_mutex_trylock(&mutex); });
    other.join();
    EXPECT_EQ(code, KIV_EBUSY);
    EXPECT_EQ(hook_calls, 0);
    kiv_mutex_unlock(&mutex);

    std::thread again([&] {
        code = kiv_mutex_trylock(&mutex);
        if (code == 0)
            kiv_mutex_unlock(&mutex);
    });
    again.join();
    EXPECT_EQ(code, 0) << "free once the holder has left";
}

// Threads that take the mutex by lock, by trylock and recursively all
// exclude each other: no two are ever inside, and no increment is lost.
TEST_F(Mutex, ExcludesOtherThreads)
{
    constexpr int rounds = kiv_test::run_length(200000, 20000);
    constexpr int thread_count = 4;
    long counter = 0; // guarded by mutex
    int inside = 0;   // guarded by mutex
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Threads start at different cases and rotate: at i = 0, threads 0 and 3 lock, 1
                // tries, 2 locks twice.
                switch ((i + t) % 3) {
                case 0:
                    kiv_mutex_lock(&mutex);
                    break;
                case 1:
                    while (kiv_mutex_trylock(&mutex) != 0)
                        std::this_thread::yield();
                    break;
                default:
                    kiv_mutex_lock(&mutex);
                    kiv_mutex_lock(&mutex);
                    break;
                }
                // Plain ints on purpose: a nonzero value found here means another thread is
                // inside, and unguarded increments of counter could get lost.
                if (inside++ != 0)
                    ++overlaps;
                ++counter;
                --inside;
                // Must match the default case above, which took two levels; one left over would
                // shut the other threads out for good.
                if ((i + t) % 3 == 2)
                    kiv_mutex_unlock(&mutex);
                kiv_mutex_unlock(&mutex);
            }
            ++done;
        });
    join_all(threads, done, deadline, "a thread taking the mutex");
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(counter, long{rounds} * thread_count);
    EXPECT_EQ(hook_calls, 0);
}

} // namespace
