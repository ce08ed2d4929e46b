// The ring-buffer array: a double-ended sequence of records, reachable by
// index, in one circular buffer of 8 x 2^k pointer-sized slots.
//
// Between calls the handle is in one of these states, cited below by number:
//
//  1. No buffer: buffer, buffer_end, head and tail are all null. So after
//     kiv_array_create and kiv_array_clear.
//  2. Empty with a buffer: head = tail = buffer. A removal that takes the
//     last record puts both back there, wherever they stood.
//  3. Not empty: tail != buffer. A back record in the last slot makes tail
//     buffer_end, never buffer. head is never buffer_end: a head that moves
//     past the last slot continues at buffer.
//  4. Contiguous: head < tail. The records fill head .. tail - 1 in index
//     order.
//  5. Wrapped: not empty and head >= tail. Indices 0 .. u - 1 fill the upper
//     run head .. buffer_end - 1 (u = buffer_end - head), the remaining ones
//     the lower run buffer .. tail - 1. Neither run is empty.
//  6. Full has exactly two forms: head = buffer with tail = buffer_end, or
//     head = tail != buffer. So head = tail means empty when tail = buffer,
//     and full otherwise.
//
// Every other slot is free and its contents mean nothing.
//
// The buffer is obtained at the first insertion with 8 slots; an insertion
// that finds it full doubles it first; a removal that leaves a third or
// less in use halves it, never below 8 slots. Between calls an array with a
// buffer therefore has 8 slots or more than a third of them in use, unless
// a shrink could not reallocate and kept the larger buffer.
//
// An insertion or removal at index i moves the records on the shorter side
// of i one slot toward the gap, wrapping across the seam: at most two block
// moves and one single-slot copy. At the ends that is no record at all, only
// head or tail steps, except when the buffer grows or shrinks.
#include "array/array.h"

#include <cstring>
#include <type_traits>

#include "common/check.h"
#include "common/memory.h"

static_assert(sizeof(kiv_array) == 6 * sizeof(void *), "the handle is six pointer-sized fields");
static_assert(std::is_standard_layout_v<kiv_array>, "the handle's fields are laid out in order");

namespace kiv {
namespace {

constexpr std::size_t slot_size = sizeof(void *);

// Moves the records in slots [first, last) one slot down, or up; one
// overlapping block move. An empty block moves nothing.
inline void shift_down(void **first, void **last)
{
    if (first < last)
        std::memmove(first - 1, first, static_cast<std::size_t>(last - first) * slot_size);
}

inline void shift_up(void **first, void **last)
{
    if (first < last)
        std::memmove(first + 1, first, static_cast<std::size_t>(last - first) * slot_size);
}

inline void move_slots(void **to, void **from, std::ptrdiff_t count)
{
    if (count > 0)
        std::memmove(to, from, static_cast<std::size_t>(count) * slot_size);
}

// A slot's address as a number, for the ring's arithmetic in bytes.
inline std::uintptr_t address(void **slot)
{
    return reinterpret_cast<std::uintptr_t>(slot);
}

// The count of every state without a branch to mispredict: tail - head,
// plus the capacity when the array wraps (head >= tail and not empty,
// full-and-wrapped included). State 1 is all null and gives 0.
inline std::ptrdiff_t fast_count(void **buffer, void **buffer_end, void **head, void **tail)
{
    const std::ptrdiff_t wrap = head >= tail && tail != buffer ? buffer_end - buffer : 0;
    return (tail - head) + wrap;
}

// Finds the slot of index: false when index is outside 0 .. count - 1.
// Every capacity is a power of two (8 x 2^k), so the ring's arithmetic is
// a mask on byte offsets: a non-empty array's last record lies
// (tail - head - 1 slot) mod capacity past head, which is capacity - 1
// slots for both forms of full, and index i lies (head's offset + i slots)
// mod capacity past buffer. The test is one unsigned comparison, in 64
// bits so that no index overflows it on a 32-bit target: a count never
// exceeds INT32_MAX, so a negative index, read as a uint32_t, is 2^31 or
// more and above any last index. Without a buffer, tail = buffer (null),
// as when empty.
inline bool find_slot(const kiv_array *array, std::int32_t index, void **&slot)
{
    const std::uintptr_t buffer = address(array->buffer);
    const std::uintptr_t head = address(array->head);
    const std::uintptr_t tail = address(array->tail);
    const std::uintptr_t mask = address(array->buffer_end) - buffer - 1;
    const std::uint64_t last = (tail - head - slot_size) & mask;
    const std::uint64_t at = std::uint64_t{static_cast<std::uint32_t>(index)} * slot_size;
    if (tail == buffer || at > last)
        return false;
    slot = reinterpret_cast<void **>(buffer + ((head - buffer + static_cast<std::uintptr_t>(at)) & mask));
    return true;
}

inline void store(kiv_array *array, void **slot, void *record)
{
    *slot = array->ops->copy != nullptr ? array->ops->copy(array->context, record) : record;
}

// The first buffer: 8 slots, state 2.
bool obtain_buffer(kiv_array *array)
{
    void **buffer = static_cast<void **>(mem_malloc(array_min_capacity * slot_size));
    if (buffer == nullptr)
        return false;
    array->buffer = array->head = array->tail = buffer;
    array->buffer_end = buffer + array_min_capacity;
    return true;
}

// The cold halves of the end operations, kept out of line so that the hot
// ones need no saved register and no stack frame: each is reached by a
// tail call and finishes the operation itself.

// Stores copy(record) into slot: the end insertions with a copy slot.
[[gnu::noinline]] void store_copied(kiv_array *array, void **slot, void *record)
{
    *slot = array->ops->copy(array->context, record);
}

// An end insertion that the fast path does not cover: no buffer, empty,
// full, or across the seam. The index is found here, so that the hot path
// passes only the handle, the record and the end.
[[gnu::noinline]] void insert_at_end_slow(kiv_array *array, void *record, bool back)
{
    void **slot = array_reserve(array, back ? array_count(array) : 0);
    if (slot != nullptr)
        store(array, slot, record);
}

// The end of a pop whose removal may halve the buffer.
[[gnu::noinline]] void *shrink_and_return(kiv_array *array, void *record)
{
    array_shrink(array, array_count(array));
    return record;
}

// True when an end removal that left records in a buffer that is not full
// must try to halve it (3 x count <= capacity above 8 slots): the whole
// test of array_shrink. The capacity is a power of two and head != tail,
// so the count is tail - head modulo the capacity, without a branch on
// the layout; both sides are compared in bytes, the product in 64 bits,
// which a buffer of more than a third of a 32-bit address space needs.
inline bool end_removal_shrinks(void **buffer, void **buffer_end, void **head, void **tail)
{
    const std::uintptr_t bytes = address(buffer_end) - address(buffer);
    const std::uintptr_t used = (address(tail) - address(head)) & (bytes - 1);
    return bytes > array_min_capacity * slot_size && 3 * std::uint64_t{used} <= bytes;
}

// The end of a pop that took the last record: an empty buffer above 8
// slots halves.
inline void *emptied(kiv_array *array, void *record)
{
    void **const buffer = array->buffer;
    array->head = array->tail = buffer; // state 2
    if (array->buffer_end - buffer > array_min_capacity) [[unlikely]]
        return shrink_and_return(array, record);
    return record;
}

// The hot pops: the record at index 0, or count - 1, of a non-empty array
// taken out as array_remove would (close_gap_front or close_gap_back with
// no block to move), then the shrink check. The back record never sits
// across the seam, since tail != buffer (state 3). The handle's fields are
// all read before anything is written. The erasures are these pops after
// destroy.
inline void *pop_front_fast(kiv_array *array)
{
    void **const buffer = array->buffer;
    void **const buffer_end = array->buffer_end;
    void **const tail = array->tail;
    void **head = array->head;
    void *record = *head;
    if (++head == tail) [[unlikely]]
        return emptied(array, record);
    if (head == buffer_end)
        head = buffer; // state 3
    array->head = head;
    if (end_removal_shrinks(buffer, buffer_end, head, tail)) [[unlikely]]
        return shrink_and_return(array, record);
    return record;
}

inline void *pop_back_fast(kiv_array *array)
{
    void **const buffer = array->buffer;
    void **const buffer_end = array->buffer_end;
    void **const head = array->head;
    void **tail = array->tail - 1;
    void *record = *tail;
    if (tail == head) [[unlikely]]
        return emptied(array, record);
    if (tail == buffer)
        tail = buffer_end; // state 3
    array->tail = tail;
    if (end_removal_shrinks(buffer, buffer_end, head, tail)) [[unlikely]]
        return shrink_and_return(array, record);
    return record;
}

} // namespace

std::int32_t array_count(const kiv_array *array)
{
    return static_cast<std::int32_t>(
        fast_count(array->buffer, array->buffer_end, array->head, array->tail));
}

std::int32_t array_capacity(const kiv_array *array)
{
    return static_cast<std::int32_t>(array->buffer_end - array->buffer);
}

void **array_locate(const kiv_array *array, std::int32_t index)
{
    if (array->buffer == nullptr || index < 0)
        return nullptr;
    if (array->tail == array->buffer)
        return index == 0 ? array->buffer : nullptr;
    if (array->head < array->tail)
        return index > array->tail - array->head ? nullptr : array->head + index;
    const std::ptrdiff_t upper = array->buffer_end - array->head;
    if (index < upper)
        return array->head + index;
    const std::ptrdiff_t lower = index - upper;
    return lower > array->tail - array->buffer ? nullptr : array->buffer + lower;
}

void **array_reserve(kiv_array *array, std::int32_t index)
{
    if (index < 0)
        return nullptr;
    const std::int32_t count = array_count(array);
    if (index > count)
        return nullptr;
    if (array->buffer == nullptr && !obtain_buffer(array))
        return nullptr;
    // The first record of an empty array always goes into the first slot.
    if (count == 0) {
        array->tail = array->buffer + 1;
        return array->head;
    }
    // Growth happens only here: an insertion that fills the last free slot
    // leaves the array full (state 6).
    if (count == array_capacity(array) && !array_grow(array))
        return nullptr;
    void **p = array_locate(array, index);
    // index records stand before the new one and count - index after it;
    // the shorter side moves, the back one on a tie.
    if (index < count - index)
        return array_open_gap_front(array, p);
    return array_open_gap_back(array, p);
}

// GCC 12 moves the subtraction that gives h below the realloc call, then
// takes it for a use of the old buffer (-Wuse-after-free). Both pointers are
// read before the call and only the offset is used after it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
bool array_grow(kiv_array *array)
{
    const std::ptrdiff_t capacity = array->buffer_end - array->buffer;
    const std::ptrdiff_t h = array->head - array->buffer;
    const std::size_t bytes = mem_array_bytes(2 * capacity, slot_size);
    if (bytes == 0)
        return false;
    void **buffer = static_cast<void **>(mem_realloc(array->buffer, bytes));
    if (buffer == nullptr)
        return false; // the old buffer is untouched and still ours
    array->buffer = buffer;
    array->buffer_end = buffer + 2 * capacity;
    if (h == 0) {
        // Full and contiguous: the new upper half is the free space.
        array->head = buffer;
        array->tail = buffer + capacity;
    } else {
        // Full and wrapped at h: the upper run moves to the top of the new
        // buffer, leaving the free slots h .. h + capacity - 1 between the
        // runs.
        move_slots(buffer + h + capacity, buffer + h, capacity - h);
        array->head = buffer + h + capacity;
        array->tail = buffer + h;
    }
    return true;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

// The records at indices 0 .. i - 1 move one slot down, wrapping, and the
// slot below p becomes the new record's. Used when 2 x i < count, so p
// holds the record at i; the array is not full, so the slot below head is
// free.
void **array_open_gap_front(kiv_array *array, void **p)
{
    if (array->head <= p && array->head != array->buffer) {
        shift_down(array->head, p);
        --array->head;
        return p - 1;
    }
    if (array->head == array->buffer) {
        // The front record is in the first slot: the new head is the last
        // slot, and no record moves for it.
        array->head = array->buffer_end - 1;
    } else {
        // p is in the lower run: the whole upper run steps down.
        shift_down(array->head, array->buffer_end);
        --array->head;
    }
    if (p == array->buffer)
        return array->buffer_end - 1;
    // Across the seam: the record in the first slot goes to the last one.
    array->buffer_end[-1] = array->buffer[0];
    shift_down(array->buffer + 1, p);
    return p - 1;
}

// The records at indices i .. count - 1 move one slot up, wrapping, and the
// new record's slot is p, or buffer when p is buffer_end. Used when
// 2 x i >= count (p = tail for i = count); the array is not full, so the
// slot at tail, or the first slot when tail = buffer_end, is free.
void **array_open_gap_back(kiv_array *array, void **p)
{
    if (p <= array->tail && array->tail != array->buffer_end) {
        shift_up(p, array->tail);
        ++array->tail;
        return p;
    }
    if (array->tail == array->buffer_end) {
        // The back record is in the last slot: the first slot joins the
        // array (state 3), and no record moves for it.
        array->tail = array->buffer + 1;
    } else {
        // p is in the upper run: the whole lower run steps up.
        shift_up(array->buffer, array->tail);
        ++array->tail;
    }
    if (p == array->buffer_end)
        return array->buffer;
    // Across the seam: the record in the last slot goes to the first one.
    array->buffer[0] = array->buffer_end[-1];
    shift_up(p, array->buffer_end - 1);
    return p;
}

void array_remove(kiv_array *array, std::int32_t index, bool destroy)
{
    if (index < 0)
        return;
    const std::int32_t count = array_count(array);
    if (index >= count)
        return;
    void **p = array_locate(array, index);
    if (destroy && array->ops->destroy != nullptr)
        array->ops->destroy(array->context, *p);
    // index records stand before the removed one and count - index - 1
    // after it; the shorter side moves, the front one on a tie.
    if (index >= count - index)
        array_close_gap_back(array, p);
    else
        array_close_gap_front(array, p);
    array_shrink(array, count - 1);
}

// The records after p move one slot down, wrapping.
void array_close_gap_back(kiv_array *array, void **p)
{
    if (p < array->tail) {
        --array->tail;
        shift_down(p + 1, array->tail + 1);
    } else {
        // p is in the upper run of a wrapped array: its rest steps down,
        // the first record of the lower run crosses the seam into the last
        // slot, and the rest of the lower run steps down.
        shift_down(p + 1, array->buffer_end);
        array->buffer_end[-1] = array->buffer[0];
        --array->tail;
        shift_down(array->buffer + 1, array->tail + 1);
    }
    // The array is not full after a removal, so head = tail means empty.
    if (array->tail == array->head)
        array->head = array->tail = array->buffer; // state 2
    else if (array->tail == array->buffer)
        array->tail = array->buffer_end; // state 3
}

// The records before p move one slot up, wrapping.
void array_close_gap_front(kiv_array *array, void **p)
{
    if (array->head <= p) {
        shift_up(array->head, p);
    } else {
        // p is in the lower run: the records below it step up, the last
        // record of the upper run crosses the seam into the first slot, and
        // the rest of the upper run steps up.
        shift_up(array->buffer, p);
        array->buffer[0] = array->buffer_end[-1];
        shift_up(array->head, array->buffer_end - 1);
    }
    ++array->head;
    if (array->head == array->tail)
        array->head = array->tail = array->buffer; // state 2
    else if (array->head == array->buffer_end)
        array->head = array->buffer; // state 3
}

void array_shrink(kiv_array *array, std::int32_t remaining)
{
    const std::ptrdiff_t capacity = array->buffer_end - array->buffer;
    if (capacity <= array_min_capacity || 3 * static_cast<std::int64_t>(remaining) > capacity)
        return;
    const std::ptrdiff_t half = capacity / 2;
    std::ptrdiff_t h = array->head - array->buffer;
    std::ptrdiff_t t = array->tail - array->buffer;
    // Compact the records into the lower half with at most one block move.
    // With a third of the slots or fewer in use the block lands on free
    // slots only, clear of its own source and of the records that stay, and
    // the result is canonical in the halved buffer (a tail that lands on
    // half is the new buffer_end).
    void **const old = array->buffer;
    if (t < h) {
        // Wrapped: the upper run comes down by half; the lower run stays.
        move_slots(old + h - half, old + h, capacity - h);
        h -= half;
    } else if (h >= half) {
        // Contiguous in the upper half: everything goes to the bottom.
        move_slots(old, old + h, t - h);
        t -= h;
        h = 0;
    } else if (t > half) {
        // Contiguous across the middle: the part above half comes down to
        // the bottom and the array becomes wrapped.
        move_slots(old, old + half, t - half);
        t -= half;
    }
    void **buffer = static_cast<void **>(mem_realloc(old, static_cast<std::size_t>(half) * slot_size));
    // On failure the larger buffer stays, and so does the handle: the block
    // was copied, not moved away, so every record is still where head and
    // tail say.
    if (buffer == nullptr)
        return;
    array->buffer = buffer;
    array->buffer_end = buffer + half;
    array->head = buffer + h;
    array->tail = buffer + t;
}

void array_release(kiv_array *array)
{
    if (array->ops->destroy != nullptr) {
        // Front to back, head stepping past each record before its call; a
        // full wrapped array (head = tail) is walked completely.
        for (std::int32_t left = array_count(array); left > 0; --left) {
            void *record = *array->head;
            if (++array->head == array->buffer_end)
                array->head = array->buffer;
            array->ops->destroy(array->context, record);
        }
    }
    mem_free(array->buffer);
    array->buffer = array->buffer_end = array->head = array->tail = nullptr;
}

} // namespace kiv

using namespace kiv;

extern "C" {

// State 1: no buffer until the first insertion.
KIV_API kiv_array *KIV_CALL kiv_array_create(const kiv_array_ops *ops, void *context)
{
    kiv_array *array = static_cast<kiv_array *>(mem_malloc(sizeof(kiv_array)));
    if (array == nullptr)
        return nullptr;
    *array = kiv_array{nullptr, nullptr, nullptr, nullptr, ops, context};
    KIV_CHECK("array", array_check, array);
    return array;
}

KIV_API void KIV_CALL kiv_array_free(kiv_array *array)
{
    if (array->buffer != nullptr)
        array_release(array);
    mem_free(array);
}

KIV_API void KIV_CALL kiv_array_clear(kiv_array *array)
{
    if (array->buffer != nullptr)
        array_release(array);
    KIV_CHECK("array", array_check, array);
}

KIV_API int32_t KIV_CALL kiv_array_size(const kiv_array *array)
{
    return array_count(array);
}

KIV_API int32_t KIV_CALL kiv_array_empty(const kiv_array *array)
{
    return array->tail == array->buffer ? 1 : 0;
}

// The slot is reserved first, so growth and the moves are done when copy
// runs, and a failure leaves nothing to undo.
KIV_API void KIV_CALL kiv_array_insert(kiv_array *array, int32_t index, void *record)
{
    void **slot = array_reserve(array, index);
    if (slot != nullptr)
        store(array, slot, record);
    KIV_CHECK("array", array_check, array);
}

KIV_API void KIV_CALL kiv_array_erase(kiv_array *array, int32_t index)
{
    array_remove(array, index, true);
    KIV_CHECK("array", array_check, array);
}

KIV_API void *KIV_CALL kiv_array_get(const kiv_array *array, int32_t index)
{
    void **slot;
    return find_slot(array, index, slot) ? *slot : nullptr;
}

// destroy(old) comes before copy(record), so a caller's pool can take the
// old record back before it hands out the new one.
KIV_API void KIV_CALL kiv_array_set(kiv_array *array, int32_t index, void *record)
{
    void **slot;
    if (!find_slot(array, index, slot))
        return;
    if (*slot == record)
        return;
    if (array->ops->destroy != nullptr)
        array->ops->destroy(array->context, *slot);
    store(array, slot, record);
    KIV_CHECK("array", array_check, array);
}

KIV_API void *KIV_CALL kiv_array_get_front(const kiv_array *array)
{
    return array->tail != array->buffer ? *array->head : nullptr;
}

// The back record is in the slot below tail, never across the seam.
KIV_API void *KIV_CALL kiv_array_get_back(const kiv_array *array)
{
    return array->tail != array->buffer ? array->tail[-1] : nullptr;
}

// The common case, a free slot next to the end without crossing the seam,
// is the first test; every other case takes array_reserve's general path.
// head = tail covers the empty array (with or without a buffer) and the
// full wrapped one: a non-empty array has tail != buffer (state 3).
KIV_API void KIV_CALL kiv_array_insert_front(kiv_array *array, void *record)
{
    void **const head = array->head;
    // Not empty, not full and wrapped, and a free slot below head in the
    // same run (head != buffer).
    if (head != array->tail && head != array->buffer) [[likely]] {
        array->head = head - 1;
        if (array->ops->copy != nullptr) [[unlikely]]
            store_copied(array, head - 1, record);
        else
            head[-1] = record;
    } else {
        insert_at_end_slow(array, record, false);
    }
    KIV_CHECK("array", array_check, array);
}

KIV_API void KIV_CALL kiv_array_insert_back(kiv_array *array, void *record)
{
    void **const tail = array->tail;
    // Not empty, not full and wrapped, and tail a free slot of the buffer.
    if (tail != array->head && tail != array->buffer_end) [[likely]] {
        array->tail = tail + 1;
        if (array->ops->copy != nullptr) [[unlikely]]
            store_copied(array, tail, record);
        else
            *tail = record;
    } else {
        insert_at_end_slow(array, record, true);
    }
    KIV_CHECK("array", array_check, array);
}

KIV_API void KIV_CALL kiv_array_erase_front(kiv_array *array)
{
    if (array->tail != array->buffer) {
        if (array->ops->destroy != nullptr)
            array->ops->destroy(array->context, *array->head);
        pop_front_fast(array);
    }
    KIV_CHECK("array", array_check, array);
}

KIV_API void KIV_CALL kiv_array_erase_back(kiv_array *array)
{
    if (array->tail != array->buffer) {
        if (array->ops->destroy != nullptr)
            array->ops->destroy(array->context, array->tail[-1]);
        pop_back_fast(array);
    }
    KIV_CHECK("array", array_check, array);
}

KIV_API void *KIV_CALL kiv_array_pop_front(kiv_array *array)
{
    void *record = array->tail != array->buffer ? pop_front_fast(array) : nullptr;
    KIV_CHECK("array", array_check, array);
    return record;
}

KIV_API void *KIV_CALL kiv_array_pop_back(kiv_array *array)
{
    void *record = array->tail != array->buffer ? pop_back_fast(array) : nullptr;
    KIV_CHECK("array", array_check, array);
    return record;
}

} // extern "C"
