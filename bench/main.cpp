#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    // GLib 2.76 and later allocate with malloc; 2.74 (Debian 12) still has
    // its slice allocator, which caches freed nodes across benchmarks and
    // hides them from the footprint count. Make 2.74 behave like the later
    // releases. GLib reads the setting while it is loaded, so the program
    // starts itself again with it.
    const char *slice = std::getenv("G_SLICE");
    if (slice == nullptr || std::strcmp(slice, "always-malloc") != 0) {
        setenv("G_SLICE", "always-malloc", 1);
        execv("/proc/self/exe", argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
