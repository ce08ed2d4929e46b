// table_check: recomputes the invariants T1 to T7 of table.h from the array
// alone. It allocates nothing, so that it can run between the steps of a
// test that injects allocation failures. Every walk of a chain or of the
// free list is bounded by the number of entries it may hold, so a loop is
// reported instead of hanging.
#include "table/table.h"

namespace kiv {
namespace {

bool is_power_of_two(std::int32_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// True when a non-zero link names one of the entries before `end`: a whole
// number of entries, and one of those in use.
bool in_used_part(const kiv_table *table, table_link link)
{
    constexpr table_link words = table_link_of(0);
    return link % words == 0 &&
           link / words - 1 < static_cast<std::uint64_t>(table->end - table->entries);
}

const char *check_shape(const kiv_table *table)
{
    if (table->entries == nullptr) {
        if (table->end != nullptr || table->free_list != 0 || table->capacity != 0 ||
            table->count != 0)
            return "T1: a table without an array has an end, a free list, a capacity or a count";
        return nullptr;
    }
    if (table->capacity < table_min_capacity || !is_power_of_two(table->capacity))
        return "T1: capacity is not 4 x 2^k";
    if (table->end < table->entries || table->end > table->entries + table->capacity)
        return "T1: end lies outside the array";
    return nullptr;
}

const char *check_records(const kiv_table *table)
{
    std::int64_t records = 0;
    for (const table_entry *entry = table->entries; entry != table->end; ++entry)
        records += entry->record != nullptr;
    if (records != table->count)
        return "T2: count is not the number of entries holding a record";
    if (table->count > table->capacity)
        return "T2: count exceeds capacity";
    for (const table_entry *entry = table->end; entry != table->entries + table->capacity; ++entry) {
        if (entry->record != nullptr || entry->next != 0)
            return "T5: an entry from end on has a record or a next link";
    }
    return nullptr;
}

// Each chain member must be a used entry with a record of this bucket, and
// the members of all chains together must be exactly `count`. A member in
// the wrong chain or off the used part is caught directly; a repeat within
// one chain is a loop and overruns the count; so with the totals equal,
// every record is in its own bucket's chain exactly once, and the hash each
// member keeps (T7) covers every record.
const char *check_chains(const kiv_table *table)
{
    const kiv_table_ops *ops = table->ops;
    std::uint32_t mask = static_cast<std::uint32_t>(table->capacity) - 1;
    std::int64_t chained = 0;
    for (std::int32_t bucket = 0; bucket < table->capacity; ++bucket) {
        for (table_link link = table->entries[bucket].bucket; link != 0;) {
            if (++chained > table->count)
                return "T3: the chains hold more entries than there are records, or one loops";
            if (!in_used_part(table, link))
                return "T3: a chain leads outside the used entries";
            const table_entry *entry = table_entry_at(table, link);
            if (entry->record == nullptr)
                return "T3: a chain holds an entry without a record";
            std::uint32_t hash = ops->hash_record(table->context, entry->record);
            if ((hash & mask) != static_cast<std::uint32_t>(bucket))
                return "T3: a record is in another bucket's chain";
            if (entry->hash != hash)
                return "T7: an entry keeps another hash than its record's";
            link = entry->next;
        }
    }
    if (chained != table->count)
        return "T3: a stored record is in no chain";
    return nullptr;
}

// The free list must run through holes before `end` only, and as many as
// there are; being one acyclic list, its members are then all the holes.
const char *check_free_list(const kiv_table *table)
{
    std::int64_t holes = (table->end - table->entries) - table->count;
    std::int64_t listed = 0;
    for (table_link link = table->free_list; link != 0;
         link = table_entry_at(table, link)->next) {
        if (++listed > holes)
            return "T4: the free list is longer than the holes before end, or loops";
        if (!in_used_part(table, link))
            return "T4: the free list leads outside the used entries";
        if (table_entry_at(table, link)->record != nullptr)
            return "T4: an entry on the free list holds a record";
    }
    if (listed != holes)
        return "T4: a hole before end is not on the free list";
    return nullptr;
}

// Equal records hash alike, so two of them would share a chain (T3).
const char *check_distinct(const kiv_table *table)
{
    const kiv_table_ops *ops = table->ops;
    for (std::int32_t bucket = 0; bucket < table->capacity; ++bucket) {
        for (table_link a = table->entries[bucket].bucket; a != 0;
             a = table_entry_at(table, a)->next) {
            for (table_link b = table_entry_at(table, a)->next; b != 0;
                 b = table_entry_at(table, b)->next) {
                if (ops->record_equals(table->context, table_entry_at(table, a)->record,
                                       table_entry_at(table, b)->record) != 0)
                    return "T6: two stored records are equal";
            }
        }
    }
    return nullptr;
}

} // namespace

const char *table_check(const kiv_table *table)
{
    const char *problem = check_shape(table);
    if (problem != nullptr || table->entries == nullptr)
        return problem;
    if ((problem = check_records(table)) != nullptr)
        return problem;
    if ((problem = check_chains(table)) != nullptr)
        return problem;
    if ((problem = check_free_list(table)) != nullptr)
        return problem;
    return check_distinct(table);
}

} // namespace kiv
