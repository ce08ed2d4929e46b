// The portable backend's word waits (futex.h) keep their sleepers in a fixed
// table of buckets, each a pthread mutex and a queue of sleepers; a word's
// bucket is chosen by its address. Exposed for the white-box tests, which
// put two words into one bucket.
#ifndef KIV_PLATFORM_PORTABLE_WAIT_TABLE_H
#define KIV_PLATFORM_PORTABLE_WAIT_TABLE_H

#include <cstddef>

namespace kiv::platform::portable {

inline constexpr std::size_t bucket_count = 256;

std::size_t bucket_index(const void *address);

} // namespace kiv::platform::portable

#endif
