// The three ways the reliability tests run a differential driver of fuzz/:
// on random inputs from a fixed seed, on the fuzzers' seed corpus, and on a
// script again and again with the 1st, 2nd, 3rd ... allocation failing.
#ifndef KIV_TESTS_RELIABILITY_H
#define KIV_TESTS_RELIABILITY_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/fault.h"
#include "harness.h"
#include "kiv_test.h"

namespace kiv_reliability {

using driver = std::string (*)(const std::uint8_t *, std::size_t, kiv_fuzz::stats &,
                               kiv_fuzz::faults);

// Iteration counts are multiplied by scale: 1 in a short run, which a
// single-threaded program also gets under ThreadSanitizer.
constexpr int scale = kiv_test::run_length(4, 1);

inline void report(const char *what, const char *name, const kiv_fuzz::stats &figures)
{
    std::printf("%s %s: %lld runs, %lld operations, %lld allocation failures injected\n", what,
                name, static_cast<long long>(figures.runs),
                static_cast<long long>(figures.operations),
                static_cast<long long>(figures.failures_injected));
}

// count random inputs of up to max_length bytes, each from its own seed, so
// that a failure names the one input to replay. KIV_RELIABILITY_SEED, when
// set, replaces the fixed base seed to explore further.
inline void random_runs(const char *name, driver run, int count, std::size_t max_length)
{
    std::uint64_t base = 0x6B69762D72656Cull; // fixed
    if (const char *env = std::getenv("KIV_RELIABILITY_SEED"))
        base = std::strtoull(env, nullptr, 0);
    kiv_fuzz::stats figures;
    for (int i = 0; i < count; ++i) {
        std::uint64_t seed = base + static_cast<std::uint64_t>(i);
        std::mt19937_64 random(seed);
        std::vector<std::uint8_t> bytes(random() % (max_length + 1));
        for (std::uint8_t &b : bytes)
            b = static_cast<std::uint8_t>(random());
        std::string problem = run(bytes.data(), bytes.size(), figures, kiv_fuzz::faults::from_input);
        ASSERT_EQ(problem, "") << "input from seed 0x" << std::hex << seed << std::dec << " ("
                               << bytes.size() << " bytes)";
    }
    report("random", name, figures);
}

// Every seed input of fuzz/corpus/<name>/ (built into the program).
struct seed_input {
    const char *target;
    const char *file;
    const std::uint8_t *data;
    std::size_t size;
};
extern const seed_input seed_inputs[];
extern const std::size_t seed_input_count;

inline void corpus_runs(const char *name, driver run)
{
    kiv_fuzz::stats figures;
    int found = 0;
    for (std::size_t i = 0; i < seed_input_count; ++i) {
        const seed_input &seed = seed_inputs[i];
        if (std::string(seed.target) != name)
            continue;
        ++found;
        std::string problem = run(seed.data, seed.size, figures, kiv_fuzz::faults::from_input);
        EXPECT_EQ(problem, "") << "seed input fuzz/corpus/" << name << "/" << seed.file;
    }
    EXPECT_GT(found, 0) << "no seed input in fuzz/corpus/" << name;
    report("corpus", name, figures);
}

// Runs the script with the n-th allocation failing, for n = 1, 2, 3 ...,
// until a run has no allocation left to fail; with sticky, every allocation
// from the n-th on fails. The driver checks that each operation an
// allocation failure hit had the promised effect (none, or the removal
// without the shrink), that no record is lost or destroyed twice, and the
// invariants after every step; LeakSanitizer, in the sanitizer leg, sees
// every buffer the library forgot.
inline void sweep(const char *name, driver run, const std::vector<std::uint8_t> &script,
                  bool sticky)
{
    kiv_fuzz::stats figures;
    for (std::int64_t n = 1;; ++n) {
        std::int64_t before = kiv::fault_failures(kiv::fault_site::allocation);
        kiv::fault_fail_nth(kiv::fault_site::allocation, n, sticky);
        std::string problem = run(script.data(), script.size(), figures, kiv_fuzz::faults::external);
        kiv::fault_reset();
        ASSERT_EQ(problem, "") << "with allocation " << n << (sticky ? " and every later one" : "")
                               << " failing";
        if (kiv::fault_failures(kiv::fault_site::allocation) == before)
            break;
        ASSERT_LT(n, 1000000) << "the sweep does not end";
    }
    report(sticky ? "sticky sweep" : "sweep", name, figures);
}

// The three ownership modes of harness.h, for scripts that begin with one.
constexpr kiv_fuzz::ownership ownerships[] = {
    kiv_fuzz::ownership::copying, kiv_fuzz::ownership::owning, kiv_fuzz::ownership::borrowing};

inline const char *ownership_name(kiv_fuzz::ownership mode)
{
    switch (mode) {
    case kiv_fuzz::ownership::copying:
        return "copying";
    case kiv_fuzz::ownership::owning:
        return "owning";
    default:
        return "borrowing";
    }
}

// One container (or the hash functions) under the tests of
// containers_test.cpp; each <name>_cases.cpp instantiates them with its own.
struct container_case {
    const char *name;
    driver run;
    // The scripted run of the sweeps, beginning with the ownership byte.
    std::vector<std::uint8_t> (*script)(kiv_fuzz::ownership);
    // Random inputs, before the scale, and their greatest length.
    int random_inputs;
    std::size_t max_length;
};

inline std::ostream &operator<<(std::ostream &out, const container_case &c)
{
    return out << c.name;
}

class Containers : public ::testing::TestWithParam<container_case> {};

} // namespace kiv_reliability

#endif
