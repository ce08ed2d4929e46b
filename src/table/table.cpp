// The hash table: lookups, storing, taking and releasing entries, resizing,
// and the ten exported functions built on them. T1 to T6 are the invariants
// listed in table.h; every exported function that changes the table leaves
// them holding, also when an allocation fails.
#include "table/table.h"

#include "common/check.h"
#include "common/memory.h"

namespace kiv {
namespace {

table_entry **bucket_link(kiv_table *table, std::uint32_t hash)
{
    // capacity is a power of two (T1), so the mask keeps the low bits.
    std::uint32_t mask = static_cast<std::uint32_t>(table->capacity) - 1;
    return &table->entries[hash & mask].bucket;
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
    table->free_list = nullptr;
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
    table->free_list = nullptr;
    table->capacity = 0;
    table->count = 0;
}

} // namespace

table_entry **table_find_key(kiv_table *table, const void *key)
{
    const kiv_table_ops *ops = table->ops;
    table_entry **link = bucket_link(table, ops->hash_key(table->context, key));
    while (*link != nullptr && ops->key_equals(table->context, key, (*link)->record) == 0)
        link = &(*link)->next;
    return link;
}

table_entry **table_find_record(kiv_table *table, void *record)
{
    const kiv_table_ops *ops = table->ops;
    table_entry **link = bucket_link(table, ops->hash_record(table->context, record));
    while (*link != nullptr && ops->record_equals(table->context, record, (*link)->record) == 0)
        link = &(*link)->next;
    return link;
}

namespace {

// Puts value where table_find_record led: link points to the equal stored
// record, or is the null end of the value's chain and the table has room.
void store_at(kiv_table *table, table_entry **link, void *value, bool copied)
{
    if (table_entry *stored = *link) {
        // T6: the equal record gives way in place, keeping its chain position
        // and its place in iteration order. The very same value is already
        // where it belongs: it stays, and only a reference that copy took
        // for it (a retaining copy hands back its argument) is given back.
        if (stored->record != value) {
            if (table->ops->destroy != nullptr)
                table->ops->destroy(table->context, stored->record);
            stored->record = value;
        } else if (copied && table->ops->destroy != nullptr) {
            table->ops->destroy(table->context, value);
        }
        return;
    }
    // The new entry goes last in its bucket (T3).
    table_entry *entry = table_take_entry(table);
    *link = entry;
    entry->record = value;
}

} // namespace

bool table_store(kiv_table *table, void *value, bool copied)
{
    table_entry **link = table_find_record(table, value);
    if (*link == nullptr && table->count == table->capacity) {
        if (!table_resize(table))
            return false;
        link = table_find_record(table, value);
    }
    store_at(table, link, value, copied);
    return true;
}

table_entry *table_take_entry(kiv_table *table)
{
    table_entry *entry = table->free_list;
    if (entry != nullptr)
        table->free_list = entry->next;
    else
        entry = table->end++;
    entry->next = nullptr;
    ++table->count;
    return entry;
}

void table_remove(kiv_table *table, table_entry **link)
{
    table_entry *entry = *link;
    if (entry == nullptr)
        return;
    *link = entry->next;
    if (table->ops->destroy != nullptr)
        table->ops->destroy(table->context, entry->record);
    // T4: the released entry becomes the free list's head. Its bucket field
    // keeps heading the chain of its own position.
    entry->record = nullptr;
    entry->next = table->free_list;
    table->free_list = entry;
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
    // another and no callback but hash_record and record_equals runs.
    for (table_entry *entry = old; entry != old_end; ++entry) {
        if (void *record = entry->record)
            store_at(table, table_find_record(table, record), record, false);
    }
    mem_free(old);
    return true;
}

} // namespace kiv

using kiv::table_entry;

extern "C" {

// Only the handle: the array waits for the first insertion.
KIV_API kiv_table *KIV_CALL kiv_table_create(const kiv_table_ops *ops, void *context)
{
    auto *table = static_cast<kiv_table *>(kiv::mem_malloc(sizeof(kiv_table)));
    if (table == nullptr)
        return nullptr;
    *table = kiv_table{nullptr, nullptr, nullptr, 0, 0, ops, context};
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
    table_entry *entry = *kiv::table_find_key(table, key);
    return entry != nullptr ? entry->record : nullptr;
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
        table_entry *stored = *kiv::table_find_record(table, record);
        if (stored == nullptr)
            return nullptr;
        entry = stored + 1;
    }
    for (; entry != table->end; ++entry) {
        if (entry->record != nullptr)
            return entry->record;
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
