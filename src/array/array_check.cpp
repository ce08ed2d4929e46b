// array_check and array_check_occupancy: the states of array.cpp and the
// occupancy rule, recomputed from the handle alone. Neither allocates nor
// calls a callback. Built into the checked library and the test library
// only.
#include "array/array.h"

namespace kiv {

const char *array_check(const kiv_array *array)
{
    if (array->ops == nullptr)
        return "ops is null";
    if (array->buffer == nullptr) {
        if (array->buffer_end != nullptr || array->head != nullptr || array->tail != nullptr)
            return "state 1: a slot pointer is set without a buffer";
        return nullptr;
    }
    if (array->buffer_end == nullptr || array->head == nullptr || array->tail == nullptr)
        return "a slot pointer is null beside a buffer";
    if (array->buffer_end <= array->buffer)
        return "buffer_end is not above buffer";
    const std::ptrdiff_t capacity = array->buffer_end - array->buffer;
    if (capacity < array_min_capacity || (capacity & (capacity - 1)) != 0 || capacity > INT32_MAX)
        return "the capacity is not 8 x 2^k slots";
    if (array->head < array->buffer || array->head >= array->buffer_end)
        return "state 3: head is not a slot of the buffer";
    if (array->tail < array->buffer || array->tail > array->buffer_end)
        return "tail is outside buffer .. buffer_end";
    if (array->tail == array->buffer) {
        if (array->head != array->buffer)
            return "state 2: an empty array's head is not buffer";
        return nullptr;
    }
    // Not empty: with head in the buffer and tail in buffer + 1 ..
    // buffer_end, states 4 to 6 follow, and the count formula stays within
    // 1 .. capacity.
    const std::int32_t count = array_count(array);
    if (count < 1 || count > capacity)
        return "the count is outside 1 .. capacity";
    return nullptr;
}

const char *array_check_occupancy(const kiv_array *array)
{
    if (array->buffer == nullptr)
        return nullptr;
    const std::int64_t capacity = array->buffer_end - array->buffer;
    if (capacity > array_min_capacity && 3 * static_cast<std::int64_t>(array_count(array)) <= capacity)
        return "a buffer above 8 slots is a third full or less";
    return nullptr;
}

} // namespace kiv
