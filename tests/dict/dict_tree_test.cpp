// White-box tests of the dictionary's tree: shapes and balance codes after
// insertions and erasures, the checker, allocation failure, and a long
// randomized run against std::multiset with every invariant checked after
// every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/fault.h"
#include "dict/dict.h"
#include "dict_fixture.h"

namespace {

using dict_test::Records;

// "label/code(left,right)", children only when there is one; the label is
// the key, or the 1-based insertion number when the keys are all equal.
std::string shape(const Records &r, const kiv_dict_node *n, bool by_order)
{
    if (n == nullptr)
        return "";
    std::string s = std::to_string(by_order ? static_cast<int>(r.id(n)) + 1 : r.key_of(n)) + "/" +
                    std::to_string(n->balance);
    if (n->left != nullptr || n->right != nullptr)
        s += "(" + shape(r, n->left, by_order) + "," + shape(r, n->right, by_order) + ")";
    return s;
}

struct ShapeCase {
    const char *name;
    std::vector<int> keys;
    int erase;            // key of the record to erase afterwards; 0: none
    const char *shape;    // after the insertions, and the erasure if any
    int next;             // key of erase's result; 0: null
    bool by_order = false;
};

const ShapeCase shape_cases[] = {
    {"1-7 ascending", {1, 2, 3, 4, 5, 6, 7}, 0, "4/0(2/0(1/0,3/0),6/0(5/0,7/0))", 0},
    {"1-4 ascending", {1, 2, 3, 4}, 0, "2/2(1/0,3/2(,4/0))", 0},
    {"rotate right", {3, 2, 1}, 0, "2/0(1/0,3/0)", 0},
    {"rotate left", {1, 2, 3}, 0, "2/0(1/0,3/0)", 0},
    {"rotate right-left", {1, 3, 2}, 0, "2/0(1/0,3/0)", 0},
    {"rotate left-right", {3, 1, 2}, 0, "2/0(1/0,3/0)", 0},
    {"five equal", {5, 5, 5, 5, 5}, 0, "2/2(1/0,4/0(3/0,5/0))", 0, true},
    {"erase root of 1-7", {1, 2, 3, 4, 5, 6, 7}, 4, "5/0(2/0(1/0,3/0),6/2(,7/0))", 5},
    {"erase 2 of 1-7", {1, 2, 3, 4, 5, 6, 7}, 2, "4/0(3/1(1/0,),6/0(5/0,7/0))", 3},
    {"erase 7 of 1-7", {1, 2, 3, 4, 5, 6, 7}, 7, "4/0(2/0(1/0,3/0),6/1(5/0,))", 0},
    {"erase, successor has a right child", {10, 5, 20, 3, 7, 15, 30, 17}, 10,
     "15/0(5/0(3/0,7/0),20/0(17/0,30/0))", 15},
    {"erase, single rotation at the root", {2, 1, 3, 4}, 1, "3/0(2/0,4/0)", 2},
    {"erase, rotation over a balanced right child", {2, 1, 4, 3, 5}, 1, "4/1(2/2(,3/0),5/0)", 2},
    {"erase, rotation over a balanced left child", {4, 5, 2, 3, 1}, 5, "2/2(1/0,4/1(3/0,))", 0},
    {"erase, rebalances twice", {2, 10, 3, 9, 5, 4, 11, 6, 12, 1, 7, 8}, 3,
     "7/0(5/1(2/0(1/0,4/0),6/0),10/0(9/1(8/0,),11/2(,12/0)))", 4},
};

TEST(DictShape, TableOfCases)
{
    for (const ShapeCase &c : shape_cases) {
        SCOPED_TRACE(c.name);
        Records r;
        std::vector<kiv_dict_node *> nodes;
        for (int k : c.keys) {
            nodes.push_back(r.insert(k));
            ASSERT_EQ(kiv::dict_check(r.dict), nullptr);
        }
        if (c.erase != 0) {
            auto at = std::find(c.keys.begin(), c.keys.end(), c.erase) - c.keys.begin();
            kiv_dict_node *next = kiv_dict_erase(r.dict, nodes[at]);
            ASSERT_EQ(kiv::dict_check(r.dict), nullptr);
            EXPECT_EQ(r.destroyed, std::vector<uint32_t>{static_cast<uint32_t>(at)});
            if (c.next == 0)
                EXPECT_EQ(next, nullptr);
            else if (next == nullptr)
                ADD_FAILURE() << "erase returned null";
            else
                EXPECT_EQ(r.key_of(next), c.next);
        }
        EXPECT_EQ(shape(r, r.dict->root, c.by_order), c.shape);
        EXPECT_EQ(r.dict->root->parent, nullptr);
    }
}

TEST(DictShape, FindFirstOfTheRootGoesToALeaf)
{
    Records r;
    r.insert_all({1, 2, 3, 4, 5, 6, 7});
    int64_t before = r.key_compares;
    EXPECT_EQ(kiv_dict_find_first(r.dict, Records::key(4)), r.dict->root);
    EXPECT_EQ(r.key_compares - before, 3);
}

// The checker the randomized run relies on notices each kind of damage.
TEST(DictCheck, NamesTheBrokenInvariant)
{
    Records r;
    r.insert_all({1, 2, 3, 4, 5, 6, 7});
    kiv_dict *d = r.dict;
    kiv_dict_node *two = d->root->left;
    ASSERT_EQ(kiv::dict_check(d), nullptr);

    two->balance = kiv::dict_left_taller;
    EXPECT_NE(kiv::dict_check(d), nullptr) << "wrong balance code";
    two->balance = 7;
    EXPECT_NE(kiv::dict_check(d), nullptr) << "balance code out of range";
    two->balance = kiv::dict_balanced;

    two->left->parent = d->root;
    EXPECT_NE(kiv::dict_check(d), nullptr) << "wrong parent";
    two->left->parent = two;

    d->root->parent = two;
    EXPECT_NE(kiv::dict_check(d), nullptr) << "root with a parent";
    d->root->parent = nullptr;

    --d->count;
    EXPECT_NE(kiv::dict_check(d), nullptr) << "wrong count";
    ++d->count;

    // Move 1 under 3: heights 1 and 3 under 2, codes made to match.
    kiv_dict_node *one = two->left, *three = two->right;
    two->left = nullptr;
    three->left = one;
    one->parent = three;
    three->balance = kiv::dict_left_taller;
    two->balance = kiv::dict_right_taller;
    EXPECT_NE(kiv::dict_check(d), nullptr) << "AVL bound";
    three->left = nullptr;
    three->balance = kiv::dict_balanced;
    two->left = one;
    one->parent = two;
    two->balance = kiv::dict_balanced;
    EXPECT_EQ(kiv::dict_check(d), nullptr);
}

// Records are rec(key * 256 + n): distinct values, so equal keys are told
// apart, and the checker may compare two stored records since there is no
// copy. The compare in use can be swapped after the tree is built.
struct OrderCase {
    enum class Compare { sound, always_before, random } compare = Compare::sound;
    std::minstd_rand random{20240617};

    static int key(const void *record) { return static_cast<int>(kiv_test::rec_value(record) >> 8); }
    static int32_t KIV_CALL compare_cb(void *context, void *a, void *b)
    {
        auto &self = *static_cast<OrderCase *>(context);
        switch (self.compare) {
        case Compare::sound: return key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0;
        case Compare::always_before: return -1;
        case Compare::random: return static_cast<int32_t>(self.random() % 3) - 1;
        }
        return 0;
    }
};

TEST(DictCheck, RecomputesTheOrderWithTheCallersCompare)
{
    OrderCase oc;
    kiv_dict_ops ops{};
    ops.compare = OrderCase::compare_cb;
    kiv_dict *d = kiv_dict_create(&ops, &oc);
    for (std::uintptr_t n = 0; n < 64; ++n)
        ASSERT_NE(kiv_dict_insert(d, kiv_test::rec((n % 8) * 256 + n)), nullptr);
    ASSERT_EQ(kiv::dict_check(d), nullptr);

    const struct {
        OrderCase::Compare compare;
        const char *problem;   // a prefix of the message
    } cases[] = {
        {OrderCase::Compare::always_before, "compare(a, b) and compare(b, a) disagree"},
        {OrderCase::Compare::random, ""},
    };
    for (const auto &c : cases) {
        oc.compare = c.compare;
        const char *problem = kiv::dict_check(d);
        ASSERT_NE(problem, nullptr) << c.problem;
        EXPECT_EQ(std::string(problem).rfind(c.problem, 0), 0u) << problem;
    }
    oc.compare = OrderCase::Compare::sound;

    // Two equal neighbours out of insertion order, as a relinking that
    // swapped their places would leave them: every neighbour still compares
    // <= 0, and only the checked build's insertion stamps show it.
    if (kiv_test::checked_build) {
        auto *first = reinterpret_cast<kiv::dict_stamped_node *>(kiv_dict_first(d));
        auto *second = reinterpret_cast<kiv::dict_stamped_node *>(kiv_dict_next(&first->node));
        ASSERT_EQ(OrderCase::key(first->node.record), OrderCase::key(second->node.record));
        std::swap(first->stamp, second->stamp);
        EXPECT_STREQ(kiv::dict_check(d), "equal records out of insertion order");
        std::swap(first->stamp, second->stamp);
        EXPECT_EQ(kiv::dict_check(d), nullptr);
    }
    kiv_dict_free(d);
}

class DictFault : public ::testing::Test {
protected:
    void TearDown() override { kiv::fault_reset(); }
};

TEST_F(DictFault, CreateReturnsNullWithoutMemory)
{
    kiv_dict_ops ops{};
    kiv::fault_fail_nth(kiv::fault_site::allocation, 1);
    EXPECT_EQ(kiv_dict_create(&ops, nullptr), nullptr);
}

// Without memory for the node, insertion returns null after its descent:
// copy is not called and the tree is as it was.
TEST_F(DictFault, InsertWithoutMemoryChangesNothing)
{
    Records r;
    r.insert_all({4, 2, 6, 1, 3, 5, 7, 8});
    const std::string before = shape(r, r.dict->root, false);
    const int64_t copies = r.copies;
    kiv::fault_fail_nth(kiv::fault_site::allocation, 1);
    EXPECT_EQ(r.insert(9), nullptr);
    EXPECT_EQ(r.copies, copies);
    EXPECT_EQ(kiv_dict_size(r.dict), 8);
    EXPECT_EQ(shape(r, r.dict->root, false), before);
    EXPECT_EQ(kiv::dict_check(r.dict), nullptr);
    kiv::fault_reset();
    ASSERT_NE(r.insert(9), nullptr);
    EXPECT_EQ(r.copies, copies + 1);
    EXPECT_EQ(kiv_dict_size(r.dict), 9);
}

// Searching, walking, erasing and clearing allocate nothing: with every
// allocation failing they still work, and none is even attempted.
TEST_F(DictFault, OnlyInsertionAllocates)
{
    Records r;
    std::vector<kiv_dict_node *> nodes = r.insert_all({5, 3, 8, 1, 4, 7, 9, 2, 6});
    const int64_t passes = kiv::fault_passes(kiv::fault_site::allocation);
    kiv::fault_fail_nth(kiv::fault_site::allocation, 1, true);
    EXPECT_NE(kiv_dict_lower_bound(r.dict, Records::key(4)), nullptr);
    EXPECT_EQ(r.ids().size(), 9u);
    kiv_dict_erase(r.dict, nodes[0]);
    kiv_dict_erase(r.dict, nodes[3]);
    EXPECT_EQ(kiv::dict_check(r.dict), nullptr);
    kiv_dict_clear(r.dict);
    EXPECT_EQ(r.destroyed.size(), 9u);
    EXPECT_EQ(kiv::fault_passes(kiv::fault_site::allocation), passes);
}

// ---------------------------------------------------------------------------
// The randomized differential run.
//
// std::multiset inserts an element after its equals, just as the dictionary
// does, so the model's order is the order the dictionary must have, equal
// records included. Each model entry remembers the node insertion returned:
// after every step the dictionary's in-order walk must visit exactly those
// nodes, each still holding its own record, which checks the order, the
// insertion order of equals and the stability of every handle at once.

struct Entry {
    int key;
    uint32_t id;
    kiv_dict_node *node;
};
struct ByKey {
    bool operator()(const Entry &a, const Entry &b) const { return a.key < b.key; }
};
using Model = std::multiset<Entry, ByKey>;

int height(const kiv_dict_node *n)
{
    return n == nullptr ? 0 : 1 + std::max(height(n->left), height(n->right));
}

class DictRandom : public ::testing::Test {
protected:
    kiv_dict_node *node_or_null(Model::const_iterator it) const
    {
        return it == model.end() ? nullptr : it->node;
    }

    // Every invariant, against the model.
    void check()
    {
        ASSERT_EQ(kiv::dict_check(r.dict), nullptr);
        ASSERT_EQ(kiv_dict_size(r.dict), static_cast<int32_t>(model.size()));
        ASSERT_EQ(kiv_dict_empty(r.dict), model.empty() ? 1 : 0);
        kiv_dict_node *n = kiv_dict_first(r.dict);
        for (const Entry &e : model) {
            ASSERT_EQ(n, e.node) << "order differs from the model";
            ASSERT_EQ(kiv_dict_record(n), r.stored(e.id)) << "a node changed its record";
            n = kiv_dict_next(n);
        }
        ASSERT_EQ(n, nullptr);
        // The AVL bound: height < 1.4405 log2(n + 2) - 0.3277.
        int h = height(r.dict->root);
        ASSERT_LT(h, 1.4405 * std::log2(static_cast<double>(model.size()) + 2) - 0.3277 + 1e-9);
        tree_height = h;
    }

    void insert(int key)
    {
        uint32_t id = r.add(key);
        int64_t compares = r.compares, copies = r.copies;
        kiv_dict_node *node = kiv_dict_insert(r.dict, Records::passed(id));
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(r.copies, copies + 1);
        if (!kiv_test::checked_build) {   // whose insertion compares the new record again
            ASSERT_EQ(r.compares_at_copy, r.compares);
            ASSERT_LE(r.compares - compares, tree_height);
            ASSERT_EQ(r.compares - compares == 0, model.empty());
        }
        live.push_back(model.insert(Entry{key, id, node}));
    }

    void erase(std::size_t at)
    {
        Model::iterator it = live[at];
        kiv_dict_node *expected = node_or_null(std::next(it));
        std::size_t destroyed = r.destroyed.size();
        ASSERT_EQ(kiv_dict_erase(r.dict, it->node), expected);
        ASSERT_EQ(r.destroyed.size(), destroyed + 1);
        ASSERT_EQ(r.destroyed.back(), it->id);
        model.erase(it);
        live[at] = live.back();
        live.pop_back();
    }

    void search(int key)
    {
        Entry probe{key, 0, nullptr};
        auto lo = model.lower_bound(probe), hi = model.upper_bound(probe);
        kiv_dict_node *first = lo == hi ? nullptr : lo->node;
        kiv_dict_node *last = lo == hi ? nullptr : std::prev(hi)->node;
        int64_t calls = r.key_compares;
        ASSERT_EQ(kiv_dict_find_first(r.dict, Records::key(key)), first);
        ASSERT_EQ(kiv_dict_find_last(r.dict, Records::key(key)), last);
        ASSERT_EQ(kiv_dict_lower_bound(r.dict, Records::key(key)), node_or_null(lo));
        ASSERT_EQ(kiv_dict_upper_bound(r.dict, Records::key(key)), node_or_null(hi));
        calls = r.key_compares - calls;
        ASSERT_LE(calls, 4 * tree_height);
        ASSERT_EQ(calls == 0, model.empty());
    }

    void walk_backwards()
    {
        kiv_dict_node *n = kiv_dict_last(r.dict);
        for (auto it = model.rbegin(); it != model.rend(); ++it) {
            ASSERT_EQ(n, it->node);
            n = kiv_dict_prev(n);
        }
        ASSERT_EQ(n, nullptr);
    }

    // Grows the tree towards `target` records and shrinks it back, with keys
    // from 1 to key_range (searches also for 0 and key_range + 1), checking
    // everything after every step.
    void phase(std::mt19937 &rng, std::size_t target, int key_range, int64_t &steps)
    {
        for (bool growing : {true, false}) {
            while (growing ? model.size() < target : !model.empty()) {
                uint32_t roll = rng() % 100;
                // Bias the mix towards the phase's direction, but keep both.
                uint32_t inserts = growing ? 50 : 20, erases = growing ? 20 : 45;
                if (roll < inserts || model.empty())
                    insert(1 + static_cast<int>(rng() % key_range));
                else if (roll < inserts + erases)
                    erase(rng() % live.size());
                else if (roll < 97)
                    search(static_cast<int>(rng() % (key_range + 2)));
                else
                    walk_backwards();
                if (HasFatalFailure())
                    return;
                check();
                if (HasFatalFailure())
                    return;
                ++steps;
            }
        }
    }

    Records r;
    Model model;
    std::vector<Model::iterator> live;
    int tree_height = 0;
};

constexpr int64_t random_steps = kiv_test::run_length<int64_t>(2000000, 500000);

TEST_F(DictRandom, AgainstTheModel)
{
    const uint32_t seed = 20240611;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const int key_ranges[] = {1, 3, 16, 200, 1 << 20};
    int64_t steps = 0;
    int round = 0;
    while (steps < random_steps) {
        // Mostly small trees, where every rebalancing case is met often;
        // now and then a large one.
        std::size_t target = round % 100 == 99 ? 2000 : 1 + rng() % 150;
        int key_range = key_ranges[rng() % std::size(key_ranges)];
        phase(rng, target, key_range, steps);
        if (HasFatalFailure())
            return;
        ++round;
    }
    EXPECT_EQ(r.destroyed.size(), r.keys.size()) << "every record destroyed exactly once";
}

} // namespace
