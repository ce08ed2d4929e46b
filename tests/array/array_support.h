// White-box helpers for the array's internal tests: slot positions of a
// handle, and handles built directly in a chosen canonical layout.
#ifndef KIV_TEST_ARRAY_SUPPORT_H
#define KIV_TEST_ARRAY_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "array/array.h"
#include "common/memory.h"
#include "kiv.h"
#include "kiv_test.h"

namespace array_test {

inline int head_slot(const kiv_array *array) { return static_cast<int>(array->head - array->buffer); }
inline int tail_slot(const kiv_array *array) { return static_cast<int>(array->tail - array->buffer); }
inline int capacity(const kiv_array *array) { return static_cast<int>(array->buffer_end - array->buffer); }

// What a free slot of a built layout holds: a record no test stores.
inline void *free_slot() { return kiv_test::rec(0xFFFFFF); }

// A handle of the given capacity whose records rec(first) ..
// rec(first + count - 1) start at slot head and wrap around; head must be
// 0 when count is 0 (state 2). Canonical like any handle the operations
// leave behind.
inline kiv_array *make_layout(const kiv_array_ops *ops, void *context, int capacity, int head, int count,
                              std::uintptr_t first = 1)
{
    kiv_array *array = kiv_array_create(ops, context);
    auto **buffer = static_cast<void **>(kiv::mem_malloc(static_cast<std::size_t>(capacity) * sizeof(void *)));
    for (int s = 0; s < capacity; ++s)
        buffer[s] = free_slot();
    for (int k = 0; k < count; ++k)
        buffer[(head + k) % capacity] = kiv_test::rec(first + static_cast<std::uintptr_t>(k));
    int tail = (head + count) % capacity;
    if (count > 0 && tail == 0)
        tail = capacity; // a back record in the last slot (state 3)
    array->buffer = buffer;
    array->buffer_end = buffer + capacity;
    array->head = buffer + head;
    array->tail = buffer + tail;
    return array;
}

inline std::vector<std::uintptr_t> contents(const kiv_array *array)
{
    std::vector<std::uintptr_t> out;
    for (int32_t i = 0; i < kiv_array_size(array); ++i)
        out.push_back(kiv_test::rec_value(kiv_array_get(array, i)));
    return out;
}

// Capacity and head slot of a handle; with the contents they fix the slot
// of every record, and the canonical tail with them.
struct shape {
    int capacity;
    int head;
};

// Empty when the handle has the shape and the records in index order, and
// its canonical tail; else what differs.
inline std::string shape_mismatch(const kiv_array *array, shape expected, const std::vector<std::uintptr_t> &records)
{
    if (const char *problem = kiv::array_check(array))
        return problem;
    const int count = static_cast<int>(records.size());
    int tail = count == 0 ? 0 : (expected.head + count - 1) % expected.capacity + 1;
    std::string out;
    if (capacity(array) != expected.capacity)
        out += " capacity " + std::to_string(capacity(array)) + " != " + std::to_string(expected.capacity);
    if (head_slot(array) != expected.head)
        out += " head " + std::to_string(head_slot(array)) + " != " + std::to_string(expected.head);
    if (tail_slot(array) != tail)
        out += " tail " + std::to_string(tail_slot(array)) + " != " + std::to_string(tail);
    if (contents(array) != records)
        out += " contents differ";
    return out;
}

} // namespace array_test

#endif
