// heap_check and heap_check_occupancy: the invariants H1 to H4 of heap.h,
// recomputed from the handle alone. Neither allocates, so both can run
// between the steps of a test that injects allocation failures.
#include "heap/heap.h"

namespace kiv {
namespace {

bool is_heap_capacity(std::int32_t capacity)
{
    if (capacity < heap_min_capacity)
        return false;
    const auto multiple = static_cast<std::uint32_t>(capacity / heap_min_capacity);
    return capacity % heap_min_capacity == 0 && (multiple & (multiple - 1)) == 0;
}

} // namespace

const char *heap_check(const kiv_heap *heap)
{
    if (heap->items == nullptr) {
        if (heap->capacity != 0 || heap->count != 0)
            return "H1: a heap without an array has a capacity or a count";
        return nullptr;
    }
    if (heap->capacity == 0)
        return "H1: a heap with an array has no capacity";
    if (!is_heap_capacity(heap->capacity))
        return "H2: capacity is not 8 x 2^k";
    if (heap->count < 0 || heap->count > heap->capacity)
        return "H2: count is negative or exceeds capacity";
    const auto compare = heap->ops->compare;
    for (std::int32_t i = 1; i < heap->count; ++i) {
        if (compare(heap->context, heap->items[(i - 1) / 2], heap->items[i]) > 0)
            return "H3: a record ranks before its parent";
    }
    return nullptr;
}

const char *heap_check_occupancy(const kiv_heap *heap)
{
    if (heap->capacity > heap_min_capacity && 3 * std::int64_t{heap->count} <= heap->capacity)
        return "H4: an array above 8 slots is a third full or less";
    return nullptr;
}

} // namespace kiv
