// The ordered dictionary through its exported functions: callbacks and their
// counts, the searches, walks, erasure and clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "dict_fixture.h"
#include "kiv.h"

namespace {

using dict_test::Records;

TEST(DictEmpty, AnswersEverythingWithoutACallback)
{
    Records r;
    ASSERT_NE(r.dict, nullptr);
    EXPECT_EQ(kiv_dict_size(r.dict), 0);
    EXPECT_EQ(kiv_dict_empty(r.dict), 1);
    EXPECT_EQ(kiv_dict_first(r.dict), nullptr);
    EXPECT_EQ(kiv_dict_last(r.dict), nullptr);
    EXPECT_EQ(kiv_dict_find_first(r.dict, Records::key(1)), nullptr);
    EXPECT_EQ(kiv_dict_find_last(r.dict, Records::key(1)), nullptr);
    EXPECT_EQ(kiv_dict_lower_bound(r.dict, Records::key(1)), nullptr);
    EXPECT_EQ(kiv_dict_upper_bound(r.dict, Records::key(1)), nullptr);
    EXPECT_EQ(r.key_compares, 0);
    kiv_dict_clear(r.dict);
    EXPECT_TRUE(r.destroyed.empty());
    EXPECT_EQ(kiv_dict_empty(r.dict), 1);
}

TEST(DictInsert, FirstRecordCallsCopyOnceAndNoCompare)
{
    Records r;
    kiv_dict_node *node = r.insert(7);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(r.compares, 0);
    EXPECT_EQ(r.copies, 1);
    EXPECT_EQ(kiv_dict_record(node), r.stored(0));
    EXPECT_EQ(kiv_dict_size(r.dict), 1);
    EXPECT_EQ(kiv_dict_empty(r.dict), 0);
    EXPECT_EQ(kiv_dict_first(r.dict), node);
    EXPECT_EQ(kiv_dict_last(r.dict), node);
    EXPECT_EQ(kiv_dict_next(node), nullptr);
    EXPECT_EQ(kiv_dict_prev(node), nullptr);
}

// compare is called once per level, with the record as passed (the fixture
// fails the test on a copied one) and the stored record; copy comes once,
// after the last compare.
TEST(DictInsert, ComparesOncePerLevelThenCopiesOnce)
{
    KIV_SKIP_IF_CHECKED();
    Records r;
    const int64_t expected[] = {0, 1, 2, 2, 3, 3, 3};   // 1..7 ascending
    for (int k = 1; k <= 7; ++k) {
        int64_t compares = r.compares, copies = r.copies;
        r.insert(k);
        EXPECT_EQ(r.compares - compares, expected[k - 1]) << "inserting " << k;
        EXPECT_EQ(r.copies - copies, 1);
        EXPECT_EQ(r.compares_at_copy, r.compares) << "copy came before the descent ended";
    }
    // 1..7 is now perfect, three levels: any new record takes three.
    for (int k : {0, 4, 8}) {
        int64_t compares = r.compares;
        r.insert(k);
        EXPECT_EQ(r.compares - compares, 3) << "inserting " << k;
    }
}

// A zero from compare goes right: equal records follow their equals, so the
// order is a stable sort of the insertions by key.
TEST(DictInsert, EqualRecordsStayInInsertionOrder)
{
    Records r;
    std::vector<int> ks = {5, 3, 5, 8, 5, 3, 1, 5, 8, 5, 5, 0, 3};
    std::vector<kiv_dict_node *> nodes = r.insert_all(ks);
    std::vector<uint32_t> expected(ks.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return ks[a] < ks[b]; });
    EXPECT_EQ(r.ids(), expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(r.ids_backwards(), expected);
    // Every position handed out still holds its own record.
    for (uint32_t id = 0; id < nodes.size(); ++id)
        EXPECT_EQ(kiv_dict_record(nodes[id]), r.stored(id));
}

TEST(DictInsert, WithoutCopyTheRecordIsStoredUnchanged)
{
    Records r(false, false);
    kiv_dict_node *a = r.insert(2);
    kiv_dict_node *b = r.insert(1);
    EXPECT_EQ(kiv_dict_record(a), Records::passed(0));
    EXPECT_EQ(kiv_dict_record(b), Records::passed(1));
    EXPECT_EQ(kiv_dict_first(r.dict), b);
    EXPECT_EQ(kiv_dict_erase(r.dict, b), a);
    kiv_dict_clear(r.dict);
    EXPECT_EQ(kiv_dict_size(r.dict), 0);
}

// A null record is a record like any other.
int32_t KIV_CALL compare_words(void *, void *a, void *b)
{
    auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
int32_t KIV_CALL compare_key_words(void *, const void *a, void *b)
{
    return compare_words(nullptr, const_cast<void *>(a), b);
}

TEST(DictInsert, NullIsAnOrdinaryRecord)
{
    kiv_dict_ops ops{compare_key_words, compare_words, nullptr, nullptr};
    kiv_dict *dict = kiv_dict_create(&ops, nullptr);
    kiv_dict_insert(dict, reinterpret_cast<void *>(8));
    kiv_dict_node *null_node = kiv_dict_insert(dict, nullptr);
    ASSERT_NE(null_node, nullptr);
    EXPECT_EQ(kiv_dict_size(dict), 2);
    EXPECT_EQ(kiv_dict_first(dict), null_node);
    EXPECT_EQ(kiv_dict_find_first(dict, nullptr), null_node);
    EXPECT_EQ(kiv_dict_record(null_node), nullptr);
    kiv_dict_free(dict);
}

/*
 * 2, 5, 5, 5, 8 (the 5s are records 1, 2, 3) is the tree
 *
 *        5(1)
 *       /    \
 *      2     5(3)
 *           /    \
 *         5(2)    8
 *
 * so each search's number of compare_key calls is its path length to a
 * missing child.
 */
enum class Search { find_first, find_last, lower_bound, upper_bound };

struct SearchCase {
    Search search;
    int key;
    int expected;   // record number, or -1 for null
    int64_t calls;
};

kiv_dict_node *run(Search s, kiv_dict *dict, int key)
{
    switch (s) {
    case Search::find_first: return kiv_dict_find_first(dict, Records::key(key));
    case Search::find_last: return kiv_dict_find_last(dict, Records::key(key));
    case Search::lower_bound: return kiv_dict_lower_bound(dict, Records::key(key));
    case Search::upper_bound: return kiv_dict_upper_bound(dict, Records::key(key));
    }
    return nullptr;
}

TEST(DictSearch, TableOverEqualRecords)
{
    Records r;
    r.insert_all({2, 5, 5, 5, 8});
    const int64_t compares = r.compares;
    const SearchCase cases[] = {
        {Search::find_first, 5, 1, 2},  {Search::lower_bound, 5, 1, 2},
        {Search::find_last, 5, 3, 3},   {Search::upper_bound, 5, 4, 3},
        {Search::find_first, 6, -1, 3}, {Search::find_last, 6, -1, 3},
        {Search::lower_bound, 6, 4, 3}, {Search::upper_bound, 6, 4, 3},
        {Search::find_first, 9, -1, 3}, {Search::find_last, 9, -1, 3},
        {Search::lower_bound, 9, -1, 3}, {Search::upper_bound, 9, -1, 3},
        {Search::find_first, 1, -1, 2}, {Search::find_last, 1, -1, 2},
        {Search::lower_bound, 1, 0, 2}, {Search::upper_bound, 1, 0, 2},
        {Search::find_first, 2, 0, 2},  {Search::find_last, 8, 4, 3},
    };
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "search " << static_cast<int>(c.search) << " key "
                                          << c.key);
        int64_t before = r.key_compares;
        kiv_dict_node *found = run(c.search, r.dict, c.key);
        EXPECT_EQ(r.key_compares - before, c.calls);
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr);
        else if (found == nullptr)
            ADD_FAILURE() << "found nothing";
        else
            EXPECT_EQ(r.id(found), static_cast<uint32_t>(c.expected));
    }
    EXPECT_EQ(r.compares, compares) << "searches must not call compare";
}

// The root of 1..7 matches at once; the search still goes down to a leaf.
TEST(DictSearch, DoesNotStopAtTheFirstMatch)
{
    Records r;
    r.insert_all({1, 2, 3, 4, 5, 6, 7});
    int64_t before = r.key_compares;
    kiv_dict_node *found = kiv_dict_find_first(r.dict, Records::key(4));
    EXPECT_EQ(r.key_compares - before, 3);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(r.key_of(found), 4);
}

TEST(DictErase, TheOnlyNode)
{
    Records r;
    kiv_dict_node *node = r.insert(3);
    EXPECT_EQ(kiv_dict_erase(r.dict, node), nullptr);
    EXPECT_EQ(r.destroyed, std::vector<uint32_t>{0});
    EXPECT_EQ(kiv_dict_size(r.dict), 0);
    EXPECT_EQ(kiv_dict_empty(r.dict), 1);
    EXPECT_EQ(kiv_dict_first(r.dict), nullptr);
    EXPECT_NE(r.insert(4), nullptr);
    EXPECT_EQ(kiv_dict_size(r.dict), 1);
}

// The root of 1..7 has two children: its successor (5) is relinked into its
// place, destroy gets the root's own record, and no other node changes
// record.
TEST(DictErase, NodeWithTwoChildrenKeepsEveryOtherPosition)
{
    Records r;
    std::vector<kiv_dict_node *> nodes = r.insert_all({1, 2, 3, 4, 5, 6, 7});
    kiv_dict_node *next = kiv_dict_erase(r.dict, nodes[3]);
    EXPECT_EQ(next, nodes[4]);
    EXPECT_EQ(r.destroyed, std::vector<uint32_t>{3});
    for (uint32_t id : {0u, 1u, 2u, 4u, 5u, 6u})
        EXPECT_EQ(kiv_dict_record(nodes[id]), r.stored(id));
    EXPECT_EQ(r.ids(), (std::vector<uint32_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(kiv_dict_erase(r.dict, nodes[6]), nullptr) << "erasing the last";
}

// The result of erase is where a forward walk goes on.
TEST(DictErase, InsideAWalk)
{
    Records r;
    std::vector<int> ks = {4, 9, 1, 9, 6, 2, 9, 7, 3, 8, 0, 5, 9};
    r.insert_all(ks);
    std::vector<uint32_t> kept, erased;
    bool erase = true;
    for (kiv_dict_node *n = kiv_dict_first(r.dict); n != nullptr; erase = !erase) {
        if (erase) {
            erased.push_back(r.id(n));
            n = kiv_dict_erase(r.dict, n);
        } else {
            kept.push_back(r.id(n));
            n = kiv_dict_next(n);
        }
    }
    EXPECT_EQ(r.destroyed, erased);
    EXPECT_EQ(r.ids(), kept);
    EXPECT_EQ(kept.size() + erased.size(), ks.size());
}

TEST(DictErase, FirstOfEqualsMakesTheNextInsertedFirst)
{
    Records r;
    r.insert_all({5, 1, 5, 9, 5, 5});
    for (uint32_t expected : {0u, 2u, 4u, 5u}) {
        kiv_dict_node *first = kiv_dict_find_first(r.dict, Records::key(5));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(r.id(first), expected);
        kiv_dict_erase(r.dict, first);
    }
    EXPECT_EQ(kiv_dict_find_first(r.dict, Records::key(5)), nullptr);
    EXPECT_EQ(r.ids(), (std::vector<uint32_t>{1, 3}));
}

TEST(DictClear, DestroysInPreOrderAndStaysUsable)
{
    Records r;
    r.insert_all({1, 2, 3, 4, 5, 6, 7});
    kiv_dict_clear(r.dict);
    // Record number k - 1 holds key k: 4, 2, 1, 3, 6, 5, 7.
    EXPECT_EQ(r.destroyed, (std::vector<uint32_t>{3, 1, 0, 2, 5, 4, 6}));
    EXPECT_EQ(kiv_dict_size(r.dict), 0);
    EXPECT_EQ(kiv_dict_first(r.dict), nullptr);
    r.insert_all({2, 1});
    EXPECT_EQ(r.ids(), (std::vector<uint32_t>{8, 7}));
}

TEST(DictClear, FreeDestroysEveryRecordOnce)
{
    Records r;
    r.insert_all({3, 3, 1, 4, 1, 5, 9, 2, 6});
    kiv_dict_erase(r.dict, kiv_dict_first(r.dict));
    kiv_dict_free(r.dict);
    r.dict = nullptr;
    std::sort(r.destroyed.begin(), r.destroyed.end());
    EXPECT_EQ(r.destroyed, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A million ascending insertions, cleared. Clearing reuses the nodes' own
// parent fields as its work list: every destroy is called from the same
// stack depth, where a recursive or stack-based clear would call it from
// frames whose depth varies with the node's.
#ifdef KIV_CHECKED
constexpr int deep_count = 20000;
#else
constexpr int deep_count = 1000000;
#endif

std::uintptr_t lowest_probe = UINTPTR_MAX;
std::uintptr_t highest_probe = 0;

void probe_stack(Records &)
{
    volatile char probe = 0;
    auto here = reinterpret_cast<std::uintptr_t>(&probe);
    lowest_probe = std::min(lowest_probe, here);
    highest_probe = std::max(highest_probe, here);
}

TEST(DictClear, DeepTreeInConstantStack)
{
    Records r;
    r.keys.reserve(deep_count);
    for (int k = 0; k < deep_count; ++k)
        r.insert(k);
    ASSERT_EQ(kiv_dict_size(r.dict), deep_count);
    r.on_destroy = probe_stack;
    kiv_dict_clear(r.dict);
    EXPECT_EQ(highest_probe - lowest_probe, 0u) << "destroy was called at varying stack depths";
    ASSERT_EQ(r.destroyed.size(), static_cast<std::size_t>(deep_count));
    std::vector<bool> seen(deep_count);
    for (uint32_t id : r.destroyed) {
        EXPECT_FALSE(seen[id]);
        seen[id] = true;
    }
    EXPECT_EQ(kiv_dict_size(r.dict), 0);
    kiv_dict_free(r.dict);
    r.dict = nullptr;
}

// The checked build aborts on a compare that is no order. A random answer
// soon puts neighbours out of order, with or without copy (which the
// insertion's own check covers); one that always says "before" sends every
// record to the front, where each neighbour pair claims to be in order both
// ways round.
enum class Broken { random, always_before };

int32_t KIV_CALL broken_compare(void *context, void *, void *)
{
    auto *state = static_cast<std::uint32_t *>(context);
    if (state == nullptr)
        return -1;
    *state = *state * 1103515245u + 12345u;
    return static_cast<int32_t>((*state >> 16) % 3) - 1;
}

void *KIV_CALL copy_same(void *, void *record)
{
    return record;
}

void insert_with_broken_compare(Broken broken, bool with_copy)
{
    std::uint32_t state = 1;
    kiv_dict_ops ops{};
    ops.compare = broken_compare;
    ops.copy = with_copy ? copy_same : nullptr;
    kiv_dict *d = kiv_dict_create(&ops, broken == Broken::random ? &state : nullptr);
    for (std::uintptr_t n = 0; n < 1000; ++n)
        kiv_dict_insert(d, kiv_test::rec(n));
    kiv_dict_free(d);
}

TEST(DictCheckedBuild, AbortsOnACompareThatIsNoOrder)
{
    if (!kiv_test::checked_build)
        GTEST_SKIP() << "only the checked build checks the order";
    const char *message = "kiv: dict invariant broken: ";
    EXPECT_DEATH(insert_with_broken_compare(Broken::random, false), message);
    EXPECT_DEATH(insert_with_broken_compare(Broken::random, true), message);
    EXPECT_DEATH(insert_with_broken_compare(Broken::always_before, false),
                 "compare\\(a, b\\) and compare\\(b, a\\) disagree");
}

} // namespace
