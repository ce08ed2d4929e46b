// The hash table through the exported functions only, as a caller sees it:
// iteration order, replacement, removal, release order and the callbacks
// each operation makes.
#include <gtest/gtest.h>

#include <vector>

#include "table_fixture.h"

namespace {

using table_test::key;
using table_test::record;
using table_test::recorder;
using table_test::walk;
using table_test::of_keys;
using table_test::records;
using pointers = std::vector<const void *>;

class Table : public ::testing::Test {
protected:
    recorder rec{false, true};
    kiv_table *table = nullptr;

    void SetUp() override { open(); }
    void TearDown() override { kiv_table_free(table); }

    void open()
    {
        table = kiv_table_create(&rec.ops, &rec);
        ASSERT_NE(table, nullptr);
    }

    void insert_keys(std::initializer_list<std::uintptr_t> keys)
    {
        table_test::insert_keys(table, keys);
    }
};

TEST_F(Table, NewTableIsEmptyAndCallsNothing)
{
    EXPECT_EQ(kiv_table_size(table), 0);
    EXPECT_EQ(kiv_table_empty(table), 1);
    EXPECT_EQ(kiv_table_find(table, key(1)), nullptr);
    EXPECT_EQ(kiv_table_next(table, nullptr), nullptr);
    EXPECT_EQ(kiv_table_next(table, record(1)), nullptr);
    kiv_table_erase(table, key(1));
    kiv_table_erase_record(table, record(1));
    kiv_table_clear(table);
    EXPECT_EQ(rec.kinds(), "");
}

TEST_F(Table, IterationFollowsInsertionOrderAcrossGrowth)
{
    // Four fill the first array; the fifth doubles it.
    insert_keys({10, 3, 7, 1, 12});
    EXPECT_EQ(walk(table), of_keys({10, 3, 7, 1, 12}));
    EXPECT_EQ(kiv_table_size(table), 5);
    EXPECT_EQ(kiv_table_empty(table), 0);
    for (std::uintptr_t k : {10, 3, 7, 1, 12})
        EXPECT_EQ(kiv_table_find(table, key(k)), record(k)) << k;
    EXPECT_EQ(kiv_table_find(table, key(4)), nullptr);
}

TEST_F(Table, ReleasedEntriesAreReusedLastReleasedFirst)
{
    insert_keys({1, 2, 3, 4, 5});
    kiv_table_erase(table, key(2));
    kiv_table_insert(table, record(6));
    EXPECT_EQ(walk(table), of_keys({1, 6, 3, 4, 5}));

    kiv_table_erase(table, key(6));
    kiv_table_erase(table, key(4));
    kiv_table_insert(table, record(7)); // into 4's place
    kiv_table_insert(table, record(8)); // into 6's place
    EXPECT_EQ(walk(table), of_keys({1, 8, 3, 7, 5}));
}

TEST_F(Table, EqualRecordReplacesTheStoredOneInPlace)
{
    insert_keys({1, 2, 3});
    rec.calls.clear();
    kiv_table_insert(table, record(2, 9));
    EXPECT_EQ(rec.of('d'), pointers{record(2)});
    EXPECT_EQ(kiv_table_size(table), 3);
    EXPECT_EQ(walk(table), (records{record(1), record(2, 9), record(3)}));
    EXPECT_EQ(kiv_table_find(table, key(2)), record(2, 9));
}

TEST_F(Table, TheStoredValueItselfChangesNothing)
{
    KIV_SKIP_IF_CHECKED();
    insert_keys({1, 2});
    rec.calls.clear();
    kiv_table_insert(table, record(2));
    EXPECT_EQ(rec.kinds(), "Hr"); // the lookup only: no destroy
    EXPECT_EQ(walk(table), of_keys({1, 2}));
}

TEST(TableCopy, EveryInsertionStoresAFreshCopy)
{
    KIV_SKIP_IF_CHECKED();
    recorder rec{true, true};
    kiv_table *table = kiv_table_create(&rec.ops, &rec);
    kiv_table_insert(table, record(5));
    kiv_table_insert(table, record(5));
    // copy runs first, before the lookup; the first copy is destroyed when
    // the second, a different value, replaces it.
    EXPECT_EQ(rec.kinds(), "cH" "cHrd");
    EXPECT_EQ(rec.of('c'), (pointers{record(5), record(5)}));
    EXPECT_EQ(rec.of('d'), pointers{record(5, 1)});
    EXPECT_EQ(walk(table), records{record(5, 2)});
    rec.calls.clear();
    kiv_table_free(table);
    EXPECT_EQ(rec.of('d'), pointers{record(5, 2)});
}

// A copy that hands back null stores nothing and changes nothing: no other
// callback runs, the first array is not even allocated, and a stored equal
// record stays where it is.
TEST(TableCopy, ANullCopyIsARefusedInsertion)
{
    recorder rec{true, true};
    kiv_table *table = kiv_table_create(&rec.ops, &rec);
    rec.copy_gives = table_test::copying::refused;
    kiv_table_insert(table, record(1));
    EXPECT_EQ(rec.kinds(), "c");
    EXPECT_EQ(kiv_table_size(table), 0);
    EXPECT_EQ(kiv_table_empty(table), 1);
    EXPECT_EQ(kiv_table_next(table, nullptr), nullptr);

    rec.copy_gives = table_test::copying::fresh;
    table_test::insert_keys(table, {1, 2, 3});
    rec.copy_gives = table_test::copying::refused;
    rec.calls.clear();
    kiv_table_insert(table, record(4)); // a new key
    kiv_table_insert(table, record(2)); // a stored key
    EXPECT_EQ(rec.kinds(), "cc");
    EXPECT_EQ(kiv_table_size(table), 3);
    EXPECT_EQ(walk(table), (records{record(1, 1), record(2, 2), record(3, 3)}));
    EXPECT_EQ(kiv_table_find(table, key(4)), nullptr);

    rec.calls.clear();
    for (std::uintptr_t k : {1, 2, 3})
        kiv_table_erase(table, key(k));
    EXPECT_EQ(rec.count('d'), 3u);
    EXPECT_EQ(kiv_table_size(table), 0);
    EXPECT_EQ(kiv_table_empty(table), 1);
    kiv_table_free(table);
}

// A reference-counting copy retains and hands back the very record; when
// that record is already stored, destroy releases the reference the copy
// took, so every copy is matched by one destroy.
TEST(TableCopy, ACopyOfTheStoredRecordItselfIsReleased)
{
    KIV_SKIP_IF_CHECKED();
    recorder rec{true, true};
    rec.copy_gives = table_test::copying::itself;
    kiv_table *table = kiv_table_create(&rec.ops, &rec);
    kiv_table_insert(table, record(5));
    kiv_table_insert(table, record(5));
    EXPECT_EQ(rec.kinds(), "cH" "cHrd");
    EXPECT_EQ(rec.of('d'), pointers{record(5)});
    EXPECT_EQ(walk(table), records{record(5)});
    kiv_table_free(table);
    EXPECT_EQ(rec.count('c'), rec.count('d'));

    // Without destroy there is nothing to release.
    recorder keep{true, false};
    keep.copy_gives = table_test::copying::itself;
    table = kiv_table_create(&keep.ops, &keep);
    kiv_table_insert(table, record(5));
    kiv_table_insert(table, record(5));
    EXPECT_EQ(keep.kinds(), "cH" "cHr");
    EXPECT_EQ(walk(table), records{record(5)});
    kiv_table_free(table);
}

TEST_F(Table, NextAfterAMissingRecordOrTheLastIsNull)
{
    insert_keys({1, 2, 3});
    EXPECT_EQ(kiv_table_next(table, record(2)), record(3));
    EXPECT_EQ(kiv_table_next(table, record(2, 5)), record(3)); // equal, not the same
    EXPECT_EQ(kiv_table_next(table, record(3)), nullptr);
    EXPECT_EQ(kiv_table_next(table, record(4)), nullptr);
    kiv_table_erase(table, key(1));
    EXPECT_EQ(kiv_table_next(table, nullptr), record(2)); // skips the hole
}

// Each step of a walk calls hash_record once with the record it is given,
// then record_equals along that record's chain up to the stored one: the
// records of its bucket inserted before it, then itself. Nothing else, with
// records spread over the buckets, piled into a few, and in one chain.
TEST(TableWalk, EachStepHashesOnceAndComparesAlongTheChain)
{
    struct walk_case {
        const char *name;
        std::uint32_t (*hash)(std::uintptr_t);
        std::uintptr_t records;
    };
    const walk_case cases[] = {
        {"spread", [](std::uintptr_t k) { return static_cast<std::uint32_t>(k * 0x9E3779B1u); },
         1000},
        {"five buckets", [](std::uintptr_t k) { return static_cast<std::uint32_t>(k % 5) << 3; },
         100},
        {"one chain", [](std::uintptr_t k) { return static_cast<std::uint32_t>(k) << 20; }, 40},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder rec{false, true};
        rec.hash = c.hash;
        kiv_table *table = kiv_table_create(&rec.ops, &rec);
        records stored;
        for (std::uintptr_t k = 1; k <= c.records; ++k) {
            stored.push_back(record(k));
            kiv_table_insert(table, stored.back());
        }
        std::uint32_t mask = 3;
        while (mask + 1 < c.records)
            mask = 2 * mask + 1;
        // Without erasures a chain holds its bucket's records in insertion
        // order. The first step is made with null and calls nothing; the
        // last, made with the last record, finds nothing after it.
        std::vector<table_test::call> expected;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            expected.push_back({'H', stored[i], nullptr});
            for (std::size_t j = 0; j <= i; ++j)
                if ((c.hash(j + 1) & mask) == (c.hash(i + 1) & mask))
                    expected.push_back({'r', stored[i], stored[j]});
        }

        rec.calls.clear();
        EXPECT_EQ(walk(table), stored);
        EXPECT_EQ(rec.calls.size(), expected.size());
        EXPECT_TRUE(rec.calls == expected);
        kiv_table_free(table);
    }
}

TEST_F(Table, EraseByKeyAndByRecordDestroyTheStoredRecord)
{
    insert_keys({1, 2, 3});
    rec.calls.clear();
    kiv_table_erase(table, key(2));
    kiv_table_erase_record(table, record(3, 7));
    EXPECT_EQ(rec.of('d'), (pointers{record(2), record(3)}));
    EXPECT_EQ(walk(table), of_keys({1}));

    rec.calls.clear();
    kiv_table_erase(table, key(2));
    kiv_table_erase_record(table, record(3));
    EXPECT_EQ(rec.count('d'), 0u);
    EXPECT_EQ(kiv_table_size(table), 1);
}

TEST_F(Table, ClearAndFreeDestroyInReverseIterationOrder)
{
    insert_keys({1, 2, 3});
    rec.calls.clear();
    kiv_table_clear(table);
    EXPECT_EQ(rec.kinds(), "ddd");
    EXPECT_EQ(rec.of('d'), (pointers{record(3), record(2), record(1)}));
    EXPECT_EQ(kiv_table_size(table), 0);
    EXPECT_EQ(kiv_table_next(table, nullptr), nullptr);

    // Still usable; holes are skipped by the release too.
    insert_keys({4, 5, 6, 7, 8});
    kiv_table_erase(table, key(6));
    rec.calls.clear();
    kiv_table_free(table);
    EXPECT_EQ(rec.of('d'), (pointers{record(8), record(7), record(5), record(4)}));
    open();
}

TEST_F(Table, RecordsOfOneBucketAreChainedInInsertionOrder)
{
    rec.hash = [](std::uintptr_t k) { return static_cast<std::uint32_t>(k % 2) * 0x100; };
    insert_keys({2, 4, 6});
    rec.calls.clear();
    EXPECT_EQ(kiv_table_find(table, key(6)), record(6));
    // One hash, then the chain from its first inserted record on.
    EXPECT_EQ(rec.kinds(), "hkkk");
    EXPECT_EQ(rec.of('k'), (pointers{key(6), key(6), key(6)}));
    EXPECT_EQ(rec.calls[1].second, record(2));
    EXPECT_EQ(rec.calls[2].second, record(4));

    kiv_table_erase(table, key(2));
    EXPECT_EQ(kiv_table_find(table, key(4)), record(4));
    EXPECT_EQ(kiv_table_find(table, key(6)), record(6));
    EXPECT_EQ(kiv_table_find(table, key(2)), nullptr);
}

TEST_F(Table, GrowthRestoresEveryRecordWithoutCopyOrDestroy)
{
    KIV_SKIP_IF_CHECKED();
    insert_keys({1, 2, 3, 4});
    rec.calls.clear();
    kiv_table_insert(table, record(5));
    // The lookup in the full table (5 shares bucket 1 with 1 at capacity
    // 4), one hash per re-stored record (distinct buckets at 8, so no
    // comparison), then the lookup again in the new array.
    EXPECT_EQ(rec.kinds(), "Hr" "HHHH" "H");
    EXPECT_EQ(rec.of('H'), (pointers{record(5), record(1), record(2), record(3), record(4), record(5)}));
}

} // namespace
