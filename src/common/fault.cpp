/*
 * Keeps a set of atomic counters for each fault site, which fault_inject advances and the test
 * controls arm, disarm and read. Total passes are counted before the armed check, so they grow
 * even with nothing armed. An armed site also numbers its passes from the arming and compares that
 * number with fail_at.
 */
#include "common/fault.h"

#include <atomic>

namespace kiv {
namespace {

constexpr int site_count = static_cast<int>(fault_site::count_);

struct site_state {
    std::atomic<std::int64_t> passes{0};
    std::atomic<std::int64_t> failures{0};
    // The pass number (1-based, counted from the arming) that fails; 0 when
    // nothing is armed.
    std::atomic<std::int64_t> fail_at{0};
    std::atomic<std::int64_t> armed_passes{0};
    std::atomic<bool> sticky{false};
};

site_state sites[site_count];

site_state &state_of(fault_site site)
{
    return sites[static_cast<int>(site)];
}

} // namespace

bool fault_inject(fault_site site)
{
    site_state &s = state_of(site);
    s.passes.fetch_add(1, std::memory_order_relaxed);
    std::int64_t at = s.fail_at.load(std::memory_order_acquire);
    if (at == 0)
        return false;
    std::int64_t pass = s.armed_passes.fetch_add(1, std::memory_order_relaxed) + 1;
    // Armed with n = 3, passes 1 and 2 succeed and pass 3 fails; pass 4 fails only if sticky.
    bool fail = s.sticky.load(std::memory_order_relaxed) ? pass >= at : pass == at;
    if (fail)
        s.failures.fetch_add(1, std::memory_order_relaxed);
    return fail;
}

void fault_fail_nth(fault_site site, std::int64_t n, bool sticky)
{
    site_state &s = state_of(site);
    s.fail_at.store(0, std::memory_order_release);
    s.armed_passes.store(0, std::memory_order_relaxed);
    s.sticky.store(sticky, std::memory_order_relaxed);
    // Stored last, with release: a pass that acquires this n also sees the restarted count and the
    // new sticky flag.
    s.fail_at.store(n, std::memory_order_release);
}

void fault_reset()
{
    for (site_state &s : sites)
        s.fail_at.store(0, std::memory_order_release);
}

std::int64_t fault_passes(fault_site site)
{
    return state_of(site).passes.load(std::memory_order_relaxed);
}

std::int64_t fault_failures(fault_site site)
{
    return state_of(site).failures.load(std::memory_order_relaxed);
}

} // namespace kiv
