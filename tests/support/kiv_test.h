// Helpers shared by the test programs.
#ifndef KIV_TEST_SUPPORT_H
#define KIV_TEST_SUPPORT_H

#include <chrono>
#include <cstdint>
#include <thread>

namespace kiv_test {

// True when the library under test runs its invariant checkers inside every
// changing call; those checkers make callbacks of their own.
#if defined(KIV_CHECKED)
inline constexpr bool checked_build = true;
#else
inline constexpr bool checked_build = false;
#endif

// How long the randomized, differential and stress runs are: the build's
// KIV_TEST_LENGTH setting, full natively and short where the tests run
// under Wine or an emulator, which run them many times slower.
#if defined(KIV_TEST_SHORT) && KIV_TEST_SHORT
inline constexpr bool short_runs = true;
#else
inline constexpr bool short_runs = false;
#endif

// The full length of a run, or its short length in a short build.
template <class T>
constexpr T run_length(T full, T short_length)
{
    return short_runs ? short_length : full;
}

// For the tests that count a container's callbacks exactly.
#define KIV_SKIP_IF_CHECKED()                                                  \
    do {                                                                       \
        if (::kiv_test::checked_build)                                         \
            GTEST_SKIP() << "the checked build adds the checker's callbacks";  \
    } while (0)

// A record that must never be dereferenced: an odd small integer cast to a
// pointer, so that any access of a record by the library faults.
inline void *rec(std::uintptr_t n)
{
    return reinterpret_cast<void *>((n << 1) | 1);
}

inline std::uintptr_t rec_value(const void *record)
{
    return reinterpret_cast<std::uintptr_t>(record) >> 1;
}

// Polls pred until it holds or the deadline passes; true when it held. Every
// wait of a test is bounded: a lost wake-up shows as a failure, not a hang.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kiv_test

#endif
