// Thread-local storage on POSIX: a fixed set of indices, and one block of
// slots for each thread that stores a value.
//
// Indices: as many as Windows has (1088), handed out lowest first and kept
// in a bitmap. Blocks: a thread's first non-null store allocates its block,
// zero-filled, arms the notice of its end (module.cpp) and links the block
// into the list of all blocks; from then on the thread reads and writes its
// own slots without any lock (tls.h). Until then its slots are no_slots, so
// a read needs no test for a missing block. Its end, or the unload, frees
// the block. The bitmap and the list are guarded by one lock; nothing slow
// runs under it.
//
// A new index reads null in every thread, also when it was used before and
// a thread still holds what it stored then (or stored under it while it was
// free): tls_alloc clears the index's slot in every block before handing it
// out. No thread uses that slot meanwhile: the index is free, and threads
// learn of the new one only from whoever got it, after the clearing.
// (Windows gets the same by clearing the slot when the index is freed.)
//
// Out of range, as on Windows: reads give null, stores fail; freeing fails
// for an index out of range or not allocated.
#include <pthread.h>

#include "common/fault.h"
#include "common/memory.h"
#include "platform/platform.h"
#include "platform/posix/backend.h"

namespace kiv::platform::posix {

struct tls_block {
    tls_block *prev;
    tls_block *next;
    void *slots[tls_capacity];
};

void *no_slots[tls_capacity] = {};

constinit thread_local thread_state self
    __attribute__((tls_model("initial-exec"))) = {no_slots, nullptr, 0, false};

namespace {

constexpr std::uint32_t bits_per_word = 64;
static_assert(tls_capacity % bits_per_word == 0);

struct tls_registry {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::uint64_t used[tls_capacity / bits_per_word] = {};
    tls_block *blocks = nullptr;
};

tls_registry tls;

void block_link(tls_block *block)
{
    block->prev = nullptr;
    block->next = tls.blocks;
    if (tls.blocks != nullptr)
        tls.blocks->prev = block;
    tls.blocks = block;
}

void block_unlink(tls_block *block)
{
    if (block->prev != nullptr)
        block->prev->next = block->next;
    else
        tls.blocks = block->next;
    if (block->next != nullptr)
        block->next->prev = block->prev;
}

// The calling thread's new block, or null when memory or the end notice
// could not be had.
tls_block *block_make()
{
    exit_watch();
    auto *block = static_cast<tls_block *>(mem_calloc(1, sizeof(tls_block)));
    if (block == nullptr)
        return nullptr;
    if (!thread_end_arm(block)) {
        mem_free(block);
        return nullptr;
    }
    pthread_mutex_lock(&tls.lock);
    block_link(block);
    pthread_mutex_unlock(&tls.lock);
    self.block = block;
    self.slots = block->slots;
    return block;
}

} // namespace

bool tls_set_first(std::uint32_t index, void *value)
{
    // Storing null where nothing was ever stored changes nothing.
    if (value == nullptr)
        return true;
    tls_block *block = block_make();
    if (block == nullptr)
        return false;
    block->slots[index] = value;
    return true;
}

void tls_release_own()
{
    tls_block *block = self.block;
    if (block == nullptr)
        return;
    pthread_mutex_lock(&tls.lock);
    block_unlink(block);
    pthread_mutex_unlock(&tls.lock);
    mem_free(block);
    self.block = nullptr;
    self.slots = no_slots;
}

void tls_release_all()
{
    pthread_mutex_lock(&tls.lock);
    while (tls_block *block = tls.blocks) {
        tls.blocks = block->next;
        mem_free(block);
    }
    pthread_mutex_unlock(&tls.lock);
    self.block = nullptr;
    self.slots = no_slots;
}

} // namespace kiv::platform::posix

namespace kiv::platform {

using posix::tls;
using posix::tls_capacity;

std::uint32_t tls_alloc()
{
    if (fault_inject(fault_site::tls_index))
        return tls_out_of_indexes;
    // A key is process-wide state that the unload frees: from now on the
    // unload must know an exit when it sees one.
    posix::exit_watch();
    std::uint32_t index = tls_out_of_indexes;
    pthread_mutex_lock(&tls.lock);
    for (std::uint32_t word = 0; word < tls_capacity / posix::bits_per_word; ++word) {
        std::uint64_t free = ~tls.used[word];
        if (free == 0)
            continue;
        std::uint32_t bit = static_cast<std::uint32_t>(__builtin_ctzll(free));
        tls.used[word] |= std::uint64_t{1} << bit;
        index = word * posix::bits_per_word + bit;
        for (posix::tls_block *block = tls.blocks; block != nullptr; block = block->next)
            block->slots[index] = nullptr;
        break;
    }
    pthread_mutex_unlock(&tls.lock);
    return index;
}

bool tls_free(std::uint32_t index)
{
    if (index >= tls_capacity)
        return false;
    std::uint32_t word = index / posix::bits_per_word;
    std::uint64_t bit = std::uint64_t{1} << (index % posix::bits_per_word);
    pthread_mutex_lock(&tls.lock);
    bool allocated = (tls.used[word] & bit) != 0;
    tls.used[word] &= ~bit;
    pthread_mutex_unlock(&tls.lock);
    return allocated;
}

} // namespace kiv::platform
