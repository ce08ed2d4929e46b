// The hash table: lookups, storing, taking and releasing entries, resizing,
// and the ten exported functions built on them. T1 to T7 are the invariants
// listed in table.h; every exported function that changes the table leaves
// them holding, also when an allocation fails.
#include "table/table.h"

#include "common/check.h"
#include "common/memory.h"

namespace kiv {
namespace {

// Where a lookup (table_find_key or table_find_record) ended: the link (a
// `bucket` field or a `next` field) that points to the matching entry, or
// the 0 link ending the chain, and the entry it names (null at the end),
// which callers take from here rather than load the link again after the
// last callback.
struct table_found {
    table_link *link;
    table_entry *entry;
};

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

// Unlinks and releases the entry a lookup found, passing its record to
// destroy, then halves the array when it has become a third full. Without
// an entry there is nothing to remove. A halving that cannot get its array
// leaves the larger one in place.
void table_remove(kiv_table *table, table_found found);

// Doubles a full array or halves one that is not, re-storing every record in
// array order. Allocates the new array before touching anything: false when
// it cannot be had (or its size does not fit), with the table unchanged.
bool table_resize(kiv_table *table);

// A hint to the cache, which changes nothing that can be observed.
inline void prefetch(const void *address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

table_entry *bucket_entry(const kiv_table *table, std::uint32_t hash)
{
    // capacity is a power of two (T1), so the mask keeps the low bits.
    std::uint32_t mask = static_cast<std::uint32_t>(table->capacity) - 1;
    return &table->entries[hash & mask];
}

// Installs a fresh zero-filled array of `capacity` entries, which satisfies
// T5 throughout, and hands back the old one for the caller to free. False
// when the array cannot be had or mem_array_fits refuses its size; the
// table is then untouched.
bool table_attach_array(kiv_table *table, std::int64_t capacity, table_entry **old)
{
    if (!mem_array_fits(capacity, sizeof(table_entry)))
        return false;
    auto *fresh = static_cast<table_entry *>(
        mem_calloc(static_cast<std::size_t>(capacity), sizeof(table_entry)));
    if (fresh == nullptr)
        return false;
    *old = table->entries;
    table->entries = fresh;
    table->end = fresh;
    table->free_list = 0;
    table->capacity = static_cast<std::int32_t>(capacity);
    table->count = 0;
    return true;
}

// Destroys every record, last in array order first, and gives the array
// back, leaving the table as it was created (T1).
void table_release(kiv_table *table)
{
    if (table->entries == nullptr)
        return;
    if (table->ops->destroy != nullptr) {
        for (table_entry *entry = table->end; entry != table->entries;) {
            --entry;
            if (entry->record != nullptr)
                table->ops->destroy(table->context, entry->record);
        }
    }
    mem_free(table->entries);
    table->entries = nullptr;
    table->end = nullptr;
    table->free_list = 0;
    table->capacity = 0;
    table->count = 0;
}

// Follows the chain from the bucket of hash until matches(record) holds for
// an entry's record. The array is read once: callbacks do not reach into the
// table, so that it stays where it is across their calls.
template <class Matches>
[[gnu::always_inline]] inline table_found find_in_chain(kiv_table *table, std::uint32_t hash,
                                                        Matches matches)
{
    table_entry *entries = table->entries;
    std::uint32_t mask = static_cast<std::uint32_t>(table->capacity) - 1;
    table_link *link = &entries[hash & mask].bucket;
    for (table_link at = *link; at != 0; at = *link) {
        table_entry *entry = table_entry_at(entries, at);
        if (matches(entry->record))
            return {link, entry};
        link = &entry->next;
    }
    return {link, nullptr};
}

// The lookup by key: the first entry of the key's chain whose record
// matches key. Calls hash_key once and key_equals once per entry passed.
// Needs an array.
[[gnu::always_inline]] inline table_found table_find_key(kiv_table *table, const void *key)
{
    const kiv_table_ops *ops = table->ops;
    void *context = table->context;
    return find_in_chain(table, ops->hash_key(context, key), [&](void *stored) {
        return ops->key_equals(context, key, stored) != 0;
    });
}

// The same by record, with hash_record and record_equals; the hash goes to
// *hash when that is not null.
[[gnu::always_inline]] inline table_found table_find_record(kiv_table *table, void *record,
                                                             std::uint32_t *hash = nullptr)
{
    const kiv_table_ops *ops = table->ops;
    void *context = table->context;
    std::uint32_t h = ops->hash_record(context, record);
    if (hash != nullptr)
        *hash = h;
    return find_in_chain(table, h, [&](void *stored) {
        return ops->record_equals(context, record, stored) != 0;
    });
}

// Puts value, whose hash_record is hash, where table_find_record led: to
// the equal stored record, or at the end of the value's chain, and the
// table has room.
[[gnu::always_inline]] inline void store_at(kiv_table *table, table_found found, void *value,
                                            std::uint32_t hash, bool copied)
{
    if (table_entry *stored = found.entry) {
        // T6: the equal record gives way in place, keeping its chain position
        // and its place in iteration order. The very same value is already
        // where it belongs: it stays, and only a reference that copy took
        // for it (a retaining copy hands back its argument) is given back.
        if (stored->record != value) {
            if (table->ops->destroy != nullptr)
                table->ops->destroy(table->context, stored->record);
            stored->record = value;
            stored->hash = hash; // equal records hash alike: the same value
        } else if (copied && table->ops->destroy != nullptr) {
            table->ops->destroy(table->context, value);
        }
        return;
    }
    // The new entry goes last in its bucket (T3).
    table_entry *entry = table_take_entry(table);
    *found.link = table_link_to(table, entry);
    entry->hash = hash;
    entry->record = value;
}

// A walk's next step looks up the record it is given: hash_record, the
// bucket, the chain's first entry, and record_equals on that entry's record
// (with a fair hash, the record itself). Each is a dependent cache miss in a
// large array, so a step prefetches them for the steps to come, reading the
// hashes stored ahead (T7) without calling anything: the bucket of the entry
// 24 positions on, the chain's first entry for the one 12 on (its bucket
// came 12 steps ago), and that entry's record for the one 6 on. (16, 8 and
// 4 read the same on a quiet machine, and 10-30% slower under load.) An entry
// ahead may be a hole whose hash is stale; its prefetch is merely wasted. A
// record is opaque and need not be an address, which a prefetch never
// faults on.
// An array of fewer than 8192 entries (192 KiB on a 64-bit target) stays in
// the caches a walk runs through, where the prefetches would only cost: a
// half as slow again at 10^3 records. Inlined by force: a call to a function that
// only prefetches has no effect the compiler must keep, and it deletes it.
[[gnu::always_inline]] inline void table_prefetch_ahead(const kiv_table *table,
                                                        const table_entry *entry)
{
    constexpr std::int32_t prefetch_from = 8192;
    constexpr std::ptrdiff_t bucket_ahead = 24, chain_ahead = 12, record_ahead = 6;
    if (table->capacity < prefetch_from)
        return;
    const std::ptrdiff_t left = table->end - entry;
    if (left > bucket_ahead)
        prefetch(bucket_entry(table, entry[bucket_ahead].hash));
    if (left > chain_ahead) {
        if (table_link head = bucket_entry(table, entry[chain_ahead].hash)->bucket)
            prefetch(table_entry_at(table, head));
    }
    if (left > record_ahead) {
        if (table_link head = bucket_entry(table, entry[record_ahead].hash)->bucket)
            prefetch(table_entry_at(table, head)->record);
    }
}

bool table_store(kiv_table *table, void *value, bool copied)
{
    std::uint32_t hash = 0;
    table_found found = table_find_record(table, value, &hash);
    if (found.entry == nullptr && table->count == table->capacity) {
        if (!table_resize(table))
            return false;
        found = table_find_record(table, value);
    }
    store_at(table, found, value, hash, copied);
    return true;
}

table_entry *table_take_entry(kiv_table *table)
{
    table_entry *entry;
    if (table->free_list != 0) {
        entry = table_entry_at(table, table->free_list);
        table->free_list = entry->next;
    } else {
        entry = table->end++;
    }
    entry->next = 0;
    ++table->count;
    return entry;
}

void table_remove(kiv_table *table, table_found found)
{
    table_entry *entry = found.entry;
    if (entry == nullptr)
        return;
    *found.link = entry->next;
    if (table->ops->destroy != nullptr)
        table->ops->destroy(table->context, entry->record);
    // T4: the released entry becomes the free list's head. Its bucket field
    // keeps heading the chain of its own position.
    entry->record = nullptr;
    entry->next = table->free_list;
    table->free_list = table_link_to(table, entry);
    --table->count;
    // In 64 bits: three times a count near 2^30 does not fit in 32. A halving
    // that fails keeps the larger array, which holds every invariant.
    if (3 * static_cast<std::int64_t>(table->count) <= table->capacity &&
        table->capacity > table_min_capacity)
        table_resize(table);
}

bool table_resize(kiv_table *table)
{
    std::int64_t capacity = table->count == table->capacity
                                ? 2 * static_cast<std::int64_t>(table->capacity)
                                : table->capacity / 2;
    table_entry *old_end = table->end;
    table_entry *old = nullptr;
    if (!table_attach_array(table, capacity, &old))
        return false;
    // The new array holds more than the records, so a re-store needs no
    // check for room; the records are distinct (T6), so none replaces
    // another and no callback but hash_record and record_equals runs. The
    // hash is asked for again, as every re-store calls hash_record.
    for (table_entry *entry = old; entry != old_end; ++entry) {
        if (void *record = entry->record) {
            std::uint32_t hash = 0;
            table_found found = table_find_record(table, record, &hash);
            store_at(table, found, record, hash, false);
        }
    }
    mem_free(old);
    return true;
}

} // namespace
} // namespace kiv

using kiv::table_entry;

extern "C" {

// Only the handle: the array waits for the first insertion.
KIV_API kiv_table *KIV_CALL kiv_table_create(const kiv_table_ops *ops, void *context)
{
    auto *table = static_cast<kiv_table *>(kiv::mem_malloc(sizeof(kiv_table)));
    if (table == nullptr)
        return nullptr;
    *table = kiv_table{nullptr, nullptr, 0, 0, 0, ops, context};
    KIV_CHECK("table", kiv::table_check, table);
    return table;
}

KIV_API void KIV_CALL kiv_table_free(kiv_table *table)
{
    kiv::table_release(table);
    kiv::mem_free(table);
}

KIV_API void KIV_CALL kiv_table_clear(kiv_table *table)
{
    kiv::table_release(table);
    KIV_CHECK("table", kiv::table_check, table);
}

// copy runs before anything is looked at, so that the lookup hashes what is
// stored. A value that copy made and that could not be stored has no other
// owner, so it goes to destroy; a record stored as given stays the caller's.
KIV_API void KIV_CALL kiv_table_insert(kiv_table *table, void *record)
{
    const kiv_table_ops *ops = table->ops;
    bool copied = ops->copy != nullptr;
    void *value = copied ? ops->copy(table->context, record) : record;
    // A null copy is a copy that failed: storing it would make an entry no
    // walk returns (T2 counts only non-null records) and hand null to the
    // equality callbacks, so the insertion is refused untouched.
    if (value == nullptr)
        return;
    table_entry *none = nullptr;
    bool stored = (table->entries != nullptr ||
                   kiv::table_attach_array(table, kiv::table_min_capacity, &none)) &&
                  kiv::table_store(table, value, copied);
    if (!stored && copied && ops->destroy != nullptr)
        ops->destroy(table->context, value);
    KIV_CHECK("table", kiv::table_check, table);
}

KIV_API void *KIV_CALL kiv_table_find(kiv_table *table, const void *key)
{
    if (table->entries == nullptr)
        return nullptr;
    table_entry *found = kiv::table_find_key(table, key).entry;
    return found != nullptr ? found->record : nullptr;
}

KIV_API void KIV_CALL kiv_table_erase(kiv_table *table, const void *key)
{
    if (table->entries == nullptr)
        return;
    kiv::table_remove(table, kiv::table_find_key(table, key));
    KIV_CHECK("table", kiv::table_check, table);
}

KIV_API void KIV_CALL kiv_table_erase_record(kiv_table *table, void *record)
{
    if (table->entries == nullptr)
        return;
    kiv::table_remove(table, kiv::table_find_record(table, record));
    KIV_CHECK("table", kiv::table_check, table);
}

// Array order: from the first entry, or from the one after the stored
// record equal to the given one. A walk passes at most `end - entries`
// entries, never more than the capacity. A removal halves an array above 4
// entries once it is a third full, so the capacity stays below three per
// record, except in the smallest array (4 entries, 1 record) and after a
// halving that could not get its array.
KIV_API void *KIV_CALL kiv_table_next(kiv_table *table, void *record)
{
    if (table->entries == nullptr)
        return nullptr;
    table_entry *entry = table->entries;
    if (record != nullptr) {
        table_entry *stored = kiv::table_find_record(table, record).entry;
        if (stored == nullptr)
            return nullptr;
        entry = stored + 1;
    }
    for (; entry != table->end; ++entry) {
        if (entry->record != nullptr) {
            kiv::table_prefetch_ahead(table, entry);
            return entry->record;
        }
    }
    return nullptr;
}

KIV_API int32_t KIV_CALL kiv_table_size(const kiv_table *table)
{
    return table->count;
}

KIV_API int32_t KIV_CALL kiv_table_empty(const kiv_table *table)
{
    return table->count == 0 ? 1 : 0;
}

} // extern "C"
