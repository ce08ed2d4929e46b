// The binary heap: the handle and the internal routines that the exported
// kiv_heap_* functions are built on.
//
// The records form an implicit binary tree in one slot array: the top at
// index 0, the children of index i at 2i + 1 and 2i + 2, its parent at
// (i - 1) / 2. Between calls the handle keeps these invariants:
//
//   H1  items is null exactly when capacity is 0, and then count is 0.
//   H2  capacity is 0 or 8 x 2^k; 0 <= count <= capacity.
//   H3  heap order: compare(parent of i, record at i) <= 0 for every
//       0 < i < count, so the top ranks lowest or equal-lowest.
//   H4  occupancy: an array above 8 slots holds more than a third of them.
//       Growth and shrinking keep it, but a halving whose reallocation
//       fails leaves the larger array in place, so H4 is only checked apart
//       (heap_check_occupancy) where no allocation can have failed.
#ifndef KIV_HEAP_HEAP_H
#define KIV_HEAP_HEAP_H

#include <cstddef>
#include <cstdint>

#include "kiv.h"

// Five fields, in this order.
struct kiv_heap {
    void **items;           // the slot array; null until the first insertion
    std::int32_t capacity;  // slots in items
    std::int32_t count;     // records, in slots 0 .. count - 1
    const kiv_heap_ops *ops;
    void *context;
};

namespace kiv {

// The first array has this many slots, and no array shrinks below it.
constexpr std::int32_t heap_min_capacity = 8;

// True when a removal that left count records in an array of capacity
// slots halves it: a third or less in use, and more than 8 slots.
constexpr bool heap_wants_halving(std::int32_t count, std::int32_t capacity)
{
    return capacity > heap_min_capacity && 3 * std::int64_t{count} <= capacity;
}

// Sift-up of x from slot i (insertion passes i = count < capacity): parents
// that rank after x move down one slot per level until one ranks before or
// equal to x, or the top is reached; x fills the slot left free. The slot
// at i is written, never read.
void heap_sift_up(kiv_heap *heap, std::int32_t i, void *x);

// Sift-down of x from the top over the first count slots: the lower child
// (the left one between equal children) moves up one slot per level while
// x ranks after it; x fills the slot left free. Slot 0 is written, never
// read.
void heap_sift_down(kiv_heap *heap, void *x);

// Makes room for one more record: obtains the first 8 slots, or doubles a
// full array. False when that allocation fails or the array may not double;
// the heap is then unchanged.
bool heap_make_room(kiv_heap *heap);

// Removes the top of a non-empty heap and returns it: the last record
// takes its place and sifts down, then the array halves when
// heap_wants_halving says so. A failed halving keeps the larger array.
void *heap_remove_top(kiv_heap *heap);

// Passes every record to destroy (when set), last slot first, and frees the
// array: the heap is again as kiv_heap_create left it.
void heap_release(kiv_heap *heap);

// Null when H1 to H3 hold, else a short description of the first one
// broken. Calls compare count - 1 times; allocates nothing.
const char *heap_check(const kiv_heap *heap);

// Null when H4 holds, else its description. Calls nothing.
const char *heap_check_occupancy(const kiv_heap *heap);

} // namespace kiv

#endif
