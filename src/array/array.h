// The ring-buffer array: the handle and the internal operations that the
// exported kiv_array_* functions are built on. The states and invariants
// of the handle are listed at the top of array.cpp.
#ifndef KIV_ARRAY_ARRAY_H
#define KIV_ARRAY_ARRAY_H

#include <cstddef>
#include <cstdint>

#include "kiv.h"

// Six pointer-sized fields, in this order. A slot holds one record.
struct kiv_array {
    void **buffer;     // first slot; null while there is no buffer
    void **buffer_end; // one past the last slot; capacity = buffer_end - buffer
    void **head;       // slot of the record at index 0
    void **tail;       // one past the slot of the record at index count - 1
    const kiv_array_ops *ops;
    void *context;
};

namespace kiv {

// Every buffer has 8 x 2^k slots.
constexpr std::int32_t array_min_capacity = 8;

std::int32_t array_count(const kiv_array *array);
std::int32_t array_capacity(const kiv_array *array);

// The slot of the record at index; for index = count the slot one past the
// back record (tail); null for any other index or without a buffer.
void **array_locate(const kiv_array *array, std::int32_t index);

// Makes room for a new record at index, 0 <= index <= count, growing the
// buffer when it is full, and returns the slot the record is to fill; the
// array already counts it. Null for any other index, and when the buffer
// cannot be obtained or grown: the array is then unchanged.
void **array_reserve(kiv_array *array, std::int32_t index);

// Removes the record at index, 0 <= index < count, passing it to destroy
// first when destroy is set and the flag asks for it, then halves the
// buffer if a third or less of it is left in use. Any other index: nothing.
void array_remove(kiv_array *array, std::int32_t index, bool destroy);

// Passes every record to destroy (when set), front to back, then frees the
// buffer: the handle is back in state 1.
void array_release(kiv_array *array);

// The gap moves of an insertion into an array that is neither empty nor
// full; p is the slot array_locate gave for the index. Both return the slot
// for the new record.
void **array_open_gap_front(kiv_array *array, void **p);
void **array_open_gap_back(kiv_array *array, void **p);

// The gap moves of a removal; p is the slot of the record removed.
void array_close_gap_front(kiv_array *array, void **p);
void array_close_gap_back(kiv_array *array, void **p);

// Doubles a full buffer; false, with the array unchanged, when it may not
// double or the reallocation fails.
bool array_grow(kiv_array *array);

// The shrink check after a removal that left remaining records: halves the
// buffer when 3 x remaining <= capacity and the capacity is above 8. When
// the reallocation fails the larger buffer stays and the handle with it,
// unchanged.
void array_shrink(kiv_array *array, std::int32_t remaining);

// Null when the handle is in a canonical state (states 1 to 6 of
// array.cpp), else a short description of the first rule broken.
const char *array_check(const kiv_array *array);

// Null when the array has no buffer, has 8 slots or holds more than a third
// of its slots. This follows from the growth and shrink rules as long as no
// shrink has failed to reallocate, so it is kept apart from array_check.
const char *array_check_occupancy(const kiv_array *array);

} // namespace kiv

#endif
