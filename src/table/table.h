// The hash table's storage, shared by its sources and its white-box tests.
//
// One zero-filled array of `capacity` entries is at once the bucket array
// and the pool of entries that carry records: entry i's `bucket` field heads
// the chain of bucket i, whatever entry i itself holds. Entries are handed
// out in array order (up to `end`) or, once some were released, from a LIFO
// free list threaded through their `next` fields. So iteration, which walks
// the array, returns records in insertion order except where a record took
// the place of an erased one.
//
// Invariants between calls (table_check verifies each of them):
//   T1  Without an array: entries, end and free_list are null and capacity
//       and count are 0. With one: capacity is 4 x 2^k and
//       entries <= end <= entries + capacity.
//   T2  count is the number of entries before `end` that hold a record
//       (a non-null one), and count <= capacity.
//   T3  Every entry holding a record is in exactly one chain: that of bucket
//       hash_record(record) AND (capacity - 1). Chains hold nothing else.
//   T4  The entries before `end` without a record are exactly those on
//       free_list, most recently released first.
//   T5  Entries from `end` on have never been used: no record, no `next`.
//   T6  No two stored records are equal under record_equals.
//
// Growth happens before a new record is taken into a full table, so `end`
// never passes the last entry; a removal that leaves 3 x count <= capacity
// halves an array of more than 4 entries. A resize moves the records, in
// their old array order, to the start of a fresh array, leaving no holes.
#ifndef KIV_TABLE_TABLE_H
#define KIV_TABLE_TABLE_H

#include <cstddef>
#include <cstdint>

#include "kiv.h"

namespace kiv {

struct table_entry {
    table_entry *bucket; // head of the chain of the bucket at this position
    table_entry *next;   // next in this entry's chain, or in the free list
    void *record;        // null when the entry holds no record
};

} // namespace kiv

struct kiv_table {
    kiv::table_entry *entries;   // the array; null until the first insertion
    kiv::table_entry *end;       // one past the last entry ever taken
    kiv::table_entry *free_list; // most recently released entry, or null
    std::int32_t capacity;       // entries, and buckets: 0 or 4 x 2^k
    std::int32_t count;          // records stored
    const kiv_table_ops *ops;    // the caller's, held by reference
    void *context;               // first argument of every callback
};

namespace kiv {

static_assert(sizeof(table_entry) == 3 * sizeof(void *));
static_assert(offsetof(kiv_table, capacity) == 3 * sizeof(void *));
static_assert(offsetof(kiv_table, ops) == 3 * sizeof(void *) + 2 * sizeof(std::int32_t));
static_assert(offsetof(kiv_table, context) == offsetof(kiv_table, ops) + sizeof(void *));

// Capacity of the first array, and the least a halving leaves.
inline constexpr std::int32_t table_min_capacity = 4;

// The link (a `bucket` field or a `next` field) that points to the entry
// whose record matches key, or the null link ending the key's chain. Calls
// hash_key once and key_equals once per entry passed. Needs an array.
table_entry **table_find_key(kiv_table *table, const void *key);

// The same by record, with hash_record and record_equals.
table_entry **table_find_record(kiv_table *table, void *record);

// Puts an already copied value into the table: replaces an equal stored
// record in place (destroying it unless it is the same value), or takes a
// new entry, doubling a full array first. When `copied`, the value came from
// copy, and finding that very value stored passes it to destroy, releasing
// what copy acquired for it. Needs an array. False only when a needed
// doubling could not be had; the table is then unchanged and the value is
// still the caller's.
bool table_store(kiv_table *table, void *value, bool copied);

// Takes an entry for a new record (from the free list, else at `end`) and
// counts it. The table must not be full.
table_entry *table_take_entry(kiv_table *table);

// Unlinks and releases the entry the link points to, passing its record to
// destroy, then halves the array when it has become a third full. A link
// holding null means there is nothing to remove. A halving that cannot get
// its array leaves the larger one in place.
void table_remove(kiv_table *table, table_entry **link);

// Doubles a full array or halves one that is not, re-storing every record in
// array order. Allocates the new array before touching anything: false when
// it cannot be had (or its size does not fit), with the table unchanged.
bool table_resize(kiv_table *table);

// Null when the invariants T1 to T6 hold, else the first broken one. Calls
// hash_record and record_equals; allocates nothing.
const char *table_check(const kiv_table *table);

} // namespace kiv

#endif
