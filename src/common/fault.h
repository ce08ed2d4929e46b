// Failure injection for tests. The shared library is built without it:
// fault_inject() is then a constant false and every call folds away, so the
// release library carries neither code nor symbols for it. The static test
// library (KIV_FAULT_INJECTION) counts every site it passes and can be told
// to fail the n-th pass of a kind of site, or every pass from then on.
#ifndef KIV_COMMON_FAULT_H
#define KIV_COMMON_FAULT_H

#include <cstdint>

namespace kiv {

enum class fault_site : int {
    allocation,   // malloc, calloc, realloc
    event,        // creation of a platform event
    thread_start, // start of a platform thread
    tls_index,    // a new thread-local-storage index
    count_
};

#if defined(KIV_FAULT_INJECTION)

bool fault_inject(fault_site site);

// Test control. n counts from 1: fail_nth(site, 1) fails the next pass.
// With sticky set, every pass from the n-th on fails.
void fault_fail_nth(fault_site site, std::int64_t n, bool sticky = false);
// Forgets every armed failure; the counters keep running.
void fault_reset();
// Passes of the site since the program started (failed ones included).
std::int64_t fault_passes(fault_site site);
// Failures injected at the site since the program started.
std::int64_t fault_failures(fault_site site);

#else

constexpr bool fault_inject(fault_site) { return false; }

#endif

} // namespace kiv

#endif
