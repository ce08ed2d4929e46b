// Thread-local storage on POSIX, the part every key access goes through:
// inline, so that a get or a set costs one array access in the calling
// thread's block (see tls.cpp for the rest).
#ifndef KIV_PLATFORM_POSIX_TLS_H
#define KIV_PLATFORM_POSIX_TLS_H

#include <cstdint>

namespace kiv::platform {
namespace posix {

// As many indices as Windows has.
inline constexpr std::uint32_t tls_capacity = 1088;

struct tls_block;

// Stands for the slots of a thread without a block: all null, never written.
extern void *no_slots[tls_capacity];

// What the backend keeps for each thread, in static thread-local storage of
// the initial-exec model: a few words that even a library loaded at run time
// can have, reached without a call.
struct thread_state {
    void **slots;        // the block's slots, or no_slots
    tls_block *block;    // the thread's values; null until it stores one
    std::uint32_t id;    // set for a thread this backend started, else 0
    bool ended;          // the thread's end has been delivered
};

extern constinit thread_local thread_state self __attribute__((tls_model("initial-exec")));

// The first non-null store of a thread: makes its block.
bool tls_set_first(std::uint32_t index, void *value);

} // namespace posix

inline void *tls_get(std::uint32_t index)
{
    return index < posix::tls_capacity ? posix::self.slots[index] : nullptr;
}

inline bool tls_set(std::uint32_t index, void *value)
{
    if (index >= posix::tls_capacity)
        return false;
    if (posix::self.block == nullptr)
        return posix::tls_set_first(index, value);
    posix::self.slots[index] = value;
    return true;
}

} // namespace kiv::platform

#endif
