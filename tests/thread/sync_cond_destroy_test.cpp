// kiv_cond_destroy right after the wake-up: the pattern of a program that
// ends its waiters and then gives back the cond,
//
//     lock; done = 1; broadcast (or signal); destroy; unlock
//     lock; done = 1; broadcast (or signal); unlock; destroy
//
// The cond lives alone in a page that is made inaccessible as soon as
// destroy returns, so a woken (or timing-out) waiter that still touched the
// cond's memory afterwards would fault at once instead of corrupting what
// the caller put there next.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kiv.h"
#include "kiv_test.h"
#include "sync_test.h"

namespace {

using namespace sync_test;

// One page of its own, readable and writable until seal().
class guarded_page {
public:
    guarded_page()
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_ = info.dwPageSize;
        base_ = VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
        size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            base_ = nullptr;
#endif
    }
    ~guarded_page()
    {
        if (base_ == nullptr)
            return;
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, size_);
#endif
    }
    guarded_page(const guarded_page &) = delete;
    guarded_page &operator=(const guarded_page &) = delete;

    void *get() const { return base_; }

    // From here on any access of the page faults.
    bool seal()
    {
#if defined(_WIN32)
        DWORD old;
        return VirtualProtect(base_, size_, PAGE_NOACCESS, &old) != 0;
#else
        return mprotect(base_, size_, PROT_NONE) == 0;
#endif
    }

private:
    void *base_ = nullptr;
    std::size_t size_ = 0;
};

struct destroy_case {
    const char *name;
    bool broadcast;     // else one signal, with one waiter
    bool under_mutex;   // destroy before the unlock, else after it
    std::uint32_t wait; // each waiter's timeout: forever, or short ones
                        // that race the wake-up
};

void PrintTo(const destroy_case &c, std::ostream *os)
{
    *os << c.name;
}

const destroy_case destroy_cases[] = {
    {"broadcast_then_destroy_holding_the_mutex", true, true, forever},
    {"broadcast_unlock_then_destroy", true, false, forever},
    {"signal_then_destroy_holding_the_mutex", false, true, forever},
    {"signal_unlock_then_destroy", false, false, forever},
    {"broadcast_racing_timeouts_then_destroy_holding_the_mutex", true, true, 1},
    {"broadcast_racing_timeouts_unlock_then_destroy", true, false, 1},
    {"signal_racing_a_timeout_then_destroy_holding_the_mutex", false, true, 1},
    {"signal_racing_a_timeout_unlock_then_destroy", false, false, 1},
};

class CondDestroy : public ::testing::TestWithParam<destroy_case> {};

// Each round: waiters wait for done on a fresh cond in a fresh page; the
// main thread sets done, wakes them, destroys the cond and seals the page,
// in the case's order. A waiter that timed out waits again while done is
// still 0, so when the wake-up comes each waiter is either asleep on the
// cond (and chosen) or on its way out of a timed-out wait.
TEST_P(CondDestroy, AWokenWaiterLeavesTheCondAlone)
{
    const destroy_case &c = GetParam();
    const int rounds = kiv_test::run_length(300, 30);
    const int waiter_count = c.broadcast ? 4 : 1;
    kiv_mutex mutex;
    ASSERT_EQ(kiv_mutex_init(&mutex), 0);
    for (int round = 0; round < rounds; ++round) {
        guarded_page page;
        ASSERT_NE(page.get(), nullptr);
        auto *cond = static_cast<kiv_cond *>(page.get());
        ASSERT_EQ(kiv_cond_init(cond), 0);
        bool done = false;
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < waiter_count; ++i)
            threads.emplace_back([&] {
                kiv_mutex_lock(&mutex);
                ++started;
                while (!done)
                    kiv_cond_timedwait(cond, &mutex, c.wait);
                kiv_mutex_unlock(&mutex);
                ++finished;
            });
        // Every waiter has begun: with the mutex held now, each is inside a
        // wait (or between two), never before its first.
        ASSERT_TRUE(kiv_test::eventually([&] { return started == waiter_count; }, deadline));
        if (c.wait == forever) {
            ASSERT_TRUE(kiv_test::eventually([&] { return peek(cond).waiters == waiter_count; },
                                             deadline));
        }
        kiv_mutex_lock(&mutex);
        done = true;
        c.broadcast ? kiv_cond_broadcast(cond) : kiv_cond_signal(cond);
        if (!c.under_mutex)
            kiv_mutex_unlock(&mutex);
        kiv_cond_destroy(cond);
        ASSERT_TRUE(page.seal());
        if (c.under_mutex)
            kiv_mutex_unlock(&mutex);
        join_all(threads, finished, deadline, "a waiter of a destroyed cond");
    }
    kiv_mutex_destroy(&mutex);
}

INSTANTIATE_TEST_SUITE_P(Cond, CondDestroy, ::testing::ValuesIn(destroy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
