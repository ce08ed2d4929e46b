// The hash table from the inside: where records sit in the array, when it
// grows and shrinks, what a failed allocation leaves behind, the invariant
// checker, and a randomized run against std::unordered_map and a model of
// the array's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "common/fault.h"
#include "table/table.h"
#include "table_fixture.h"

namespace {

using kiv::table_entry;
using table_test::key;
using table_test::key_of;
using table_test::record;
using table_test::recorder;
using table_test::walk;
using table_test::of_keys;
using table_test::records;
using pointers = std::vector<const void *>;
using links = std::vector<kiv::table_link>;

// The link that names entry i.
kiv::table_link to(std::uint32_t i)
{
    return kiv::table_link_of(i);
}

// The checker without its callbacks showing up in the recorder's log.
const char *check(kiv_table *table, recorder &rec)
{
    std::size_t before = rec.calls.size();
    const char *problem = kiv::table_check(table);
    rec.calls.resize(before);
    return problem;
}

// The records at each position before `end`, holes as null.
records layout(const kiv_table *table)
{
    records out;
    for (const table_entry *e = table->entries; e != table->end; ++e)
        out.push_back(e->record);
    return out;
}

class TableInternal : public ::testing::Test {
protected:
    recorder rec{false, true};
    kiv_table *table = nullptr;

    void SetUp() override
    {
        table = kiv_table_create(&rec.ops, &rec);
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        kiv::fault_reset();
        EXPECT_EQ(check(table, rec), nullptr);
        kiv_table_free(table);
    }

    void insert_keys(std::initializer_list<std::uintptr_t> keys)
    {
        table_test::insert_keys(table, keys);
    }
};

// ---- Positions, growth and shrinking ------------------------------------

TEST_F(TableInternal, FillsInOrderAndDoublesBeforeTheFifth)
{
    // With identity hashes 10, 3, 7, 1 fall into buckets 2, 3, 3, 1 of four:
    // array order is insertion order, whatever the buckets.
    insert_keys({10, 3, 7, 1});
    EXPECT_EQ(table->capacity, 4);
    EXPECT_EQ(layout(table), of_keys({10, 3, 7, 1}));
    EXPECT_EQ(table->free_list, 0u);
    table_entry *first_array = table->entries;

    kiv_table_insert(table, record(12));
    EXPECT_EQ(table->capacity, 8);
    EXPECT_NE(table->entries, first_array);
    EXPECT_EQ(layout(table), of_keys({10, 3, 7, 1, 12}));
    EXPECT_EQ(check(table, rec), nullptr);
}

TEST_F(TableInternal, TheMostRecentlyReleasedEntryIsTakenFirst)
{
    insert_keys({1, 2, 3, 4, 5});
    kiv_table_erase(table, key(2));
    EXPECT_EQ(table->free_list, to(1));
    EXPECT_EQ(layout(table), of_keys({1, 0, 3, 4, 5}));
    kiv_table_erase(table, key(4));
    EXPECT_EQ(table->free_list, to(3));
    EXPECT_EQ(table->entries[3].next, to(1));
    EXPECT_EQ(table->entries[1].next, 0u);
    EXPECT_EQ(check(table, rec), nullptr);

    kiv_table_insert(table, record(6));
    kiv_table_insert(table, record(7));
    EXPECT_EQ(layout(table), of_keys({1, 7, 3, 6, 5}));
    EXPECT_EQ(table->free_list, 0u);
    EXPECT_EQ(table->end, table->entries + 5);
}

TEST_F(TableInternal, HalvesWhenARemovalLeavesAThirdAndNeverBelowFour)
{
    insert_keys({1, 2, 3, 4, 5});
    kiv_table_erase(table, key(1));
    kiv_table_erase(table, key(3));
    EXPECT_EQ(table->capacity, 8); // 3 x 3 > 8
    kiv_table_erase(table, key(4));
    EXPECT_EQ(table->capacity, 4); // 3 x 2 <= 8: the rest moves up, in order
    EXPECT_EQ(layout(table), of_keys({2, 5}));
    EXPECT_EQ(table->free_list, 0u);
    EXPECT_EQ(check(table, rec), nullptr);

    kiv_table_erase(table, key(2));
    kiv_table_erase(table, key(5));
    EXPECT_EQ(table->capacity, 4);
    EXPECT_NE(table->entries, nullptr); // only clear gives the array back
    kiv_table_clear(table);
    EXPECT_EQ(table->entries, nullptr);
    EXPECT_EQ(table->capacity, 0);
}

TEST_F(TableInternal, ARecordJoinsTheEndOfItsBucketsChain)
{
    rec.hash = [](std::uintptr_t k) { return static_cast<std::uint32_t>(k % 2) * 0x100 + 2; };
    insert_keys({2, 3, 4});
    // 2 and 4 share bucket 2; 3 has bucket 2 as well (0x102 & 3).
    table_entry *e = table->entries;
    EXPECT_EQ(e[2].bucket, to(0));
    EXPECT_EQ(e[0].next, to(1));
    EXPECT_EQ(e[1].next, to(2));
    EXPECT_EQ(e[2].next, 0u);
    EXPECT_EQ(e[0].bucket, 0u);
    // Each entry keeps its record's whole hash, not only the bucket's bits.
    EXPECT_EQ(e[0].hash, 2u);
    EXPECT_EQ(e[1].hash, 0x102u);
    EXPECT_EQ(e[2].hash, 2u);

    // Unlinking from the middle keeps the rest of the chain.
    kiv_table_erase(table, key(3));
    EXPECT_EQ(e[0].next, to(2));
    EXPECT_EQ(kiv_table_find(table, key(4)), record(4));
}

// ---- The checker ----------------------------------------------------------

// Every record hashes to bucket 0 here, so that records can be made equal
// without leaving their chain.
TEST(TableCheck, ReportsEachBrokenInvariant)
{
    struct corruption {
        const char *name;
        std::function<void(kiv_table *)> apply;
        const char *invariant;
    };
    const corruption cases[] = {
        {"capacity not a power of two", [](kiv_table *t) { t->capacity = 6; }, "T1"},
        {"end past the array", [](kiv_table *t) { t->end = t->entries + 9; }, "T1"},
        {"count off by one", [](kiv_table *t) { t->count += 1; }, "T2"},
        {"a record outside any chain", [](kiv_table *t) { t->entries[3].next = 0; }, "T3"},
        {"a chain looping", [](kiv_table *t) { t->entries[4].next = to(0); }, "T3"},
        {"a chain leading past end", [](kiv_table *t) { t->entries[0].next = to(6); }, "T3"},
        {"a chain leading between entries",
         [](kiv_table *t) { t->entries[0].next = to(2) - 1; }, "T3"},
        {"a chain in the wrong bucket",
         [](kiv_table *t) { std::swap(t->entries[0].bucket, t->entries[1].bucket); }, "T3"},
        {"a hole missing from the free list", [](kiv_table *t) { t->free_list = 0; }, "T4"},
        {"an unused entry with a link", [](kiv_table *t) { t->entries[6].next = to(0); }, "T5"},
        {"two equal records",
         [](kiv_table *t) {
             t->entries[2].record = record(key_of(t->entries[0].record), 9);
             t->entries[2].hash = t->entries[0].hash; // which it is
         },
         "T6"},
        {"a hash that is not the record's", [](kiv_table *t) { t->entries[1].hash ^= 1; }, "T7"},
    };
    for (const corruption &c : cases) {
        recorder rec{false, false};
        rec.hash = [](std::uintptr_t k) { return static_cast<std::uint32_t>(k) << 8; };
        kiv_table *table = kiv_table_create(&rec.ops, &rec);
        for (std::uintptr_t k : {1, 2, 3, 4, 5, 6})
            kiv_table_insert(table, record(k));
        kiv_table_erase(table, key(6)); // a hole at position 5
        ASSERT_EQ(kiv::table_check(table), nullptr) << c.name;
        c.apply(table);
        const char *problem = kiv::table_check(table);
        ASSERT_NE(problem, nullptr) << c.name;
        EXPECT_EQ(std::string(problem).substr(0, 2), c.invariant) << c.name << ": " << problem;
        kiv_table_free(table); // walks the array only, never a link
    }
}

// ---- Allocation failure ---------------------------------------------------

TEST(TableAllocation, CreateReturnsNullWithoutTheHandle)
{
    recorder rec{false, false};
    kiv::fault_fail_nth(kiv::fault_site::allocation, 1);
    EXPECT_EQ(kiv_table_create(&rec.ops, &rec), nullptr);
    kiv::fault_reset();
}

// An insertion that cannot get its array leaves the table as it was. A value
// that copy made has no other owner, so it goes to destroy; a record stored
// as given stays the caller's and is not destroyed.
TEST(TableAllocation, AFailedInsertionLeavesTheTableUnchanged)
{
    for (bool with_copy : {false, true}) {
        for (int present : {0, 4}) {
            SCOPED_TRACE(testing::Message() << "copy " << with_copy << ", records " << present);
            recorder rec{with_copy, true};
            kiv_table *table = kiv_table_create(&rec.ops, &rec);
            for (int k = 1; k <= present; ++k)
                kiv_table_insert(table, record(k));
            records before = layout(table);
            table_entry *array = table->entries;
            void *made = with_copy ? record(9, rec.next_version) : record(9);
            std::int64_t failures = kiv::fault_failures(kiv::fault_site::allocation);
            rec.calls.clear();

            kiv::fault_fail_nth(kiv::fault_site::allocation, 1, true);
            kiv_table_insert(table, record(9));
            EXPECT_EQ(kiv::fault_failures(kiv::fault_site::allocation) - failures, 1);
            EXPECT_EQ(table->entries, array);
            EXPECT_EQ(table->capacity, present);
            EXPECT_EQ(layout(table), before);
            EXPECT_EQ(kiv_table_find(table, key(9)), nullptr);
            EXPECT_EQ(rec.of('d'), with_copy ? pointers{made} : pointers{});
            EXPECT_EQ(check(table, rec), nullptr);

            // Replacing an equal record needs no allocation.
            if (present > 0) {
                void *replacement = with_copy ? record(2, rec.next_version) : record(2, 77);
                kiv_table_insert(table, record(2, 77));
                EXPECT_EQ(kiv_table_find(table, key(2)), replacement);
            }
            kiv::fault_reset();
            kiv_table_insert(table, record(9));
            EXPECT_NE(kiv_table_find(table, key(9)), nullptr);
            EXPECT_EQ(check(table, rec), nullptr);
            kiv_table_free(table);
        }
    }
}

TEST_F(TableInternal, AFailedHalvingKeepsTheLargerArray)
{
    insert_keys({1, 2, 3, 4, 5});
    kiv_table_erase(table, key(1));
    kiv_table_erase(table, key(2));
    rec.calls.clear();
    std::int64_t failures = kiv::fault_failures(kiv::fault_site::allocation);
    kiv::fault_fail_nth(kiv::fault_site::allocation, 1);
    kiv_table_erase(table, key(3));
    EXPECT_EQ(kiv::fault_failures(kiv::fault_site::allocation) - failures, 1);
    EXPECT_EQ(rec.of('d'), pointers{record(3)});
    EXPECT_EQ(table->capacity, 8);
    EXPECT_EQ(layout(table), of_keys({0, 0, 0, 4, 5}));
    EXPECT_EQ(check(table, rec), nullptr);

    kiv::fault_reset();
    kiv_table_erase(table, key(4)); // the next removal halves
    EXPECT_EQ(table->capacity, 4);
    EXPECT_EQ(layout(table), of_keys({5}));
}

// A doubling past what the signed 32-bit capacity (or, on a 32-bit target,
// PTRDIFF_MAX bytes) can hold fails like an allocation, before any is tried.
// The tables are forged: a full table of the given capacity whose records
// all hash to bucket 0 of a one-entry array, which is empty.
TEST(TableAllocation, GrowthPastTheLimitsFailsWithoutAllocating)
{
    KIV_SKIP_IF_CHECKED();
    std::vector<std::int32_t> capacities{std::int32_t{1} << 30};
    if (sizeof(void *) == 4)
        capacities.insert(capacities.end(),
                          {std::int32_t{1} << 29, std::int32_t{1} << 28, std::int32_t{1} << 27});
    for (std::int32_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        recorder rec{true, true};
        rec.hash = [](std::uintptr_t) { return std::uint32_t{0}; };
        table_entry array[1] = {};
        kiv_table forged{array, array, 0, capacity, capacity, &rec.ops, &rec};
        kiv_table before = forged;
        std::int64_t passes = kiv::fault_passes(kiv::fault_site::allocation);

        kiv_table_insert(&forged, record(1));
        EXPECT_EQ(kiv::fault_passes(kiv::fault_site::allocation), passes);
        EXPECT_EQ(forged.entries, before.entries);
        EXPECT_EQ(forged.end, before.end);
        EXPECT_EQ(forged.capacity, before.capacity);
        EXPECT_EQ(forged.count, before.count);
        EXPECT_EQ(array[0].bucket, 0u);
        EXPECT_EQ(rec.of('d'), pointers{record(1, 1)});
    }
}

// ---- Randomized differential run ------------------------------------------

// A model of where each record sits: the array order up to `end`, the LIFO
// list of released positions, and the capacity. A resize moves the records
// to the front in their order.
struct order_model {
    records slots;
    std::vector<std::size_t> free;
    std::int32_t capacity = 0;
    std::int32_t count = 0;

    std::size_t position_of(std::uintptr_t k) const
    {
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (slots[i] != nullptr && key_of(slots[i]) == k)
                return i;
        return slots.size();
    }
    void move_to(std::int32_t new_capacity)
    {
        slots.erase(std::remove(slots.begin(), slots.end(), nullptr), slots.end());
        free.clear();
        capacity = new_capacity;
    }
    void add(void *r)
    {
        if (!free.empty()) {
            slots[free.back()] = r;
            free.pop_back();
        } else {
            slots.push_back(r);
        }
        ++count;
    }
    void remove(std::size_t position)
    {
        slots[position] = nullptr;
        free.push_back(position);
        --count;
    }
    bool wants_halving() const { return 3 * count <= capacity && capacity > 4; }
    records order() const
    {
        records out;
        for (void *r : slots)
            if (r != nullptr)
                out.push_back(r);
        return out;
    }
};

struct xorshift {
    std::uint64_t state;
    std::uint32_t operator()(std::uint32_t n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 32) % n;
    }
};

struct run_config {
    const char *name;
    bool with_copy;
    std::uint32_t (*hash)(std::uintptr_t);
    std::uint32_t keys;
};

void PrintTo(const run_config &config, std::ostream *out)
{
    *out << config.name;
}

class TableRandom : public ::testing::TestWithParam<run_config> {};

TEST_P(TableRandom, MatchesAMapAndTheOrderModelAfterEveryStep)
{
    const int steps = kiv_test::run_length(20000, 4000);
    const run_config config = GetParam();
    const std::uint64_t seed = 0x5EED0000u + config.keys + (config.with_copy ? 1 : 0);
    xorshift rng{seed};
    recorder rec{config.with_copy, true};
    rec.hash = config.hash;
    kiv_table *table = kiv_table_create(&rec.ops, &rec);
    std::unordered_map<std::uintptr_t, void *> map;
    order_model model;
    const auto alloc = kiv::fault_site::allocation;

    for (int step = 0; step < steps && !HasFailure(); ++step) {
        // Phases that mostly insert or mostly erase walk the table up and
        // down through several doublings and halvings.
        bool filling = (step / 700) % 2 == 0;
        std::uintptr_t k = rng(config.keys);
        bool fail_allocation = rng(8) == 0;
        if (fail_allocation)
            kiv::fault_fail_nth(alloc, 1);
        std::int64_t passes = kiv::fault_passes(alloc);
        std::int64_t expected_passes = 0;
        pointers expected_destroyed;
        rec.calls.clear();

        std::uint32_t op = rng(1000);
        if (op < (filling ? 600u : 300u)) {
            void *given = record(k, rng(4));
            // With copy: mostly a fresh copy, now and then the record itself
            // (a retaining copy) or null (a copy that failed).
            using table_test::copying;
            const std::uint32_t kind = config.with_copy ? rng(8) : 7;
            rec.copy_gives = kind == 0 ? copying::refused : kind == 1 ? copying::itself : copying::fresh;
            void *value = config.with_copy && rec.copy_gives == copying::fresh
                              ? record(k, rec.next_version)
                              : given;
            kiv_table_insert(table, given);
            if (rec.copy_gives == copying::refused) {
                // Refused: nothing stored, allocated or destroyed.
            } else if (auto found = map.find(k); found != map.end()) {
                if (found->second != value) {
                    expected_destroyed.push_back(found->second);
                    found->second = value;
                    model.slots[model.position_of(k)] = value;
                } else if (config.with_copy) {
                    expected_destroyed.push_back(value); // what copy acquired
                }
            } else {
                bool stored = true;
                if (model.count == model.capacity) {
                    expected_passes = 1;
                    stored = !fail_allocation;
                    if (stored)
                        model.move_to(model.capacity == 0 ? 4 : 2 * model.capacity);
                }
                if (stored) {
                    model.add(value);
                    map[k] = value;
                } else if (config.with_copy) {
                    expected_destroyed.push_back(value);
                }
            }
            if (config.with_copy) {
                EXPECT_EQ(rec.calls.at(0), (table_test::call{'c', given, nullptr}));
            }
        } else if (op < 950) {
            bool by_key = op % 2 == 0;
            if (by_key)
                kiv_table_erase(table, key(k));
            else
                kiv_table_erase_record(table, record(k, rng(4)));
            if (auto found = map.find(k); found != map.end()) {
                expected_destroyed.push_back(found->second);
                map.erase(found);
                model.remove(model.position_of(k));
                if (model.wants_halving()) {
                    expected_passes = 1;
                    if (!fail_allocation)
                        model.move_to(model.capacity / 2);
                }
            }
        } else if (op < 999) {
            auto found = map.find(k);
            EXPECT_EQ(kiv_table_find(table, key(k)), found == map.end() ? nullptr : found->second);
            // After the stored equal record: the next one in array order.
            void *after = nullptr;
            for (std::size_t i = model.position_of(k) + 1; i < model.slots.size() && !after; ++i)
                after = model.slots[i];
            EXPECT_EQ(kiv_table_next(table, record(k, 3)), after);
        } else {
            records order = model.order();
            expected_destroyed.assign(order.rbegin(), order.rend());
            kiv_table_clear(table);
            map.clear();
            model = order_model{};
        }
        kiv::fault_reset();

        EXPECT_EQ(kiv::fault_passes(alloc) - passes, expected_passes);
        EXPECT_EQ(rec.of('d'), expected_destroyed);
        EXPECT_EQ(check(table, rec), nullptr);
        EXPECT_EQ(kiv_table_size(table), static_cast<std::int32_t>(map.size()));
        EXPECT_EQ(table->capacity, model.capacity);
        EXPECT_EQ(layout(table), model.slots);
        links free_list, model_free;
        for (kiv::table_link l = table->free_list; l != 0; l = kiv::table_entry_at(table, l)->next)
            free_list.push_back(l);
        for (auto i = model.free.rbegin(); i != model.free.rend(); ++i)
            model_free.push_back(to(static_cast<std::uint32_t>(*i)));
        EXPECT_EQ(free_list, model_free);
        EXPECT_EQ(walk(table), model.order());
        if (HasFailure())
            ADD_FAILURE() << config.name << ": seed " << seed << ", step " << step;
    }
    rec.calls.clear();
    kiv_table_free(table);
    EXPECT_EQ(rec.count('d'), map.size());
}

// Identity hashes spread well; the others collide often: seven hashes for
// all keys, and five hashes that all fall into bucket 0 (one long chain).
std::uint32_t identity_hash(std::uintptr_t k) { return static_cast<std::uint32_t>(k); }
std::uint32_t seven_hashes(std::uintptr_t k) { return static_cast<std::uint32_t>(k % 7) * 0x01010101u; }
std::uint32_t one_bucket(std::uintptr_t k) { return static_cast<std::uint32_t>(k % 5) << 20; }

INSTANTIATE_TEST_SUITE_P(
    Runs, TableRandom,
    ::testing::Values(run_config{"spread", false, identity_hash, 400},
                      run_config{"spread_copy", true, identity_hash, 400},
                      run_config{"seven", false, seven_hashes, 150},
                      run_config{"seven_copy", true, seven_hashes, 150},
                      run_config{"one_bucket", false, one_bucket, 60},
                      run_config{"one_bucket_copy", true, one_bucket, 60}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
