// Helpers of the threading stress tests: the watch over a phase's progress,
// a bounded wait, and the scale of their round counts.
#ifndef KIV_TESTS_RELIABILITY_STRESS_H
#define KIV_TESTS_RELIABILITY_STRESS_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kiv_progress.h"

namespace kiv_stress {

using namespace std::chrono_literals;

// Round counts are multiplied by KIV_STRESS_SCALE, a compile definition:
// smaller in a short build, under Wine or an emulator, which start threads
// many times slower than Linux does.
#ifndef KIV_STRESS_SCALE
#define KIV_STRESS_SCALE 4
#endif
constexpr int scale = KIV_STRESS_SCALE;

// A wait for a condition that the test's threads bring about gives up after
// this long.
constexpr std::chrono::seconds deadline = 120s;

// A phase is watched for progress (see kiv_progress.h): a join or a wait
// that never returns (a lost wake-up, a lost unlock, a thread record that
// never lets go) must fail the test, not hang it, while a slow machine only
// makes the phase slow. Phases without a kiv call that takes a timeout need
// it most: a kiv_thread_join or kiv_cond_wait has none.
using kiv_test::progress_watch;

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
