// The core clock of this run, for bytes per cycle: a chain of dependent
// register adds retires one add per cycle on every x86 core, so its time
// per add is the cycle time, turbo and all. (The TSC ticks at a nominal
// rate and the machine may have no cycle counters.)
#include "bench.h"

namespace bench {
namespace {


#if defined(__x86_64__) || defined(__i386__)
void add_chain(benchmark::State &state, int64_t)
{
    constexpr int64_t adds_per_round = 20;
    constexpr int64_t rounds = 1000;
    for (auto _ : state) {
        unsigned long x = 0;
        for (int64_t i = 0; i < rounds; ++i) {
            asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                         : "+r"(x));
        }
        benchmark::DoNotOptimize(x);
    }
    set_ops(state, adds_per_round * rounds);
}

#endif

} // namespace

// Registers one measurement of the cycle time; the hash benchmarks take one
// before and one after their rows, and the table uses the mean of all.
void add_calibration()
{
#if defined(__x86_64__) || defined(__i386__)
    add("calibrate.add_chain", "cpu", 1, add_chain);
#endif
}
} // namespace bench
