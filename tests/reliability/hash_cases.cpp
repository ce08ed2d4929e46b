#include "hash_driver.h"
#include "reliability.h"

namespace kiv_reliability {
namespace {

// A message of 40 bytes at offset 3: its last thirteen prefixes end in
// every tail length of both block sizes. Hashing allocates nothing, so its
// sweep is one run.
std::vector<std::uint8_t> script(kiv_fuzz::ownership)
{
    kiv_fuzz::script s;
    s.put(3);
    for (std::uint32_t i = 0; i < 40; ++i)
        s.put(i * 29 + 1);
    return s.bytes();
}

INSTANTIATE_TEST_SUITE_P(hash, Containers,
                         ::testing::Values(container_case{"hash", kiv_fuzz::run_hash, script,
                                                          3000, 300}));

} // namespace
} // namespace kiv_reliability
