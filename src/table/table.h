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
// Links (the `bucket` and `next` fields, and `free_list`) are 32 bits: 0
// for none, and for entry i the offset of the entry after it in 8-byte
// words, (i + 1) x 3 on a 64-bit target and (i + 1) x 2 on a 32-bit one, so
// that 8 x link, less one entry, is the entry's byte offset: one address
// computation per link followed. A capacity is at most 2^30, so a link fits,
// and on a 64-bit target two 32-bit links leave room for the record's hash
// in the 24 bytes that two pointer links and the record took. The hash is
// never used to decide anything (each lookup still calls hash_record or
// hash_key and the equality callback as the chain demands): a walk reads it
// to prefetch the buckets and chains that its coming steps will look up.
//
// Invariants between calls (table_check verifies each of them):
//   T1  Without an array: entries and end are null and free_list,
//       capacity and count are 0. With one: capacity is 4 x 2^k and
//       entries <= end <= entries + capacity.
//   T2  count is the number of entries before `end` that hold a record
//       (a non-null one), and count <= capacity.
//   T3  Every entry holding a record is in exactly one chain: that of bucket
//       hash_record(record) AND (capacity - 1). Chains hold nothing else.
//   T4  The entries before `end` without a record are exactly those on
//       free_list, most recently released first.
//   T5  Entries from `end` on have never been used: no record, no `next`.
//   T6  No two stored records are equal under record_equals.
//   T7  An entry holding a record keeps hash_record(record) in `hash`.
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

// 0: no entry; else table_link_of(i) for entry i (above).
using table_link = std::uint32_t;

struct table_entry {
    table_link bucket;  // head of the chain of the bucket at this position
    table_link next;    // next in this entry's chain, or in the free list
    std::uint32_t hash; // hash_record(record) while it holds one (T7)
    void *record;       // null when the entry holds no record
};

} // namespace kiv

struct kiv_table {
    kiv::table_entry *entries;   // the array; null until the first insertion
    kiv::table_entry *end;       // one past the last entry ever taken
    kiv::table_link free_list;   // most recently released entry, or 0
    std::int32_t capacity;       // entries, and buckets: 0 or 4 x 2^k
    std::int32_t count;          // records stored
    const kiv_table_ops *ops;    // the caller's, held by reference
    void *context;               // first argument of every callback
};

namespace kiv {

// 24 bytes on a 64-bit target (4 of them padding), 16 on a 32-bit one.
static_assert(sizeof(table_entry) == (sizeof(void *) == 8 ? 24 : 16));
static_assert(offsetof(table_entry, record) ==
              3 * sizeof(table_link) + (sizeof(void *) == 8 ? 4 : 0));
static_assert(offsetof(kiv_table, capacity) == 2 * sizeof(void *) + sizeof(table_link));
static_assert(offsetof(kiv_table, ops) == (sizeof(void *) == 8 ? 32 : 20));
static_assert(offsetof(kiv_table, context) == offsetof(kiv_table, ops) + sizeof(void *));

// A link counts 8-byte words.
inline constexpr std::size_t table_link_unit = 8;
static_assert(sizeof(table_entry) % table_link_unit == 0);

// The largest capacity (2^30, the last 4 x 2^k a signed 32-bit count holds)
// has all its links in 32 bits.
static_assert((std::size_t{1} << 30) * (sizeof(table_entry) / table_link_unit) <= 0xFFFFFFFFu);

// The link that names entry `index` of an array.
constexpr table_link table_link_of(std::size_t index)
{
    return static_cast<table_link>((index + 1) * (sizeof(table_entry) / table_link_unit));
}

// The entry a non-zero link names in an array, and the link that names an
// entry.
inline table_entry *table_entry_at(table_entry *entries, table_link link)
{
    auto *words = reinterpret_cast<char *>(entries);
    return reinterpret_cast<table_entry *>(words + (link * table_link_unit - sizeof(table_entry)));
}

inline table_entry *table_entry_at(const kiv_table *table, table_link link)
{
    return table_entry_at(table->entries, link);
}

inline table_link table_link_to(const kiv_table *table, const table_entry *entry)
{
    return table_link_of(static_cast<std::size_t>(entry - table->entries));
}

// Capacity of the first array, and the least a halving leaves.
inline constexpr std::int32_t table_min_capacity = 4;

// Null when the invariants T1 to T7 hold, else the first broken one. Calls
// hash_record and record_equals; allocates nothing.
const char *table_check(const kiv_table *table);

} // namespace kiv

#endif
