// The binary heap: a priority queue of records in one slot array, kept in
// heap order (H3 of heap.h) by the caller's compare.
//
// A sift stops at an equal record: sift-up below an equal parent, sift-down
// above an equal child. That saves comparisons and moves but orders nothing
// among equal records, since a removal carries the last record to the top
// past any equal ones. Both sifts move a hole, one record per level, and
// write the travelling record once at the end.
//
// The array is obtained with 8 slots at the first insertion, doubles on the
// insertion that finds it full and halves on a removal from the top that
// leaves a third or less of it in use, never below 8 slots. The gap between
// full and a third keeps alternating insertions and removals from
// reallocating each time. Only clear and free give the array back.
#include "heap/heap.h"

#include "common/check.h"
#include "common/memory.h"

namespace kiv {

// The sifts read the callback and the context once per call: the caller
// keeps the table unchanged while the heap lives, and a compare may not
// call back into the heap.

void heap_sift_up(kiv_heap *heap, std::int32_t i, void *x)
{
    void **items = heap->items;
    const auto compare = heap->ops->compare;
    void *context = heap->context;
    std::size_t hole = static_cast<std::size_t>(i);
    while (hole > 0) {
        const std::size_t parent = (hole - 1) / 2;
        void *y = items[parent];
        if (compare(context, y, x) <= 0)
            break;
        items[hole] = y;
        hole = parent;
    }
    items[hole] = x;
}

// Between two children the choice is a coin toss. In a small heap, whose
// slots and the records they lead to stay in cache, it is added to the
// index instead of branched on, since a predictor would miss it half the
// time. In a large one each level waits on memory, and there a branch is
// better even near the top: the core runs ahead down the guessed side and
// fetches the levels below while the comparisons are still on their way.
// Measured on a 10^3 heap the select wins by a third, on 10^5 and 10^6 the
// branch by a tenth or more; the switch lies between.
constexpr std::size_t heap_branch_free_count = 4096;

namespace {

using compare_fn = decltype(kiv_heap_ops::compare);

// The two loops live in functions of their own, so that each gets the
// registers to itself: together in one body, the compiler spilled the hole
// of the branching loop to the stack, which cost large heaps a tenth.

[[gnu::noinline]] void sift_down_select(void **items, compare_fn compare, void *context,
                                         std::size_t n, void *x)
{
    std::size_t hole = 0;
    std::size_t child = 1;
    while (child < n) {
        // Strictly greater: between equal children the left one is taken.
        if (child + 1 < n)
            child += compare(context, items[child], items[child + 1]) > 0 ? 1 : 0;
        void *c = items[child];
        if (compare(context, x, c) <= 0)
            break;
        items[hole] = c;
        hole = child;
        child = 2 * child + 1;
    }
    items[hole] = x;
}

[[gnu::noinline]] void sift_down_branch(void **items, compare_fn compare, void *context,
                                         std::size_t n, void *x)
{
    std::size_t hole = 0;
    std::size_t child = 1;
    while (child < n) {
        void *c = items[child];
        if (child + 1 < n && compare(context, c, items[child + 1]) > 0)
            c = items[++child];
        if (compare(context, x, c) <= 0)
            break;
        items[hole] = c;
        hole = child;
        child = 2 * child + 1;
    }
    items[hole] = x;
}

} // namespace

void heap_sift_down(kiv_heap *heap, void *x)
{
    const std::size_t n = static_cast<std::size_t>(heap->count);
    if (n <= heap_branch_free_count)
        sift_down_select(heap->items, heap->ops->compare, heap->context, n, x);
    else
        sift_down_branch(heap->items, heap->ops->compare, heap->context, n, x);
}

bool heap_make_room(kiv_heap *heap)
{
    if (heap->items == nullptr) {
        void **items = static_cast<void **>(mem_malloc(heap_min_capacity * sizeof(void *)));
        if (items == nullptr)
            return false;
        heap->items = items;
        heap->capacity = heap_min_capacity;
        return true;
    }
    if (heap->count < heap->capacity)
        return true;
    const std::size_t bytes = mem_array_bytes(2 * std::int64_t{heap->capacity}, sizeof(void *));
    if (bytes == 0)
        return false;
    void **grown = static_cast<void **>(mem_realloc(heap->items, bytes));
    if (grown == nullptr)
        return false;
    heap->items = grown;
    heap->capacity *= 2;
    return true;
}

void *heap_remove_top(kiv_heap *heap)
{
    void *top = heap->items[0];
    const std::int32_t count = --heap->count;
    if (count > 0)
        heap_sift_down(heap, heap->items[count]);
    // Unless an earlier halving failed, H4 held before this removal and one
    // halving restores it. The records stand below the new end: none moves.
    if (heap_wants_halving(count, heap->capacity)) {
        const std::int32_t halved = heap->capacity / 2;
        void **shrunk = static_cast<void **>(
            mem_realloc(heap->items, static_cast<std::size_t>(halved) * sizeof(void *)));
        if (shrunk != nullptr) {
            heap->items = shrunk;
            heap->capacity = halved;
        }
    }
    return top;
}

void heap_release(kiv_heap *heap)
{
    if (heap->items != nullptr) {
        if (const auto destroy = heap->ops->destroy) {
            for (std::int32_t i = heap->count - 1; i >= 0; --i)
                destroy(heap->context, heap->items[i]);
        }
        mem_free(heap->items);
        heap->items = nullptr;
    }
    heap->capacity = 0;
    heap->count = 0;
}

} // namespace kiv

extern "C" {

KIV_API kiv_heap *KIV_CALL kiv_heap_create(const kiv_heap_ops *ops, void *context)
{
    auto *heap = static_cast<kiv_heap *>(kiv::mem_malloc(sizeof(kiv_heap)));
    if (heap == nullptr)
        return nullptr;
    heap->items = nullptr;
    heap->capacity = 0;
    heap->count = 0;
    heap->ops = ops;
    heap->context = context;
    return heap;
}

KIV_API void KIV_CALL kiv_heap_free(kiv_heap *heap)
{
    kiv::heap_release(heap);
    kiv::mem_free(heap);
}

KIV_API void KIV_CALL kiv_heap_clear(kiv_heap *heap)
{
    kiv::heap_release(heap);
    KIV_CHECK("heap", kiv::heap_check, heap);
}

// Room is made first, so that copy runs only once the record has a slot: a
// failed allocation leaves nothing to undo.
KIV_API void KIV_CALL kiv_heap_insert(kiv_heap *heap, void *record)
{
    if (!kiv::heap_make_room(heap))
        return;
    const auto copy = heap->ops->copy;
    void *value = copy != nullptr ? copy(heap->context, record) : record;
    kiv::heap_sift_up(heap, heap->count, value);
    ++heap->count;
    KIV_CHECK("heap", kiv::heap_check, heap);
}

KIV_API void *KIV_CALL kiv_heap_top(const kiv_heap *heap)
{
    return heap->count > 0 ? heap->items[0] : nullptr;
}

KIV_API void *KIV_CALL kiv_heap_pop(kiv_heap *heap)
{
    if (heap->count == 0)
        return nullptr;
    void *top = kiv::heap_remove_top(heap);
    KIV_CHECK("heap", kiv::heap_check, heap);
    return top;
}

// destroy runs after the removal, so it sees a heap in order without the
// record.
KIV_API void KIV_CALL kiv_heap_erase_top(kiv_heap *heap)
{
    if (heap->count == 0)
        return;
    void *top = kiv::heap_remove_top(heap);
    if (const auto destroy = heap->ops->destroy)
        destroy(heap->context, top);
    KIV_CHECK("heap", kiv::heap_check, heap);
}

// One sift-down from the top instead of a pop and an insertion: the count
// and the array stay, so nothing is allocated or freed.
KIV_API void *KIV_CALL kiv_heap_shift(kiv_heap *heap, void *record)
{
    const auto copy = heap->ops->copy;
    void *value = copy != nullptr ? copy(heap->context, record) : record;
    if (heap->count == 0)
        return value;
    void *top = heap->items[0];
    kiv::heap_sift_down(heap, value);
    KIV_CHECK("heap", kiv::heap_check, heap);
    return top;
}

KIV_API int32_t KIV_CALL kiv_heap_size(const kiv_heap *heap)
{
    return heap->count;
}

KIV_API int32_t KIV_CALL kiv_heap_empty(const kiv_heap *heap)
{
    return heap->count == 0 ? 1 : 0;
}

} // extern "C"
