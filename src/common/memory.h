// Every allocation of the library goes through these wrappers, so that a
// test build can fail the n-th one (see fault.h). In the shared library they
// are the C runtime's heap functions and nothing more.
#ifndef KIV_COMMON_MEMORY_H
#define KIV_COMMON_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/fault.h"

namespace kiv {

inline void *mem_malloc(std::size_t size)
{
    if (fault_inject(fault_site::allocation))
        return nullptr;
    return std::malloc(size);
}

inline void *mem_calloc(std::size_t count, std::size_t size)
{
    if (fault_inject(fault_site::allocation))
        return nullptr;
    return std::calloc(count, size);
}

// On failure the old block is untouched and still owned by the caller.
inline void *mem_realloc(void *block, std::size_t size)
{
    if (fault_inject(fault_site::allocation))
        return nullptr;
    return std::realloc(block, size);
}

inline void mem_free(void *block)
{
    std::free(block);
}

// The one bound on the size of every container's array. A count of
// elements fits when it is 1 or more, stays an int32_t (the containers count
// their records in one) and its byte size stays within max_bytes. On the
// target max_bytes is PTRDIFF_MAX: on a 32-bit target that keeps a size_t
// byte count from wrapping, keeps calloc from being asked for 3 GiB, and
// keeps the difference of two pointers into the array representable.
constexpr bool mem_array_fits(std::int64_t count, std::uint64_t elem_size,
                              std::uint64_t max_bytes = PTRDIFF_MAX)
{
    return count > 0 && count <= INT32_MAX && static_cast<std::uint64_t>(count) <= max_bytes / elem_size;
}

// The byte size of an array of count elements of elem_size bytes, or 0 when
// mem_array_fits refuses it.
inline std::size_t mem_array_bytes(std::int64_t count, std::size_t elem_size)
{
    if (!mem_array_fits(count, elem_size))
        return 0;
    return static_cast<std::size_t>(count) * elem_size;
}

} // namespace kiv

#endif
