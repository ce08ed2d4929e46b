// The libFuzzer entry point of one driver: any mismatch aborts with its
// message; at exit the target prints what it ran, on one line:
//   kiv-fuzz <name>: <inputs> inputs, <operations> operations, <n> allocation failures injected
#ifndef KIV_FUZZ_TARGET_H
#define KIV_FUZZ_TARGET_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

namespace kiv_fuzz {

struct target_report {
    const char *name;
    stats figures;
    ~target_report()
    {
        std::fprintf(stderr,
                     "kiv-fuzz %s: %lld inputs, %lld operations, %lld allocation failures injected\n",
                     name, static_cast<long long>(figures.runs),
                     static_cast<long long>(figures.operations),
                     static_cast<long long>(figures.failures_injected));
    }
};

} // namespace kiv_fuzz

#define KIV_FUZZ_TARGET(name, driver)                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)              \
    {                                                                                              \
        static kiv_fuzz::target_report report{name, {}};                                           \
        std::string problem = driver(data, size, report.figures, kiv_fuzz::faults::from_input);    \
        if (!problem.empty()) {                                                                    \
            std::fprintf(stderr, "kiv-fuzz: %s\n", problem.c_str());                      \
            std::abort();                                                                          \
        }                                                                                          \
        return 0;                                                                                  \
    }

#endif
