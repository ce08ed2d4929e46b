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

// Byte size of an array of count elements of elem_size bytes, or 0 when it
// does not fit in a size_t: on a 32-bit target a doubled buffer can wrap.
inline std::size_t mem_array_bytes(std::int64_t count, std::size_t elem_size)
{
    if (count < 0 || static_cast<std::uint64_t>(count) > SIZE_MAX / elem_size)
        return 0;
    return static_cast<std::size_t>(count) * elem_size;
}

} // namespace kiv

#endif
