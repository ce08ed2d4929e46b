// The C++ containers through the shared library: the standard's concepts,
// the standard algorithms, randomized runs against the standard containers,
// iterator validity and the ownership policies. Built twice, as C++17 and as
// C++20.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "cpp_support.h"
#include "kiv.hpp"

namespace {

using kiv_cpp_test::counted;

// ---- Shapes -------------------------------------------------------------------

using int_array = kiv::array<int>;
using ptr_set = kiv::ordered_multiset<const int *>;
using int_hash = kiv::hash_set<std::intptr_t>;
using int_queue = kiv::priority_queue<int>;

// Tests for derivation, not equality, because the standard tags inherit from each other: an
// iterator that offers more than the asked category still passes.
template <class It, class Tag>
constexpr bool has_category = std::is_base_of_v<Tag, typename std::iterator_traits<It>::iterator_category>;

static_assert(has_category<int_array::iterator, std::random_access_iterator_tag>);
static_assert(has_category<ptr_set::iterator, std::bidirectional_iterator_tag>);
static_assert(has_category<int_hash::iterator, std::forward_iterator_tag>);
// Containers can be moved but not copied, and the move must promise not to throw. An accidental
// copy is then a compile error instead of two containers holding the same records.
static_assert(!std::is_copy_constructible_v<int_array> && std::is_nothrow_move_constructible_v<int_array>);
static_assert(!std::is_copy_constructible_v<ptr_set> && std::is_nothrow_move_constructible_v<ptr_set>);
static_assert(!std::is_copy_constructible_v<int_hash> && std::is_nothrow_move_constructible_v<int_hash>);
static_assert(!std::is_copy_constructible_v<int_queue> && std::is_nothrow_move_constructible_v<int_queue>);

#if defined(KIV_HPP_CONCEPTS)
// The concepts check more than the category tag: the operators themselves must exist with the
// right result types, such as n + it for random access. They are compiled where the header defines
// its concepts macro.
static_assert(std::random_access_iterator<int_array::iterator>);
static_assert(std::ranges::random_access_range<int_array> && std::ranges::sized_range<int_array>);
static_assert(std::bidirectional_iterator<ptr_set::iterator>);
static_assert(std::ranges::bidirectional_range<ptr_set>);
static_assert(std::forward_iterator<int_hash::iterator>);
static_assert(std::ranges::forward_range<int_hash>);
#endif

// ---- Array ------------------------------------------------------------------

TEST(CppArray, FollowsADequeThroughRandomOperations)
{
    // The fixed seed gives the same sequence of operations on each run, so the step number in a
    // failure message can be reached again.
    std::mt19937 rng(1717);
    int_array a;
    std::deque<int> model;
    for (int step = 0; step < 20000; ++step) {
        // The remainder is 0 to 2000, so the values run from -1000 to 1000.
        const int value = static_cast<int>(rng() % 2001) - 1000; // negative too
        // Three of the seven cases add a record, three remove one and the default overwrites one.
        // Growth and shrinkage balance, so the array keeps coming back to few or no records, where
        // the ends meet.
        switch (rng() % 7) {
        case 0:
            a.push_back(value);
            model.push_back(value);
            break;
        case 1:
            a.push_front(value);
            model.push_front(value);
            break;
        case 2: {
            const auto got = a.pop_back();
            // An empty array must answer with an empty optional. The model is asked before it is
            // changed, because both sides have to be judged in the same state.
            ASSERT_EQ(got.has_value(), !model.empty()) << "step " << step;
            if (got) {
                // The deque's pop_back returns nothing, so its last value is read before it is
                // removed.
                ASSERT_EQ(*got, model.back());
                model.pop_back();
            }
            break;
        }
        case 3: {
            const auto got = a.pop_front();
            ASSERT_EQ(got.has_value(), !model.empty()) << "step " << step;
            if (got) {
                ASSERT_EQ(*got, model.front());
                model.pop_front();
            }
            break;
        }
        case 4: {
            // The index runs from 0 to size inclusive: size means insertion at end(), and the + 1
            // also keeps the divisor from being zero when the array is empty.
            const std::size_t i = rng() % (model.size() + 1);
            const auto it = a.insert(a.begin() + static_cast<std::ptrdiff_t>(i), value);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(i), value);
            ASSERT_EQ(*it, value);
            break;
        }
        case 5:
            // The guard is needed because the remainder by a size of zero is undefined, and there
            // is nothing to erase.
            if (!model.empty()) {
                const std::size_t i = rng() % model.size();
                const auto next = a.erase(a.begin() + static_cast<std::ptrdiff_t>(i));
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
                // The returned iterator points at the record that followed the erased one, which
                // has moved down to index i. When the last record goes, i equals the new size and
                // the iterator is end().
                ASSERT_EQ(next - a.begin(), static_cast<std::ptrdiff_t>(i));
            }
            break;
        default:
            if (!model.empty()) {
                const std::size_t i = rng() % model.size();
                a.set(i, value);
                model[i] = value;
            }
            break;
        }
        // Compared after each step, so a difference is reported where it arises and not thousands
        // of operations later.
        ASSERT_EQ(a.size(), model.size()) << "step " << step;
    }
    // The four-iterator form of std::equal also fails on different lengths, so a walk that stops
    // short or runs on is caught. The next line repeats the walk through the reverse iterators.
    ASSERT_TRUE(std::equal(a.begin(), a.end(), model.begin(), model.end()));
    ASSERT_TRUE(std::equal(a.rbegin(), a.rend(), model.rbegin(), model.rend()));
}

TEST(CppArray, WorksWithTheStandardAlgorithms)
{
    int_array a{5, 3, 8, 1, 9, 2};
    EXPECT_EQ(std::accumulate(a.begin(), a.end(), 0), 28);
    // The search follows array order, so it stops at 8, the first value above 6, and does not
    // reach 9.
    EXPECT_EQ(*std::find_if(a.begin(), a.end(), [](int v) { return v > 6; }), 8);
    EXPECT_EQ(std::distance(a.begin(), a.end()), 6);
    EXPECT_EQ(std::count_if(a.begin(), a.end(), [](int v) { return v % 2 != 0; }), 4);
    int sum = 0;
    for (int v : a)
        sum += v;
    EXPECT_EQ(sum, 28);
    // Sorting works on a copy, so the array still reads 5, 3, 8, 1, 9, 2 for the index checks
    // below: it[4] is 9 and 2 + it points at 8.
    std::vector<int> sorted(a.begin(), a.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), 9));
    auto it = a.begin();
    EXPECT_EQ(it[4], 9);
    EXPECT_EQ(*(2 + it), 8);
    EXPECT_TRUE(a.begin() < a.end() && a.end() - a.begin() == 6);
#if defined(KIV_HPP_CONCEPTS)
    EXPECT_EQ(*std::ranges::max_element(a), 9);
    EXPECT_EQ(std::ranges::distance(a), 6);
    // The view filters lazily over the array's own iterators; 5, 3, 1 and 9 are the four odd
    // values.
    auto odd = a | std::views::filter([](int v) { return v % 2 != 0; });
    EXPECT_EQ(std::ranges::distance(odd), 4);
#endif
}

TEST(CppArray, EndsAndIndicesFollowTheStandardHabits)
{
    int_array a;
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(a.pop_back().has_value());
    EXPECT_FALSE(a.pop_front().has_value());
    a.push_back(0); // a null record is a record
    a.push_back(7);
    EXPECT_EQ(a.front(), 0);
    EXPECT_EQ(a.back(), 7);
    EXPECT_EQ(a.at(1), 7);
    // Index 2 equals the size, the first one out of range. The cast discards the result, which the
    // test does not need.
    EXPECT_THROW((void)a.at(2), std::out_of_range);
    // The optional must hold a value here: a stored 0 has to stay distinct from the empty optional
    // that an empty array returns.
    EXPECT_EQ(a.pop_front(), std::optional<int>(0));
    a.clear();
    EXPECT_TRUE(a.empty());

    // The source was just cleared, so this moves an empty array, and the new owner must still be
    // able to grow. The assignment below then moves a filled one into an array that already
    // exists.
    int_array moved = std::move(a);
    moved.push_back(4);
    EXPECT_EQ(moved.size(), 1u);
    int_array other;
    other = std::move(moved);
    EXPECT_EQ(other[0], 4);
}

// 200 does not fit a signed 8-bit integer; if the value were widened with its sign on the way
// through the array, it would come back as -56.
enum class colour : std::uint8_t { red = 1, green = 200 };

TEST(CppArray, KeepsIntegerAndEnumRecordsExactly)
{
    using limits = std::numeric_limits<std::intptr_t>;
    // These values use the full width of a pointer-sized integer, including the sign bit, so any
    // truncation on the way in or out changes at least one of them.
    kiv::array<std::intptr_t> wide{-1, limits::max(), limits::min()};
    EXPECT_EQ(wide[0], -1);
    EXPECT_EQ(wide[1], limits::max());
    EXPECT_EQ(wide[2], limits::min());
    kiv::array<std::uintptr_t> unsigned_wide{std::numeric_limits<std::uintptr_t>::max()};
    EXPECT_EQ(unsigned_wide[0], std::numeric_limits<std::uintptr_t>::max());
    // The lowest 16-bit value checks that the sign survives being stored in a wider slot and
    // narrowed again.
    kiv::array<std::int16_t> small{-32768, 32767};
    EXPECT_EQ(small[0], -32768);
    kiv::array<colour> colours{colour::green, colour::red};
    EXPECT_EQ(colours[0], colour::green);
}

// ---- Ordered multiset and multimap ----------------------------------------------

TEST(CppOrdered, FollowsAMultimapThroughRandomOperations)
{
    // Records are pointers to (key, serial) pairs: equal keys must stay in
    // insertion order, which the serial shows.
    struct entry {
        int key;
        int serial;
    };
    // Extracts the key from a record, so that lookups can take a plain int while the container
    // stores entry pointers.
    struct key_of {
        int operator()(const entry *e) const noexcept { return e->key; }
    };
    std::mt19937 rng(4242);
    // The index holds pointers into this deque. push_back on a deque leaves references to existing
    // elements valid, where a vector would move them when it grows. Entries erased from the index
    // stay here until the test ends.
    std::deque<entry> entries;
    kiv::ordered_multimap<int, const entry *, key_of> index;
    std::multimap<int, int> model; // key -> serial, equal keys in insertion order
    for (int step = 0; step < 6000; ++step) {
        const int key = static_cast<int>(rng() % 300);
        // Two of three steps insert, and with 300 keys for 6000 steps the runs of equal keys grow
        // long enough to show their order.
        if (rng() % 3 != 0) {
            entries.push_back({key, step});
            const auto it = index.insert(&entries.back());
            ASSERT_EQ((*it)->serial, step);
            model.emplace(key, step);
        } else if (auto range = index.equal_range(key); range.first != range.second) {
            // Erase the first of the run, through an iterator.
            const auto next = index.erase(range.first);
            const auto m = model.find(key);
            // Serials are unique, so equal serials mean that m is the model's last element.
            // Exactly then the index's erase must have returned end(). This has to be checked
            // before the model drops m, as the index has already dropped its record.
            ASSERT_EQ(m->second == model.rbegin()->second, next == index.end());
            model.erase(m);
        }
        ASSERT_EQ(index.size(), model.size()) << "step " << step;
    }
    std::vector<std::pair<int, int>> got;
    for (const entry *e : index)
        got.emplace_back(e->key, e->serial);
    // Comparing pairs checks the serials too, so equal keys in the wrong order fail even though
    // the keys alone would match.
    ASSERT_EQ(got, (std::vector<std::pair<int, int>>(model.begin(), model.end())));
    // Keys lie in 0 to 299, so -1 falls before the first record and 300 and 301 after the last.
    // The bounds are thus checked at both outer sides as well as at keys in between.
    for (int key = -1; key <= 301; ++key) {
        ASSERT_EQ(index.count(key), model.count(key)) << key;
        const auto lb = index.lower_bound(key);
        const auto mlb = model.lower_bound(key);
        ASSERT_EQ(lb == index.end(), mlb == model.end());
        // Only a bound that is not end() may be dereferenced; the line above has shown that both
        // sides agree on that.
        if (mlb != model.end()) {
            ASSERT_EQ((*lb)->serial, mlb->second);
        }
        const auto ub = index.upper_bound(key);
        const auto mub = model.upper_bound(key);
        ASSERT_EQ(ub == index.end(), mub == model.end());
        if (mub != model.end()) {
            ASSERT_EQ((*ub)->serial, mub->second);
        }
        ASSERT_EQ(index.contains(key), model.count(key) != 0);
    }
}

TEST(CppOrdered, IteratorsStayValidAcrossOtherInsertionsAndErasures)
{
    // Each element equals its index, so the order of the addresses, by which the set sorts, is
    // also the order of the values. The vector must not grow later, or the stored pointers would
    // dangle.
    std::vector<int> keys(2000);
    std::iota(keys.begin(), keys.end(), 0);
    ptr_set set;
    // The loop below inserts &keys[1000] a second time, and this equal record lands behind kept.
    // The successor of kept is therefore 1000 again, which is why the later check asks for at
    // least 1000 and not for more.
    const auto kept = set.insert(&keys[1000]);
    std::vector<ptr_set::iterator> others;
    for (int i = 0; i < 2000; i += 2)
        others.push_back(set.insert(&keys[static_cast<std::size_t>(i)])); // rotations all around kept
    // Erases each third of the other records. The second record for keys[1000] is others[500], and
    // 500 is not a multiple of 3, so it survives; so does its neighbour 998 at others[499].
    for (std::size_t i = 0; i < others.size(); i += 3)
        if (others[i] != kept && *others[i] != &keys[1000])
            set.erase(others[i]);
    EXPECT_EQ(*kept, &keys[1000]);
    // Its neighbours are what the order says they are.
    auto next = kept;
    ++next;
    auto prev = kept;
    --prev;
    EXPECT_LT(**prev, 1000);
    EXPECT_GE(**next, 1000);
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end(), std::less<const int *>()));
    // --end() is the last record; reverse iteration mirrors forward.
    auto last = set.end();
    --last;
    EXPECT_EQ(*last, *set.rbegin());
    std::vector<const int *> forward(set.begin(), set.end());
    std::vector<const int *> backward(set.rbegin(), set.rend());
    // Turned round, the reverse walk must equal the forward one record for record.
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
#if defined(KIV_HPP_CONCEPTS)
    EXPECT_EQ(std::ranges::distance(set), static_cast<std::ptrdiff_t>(set.size()));
#endif
}

TEST(CppOrdered, TakesStatefulAndThreeWayComparators)
{
    // Descending order, counting its calls through state of its own: the
    // container keeps this very object (in its context), moves included.
    struct counting_greater {
        // The counter lives outside the comparator, so copies and moves of it share one count, and
        // the const call operator can still raise it.
        int *calls;
        bool operator()(int a, int b) const
        {
            ++*calls;
            return a > b;
        }
    };
    int calls = 0;
    kiv::ordered_multiset<int, counting_greater> down(counting_greater{&calls});
    for (int v : {3, 9, 1, 9, 4})
        down.insert(v);
    // The comparator has to travel with the records: the insertion of 5 after the move still needs
    // it, and it lands between 9 and 4.
    auto moved = std::move(down);
    moved.insert(5);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(std::vector<int>(moved.begin(), moved.end()), (std::vector<int>{9, 9, 5, 4, 3, 1}));
    EXPECT_EQ(moved.count(9), 2u);
    // Erasing by key removes the whole run and returns its length, so both nines go and 5 becomes
    // the first.
    EXPECT_EQ(moved.erase(9), 2u);
    EXPECT_EQ(*moved.begin(), 5);

    // A three-way comparator (a lambda returning an int) on strings.
    auto by_length = [](const char *a, const char *b) {
        const auto x = std::strlen(a), y = std::strlen(b);
        // Yields 1, 0 or -1: for "ccc" and "a" it is 1 - 0 = 1. Subtracting the lengths would wrap
        // instead of going negative, because they are unsigned.
        return static_cast<int>(x > y) - static_cast<int>(x < y);
    };
    // The lambda is passed in because a closure type cannot be default-constructed in C++17.
    kiv::ordered_multiset<const char *, decltype(by_length)> words(by_length);
    // By length the order becomes a, bb, dd, ccc. The two words of length 2 count as equal and
    // keep their insertion order, so a probe of that length finds a run of two.
    for (const char *w : {"ccc", "a", "bb", "dd"})
        words.insert(w);
    EXPECT_EQ(std::string(*words.find("xx")), "bb"); // the first of its run
    EXPECT_EQ(std::string(*words.find_last("xx")), "dd");
    EXPECT_EQ(words.find("xxxx"), words.end());
}

// ---- Hash set -----------------------------------------------------------------

TEST(CppHashSet, FollowsAnUnorderedSetThroughRandomOperations)
{
    std::mt19937 rng(99);
    int_hash set;
    std::unordered_set<std::intptr_t> model;
    for (int step = 0; step < 20000; ++step) {
        const std::intptr_t v = static_cast<std::intptr_t>(rng() % 3000) + 1; // never 0
        // Values lie in 1 to 3000 and are drawn far more often than that, so many insertions meet
        // a value already present and must return false, and many erasures find nothing and must
        // return 0.
        if (rng() % 3 != 0) {
            ASSERT_EQ(set.insert(v), model.insert(v).second) << "step " << step;
        } else {
            ASSERT_EQ(set.erase(v), model.erase(v));
        }
        ASSERT_EQ(set.size(), model.size());
    }
    // Two hash sets may list the same values in different orders, so the walk is gathered into a
    // standard set, whose equality ignores order.
    std::unordered_set<std::intptr_t> walked(set.begin(), set.end());
    EXPECT_EQ(walked, model);
    // Covers the whole range of values, so absent ones are checked as well as present ones.
    for (std::intptr_t v = 1; v <= 3000; ++v)
        ASSERT_EQ(set.contains(v), model.count(v) != 0);
    // Erasing through iterators while walking: every other record.
    std::size_t left = set.size();
    // erase returns the next record, and the loop then steps over that one. Of five records it
    // erases the first, third and fifth. The test before ++it is needed because erasing the last
    // record yields end(), which must not be advanced.
    for (auto it = set.begin(); it != set.end();) {
        it = set.erase(it);
        --left;
        if (it != set.end())
            ++it;
    }
    EXPECT_EQ(set.size(), left);
    // Counting by a walk as well as by size() shows that no erased record is still reachable and
    // none was lost.
    EXPECT_EQ(std::distance(set.begin(), set.end()), static_cast<std::ptrdiff_t>(left));
}

TEST(CppHashSet, HashesStringsWithTheLibraryHashes)
{
    // hello and again have the same text at different addresses, so a pointer comparison tells
    // which one the set holds. The set keeps these pointers, so the strings must outlive it.
    const std::string hello = "hello", again = "hello", other = "world";
    kiv::hash_set<const char *, kiv::fnv_hash, kiv::string_equal> set;
    EXPECT_TRUE(set.insert(hello.c_str()));
    EXPECT_TRUE(set.insert(other.c_str()));
    EXPECT_FALSE(set.insert(again.c_str())); // equal: replaces the stored one
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(*set.find("hello"), again.c_str());
    EXPECT_EQ(set.find("nobody"), set.end());
    // The functor must hash the five characters without the terminating zero, as the C function
    // does with an explicit length.
    EXPECT_EQ(kiv::fnv_hash()("hello"), kiv_hash_fnv("hello", 5));
    EXPECT_EQ(kiv::jenkins_hash()(std::string_view("")), 0x9E3779B9u);
    EXPECT_EQ(kiv::wang_hash()(other), kiv_hash_wang(other.data(), 5));
    const auto found = std::find_if(set.begin(), set.end(), [](const char *s) { return s[0] == 'w'; });
    EXPECT_EQ(*found, other.c_str());
}

// ---- Priority queue -------------------------------------------------------------

TEST(CppPriorityQueue, FollowsTheStandardPriorityQueue)
{
    std::mt19937 rng(5);
    int_queue q;
    std::priority_queue<int> model;
    for (int step = 0; step < 20000; ++step) {
        // With 500 values over 20000 steps duplicates are common. Equal ints cannot be told apart,
        // so the order among ties needs no check.
        const int v = static_cast<int>(rng() % 500);
        switch (rng() % 3) {
        case 0:
        case 1:
            q.push(v);
            model.push(v);
            break;
        default:
            if (!model.empty()) {
                ASSERT_EQ(q.top(), model.top());
                if (rng() % 2 == 0) {
                    q.pop();
                    model.pop();
                } else {
                    // replace_top hands back the old top and stores v in one call; the model needs
                    // a pop and a push for it. Its top is compared first, while it still holds the
                    // value being replaced.
                    ASSERT_EQ(q.replace_top(v), model.top());
                    model.pop();
                    model.push(v);
                }
            }
        }
        ASSERT_EQ(q.size(), model.size());
    }
    // Draining compares the complete order, not just the tops that the random steps happened to
    // see.
    while (!model.empty()) {
        ASSERT_EQ(q.extract_top(), std::optional<int>(model.top()));
        model.pop();
    }
    EXPECT_FALSE(q.extract_top().has_value());
    EXPECT_EQ(q.replace_top(12), 12); // empty: handed back, not stored
    EXPECT_TRUE(q.empty());
}

TEST(CppPriorityQueue, TakesAThreeWayComparator)
{
    // For 1 and 4 this gives 1 - 0 = 1, so 1 counts as the greater and comes out on top.
    auto reversed = [](int a, int b) { return (a < b) - (a > b); }; // greater is less
    kiv::priority_queue<int, decltype(reversed)> q(reversed);
    for (int v : {4, 1, 3})
        q.push(v);
    EXPECT_EQ(q.top(), 1); // what the comparator orders last
    q.pop();
    EXPECT_EQ(q.top(), 3);
}

// ---- Ownership policies ------------------------------------------------------------

// Each container, owning its records: every record it discards is deleted
// once, the ones handed back are not, and ASan's leak check sees the rest.
TEST(CppOwnership, OwnedRecordsAreDeletedOnceEach)
{
    // The counters are static and shared by the tests, so each part starts them from zero.
    counted::reset();
    {
        // The inner scope ends the container's life before the final counts are read.
        kiv::array<counted *, kiv::owned> a;
        for (int i = 0; i < 40; ++i)
            a.push_back(new counted(i));
        // Deletes the first record; the set() below deletes the second by replacing it, which
        // makes the 2 that is expected.
        a.erase(a.begin() + 3);
        a.set(0, new counted(100));
        a.set(1, a[1]); // the same record again: kept
        EXPECT_EQ(counted::destroyed(), 2);
        std::unique_ptr<counted> popped(*a.pop_back()); // the caller's now
        EXPECT_EQ(popped->value, 39);
        a.clear();
        // After one erasure and one pop 38 of the 40 places are left, and clearing deletes those:
        // 2 + 38 = 40. The popped record and the last one pushed follow at the end of the scope,
        // making 42.
        EXPECT_EQ(counted::destroyed(), 40);
        a.push_back(new counted(7));
    }
    EXPECT_EQ(counted::destroyed(), 42);
    EXPECT_EQ(counted::alive(), 0);

    counted::reset();
    {
        kiv::ordered_multiset<counted *, kiv_cpp_test::by_value, kiv::owned> s;
        // Three records for each value from 0 to 9. Erasing the first 0 therefore returns an
        // iterator to another 0.
        for (int i = 0; i < 30; ++i)
            s.insert(new counted(i % 10));
        EXPECT_EQ((*s.erase(s.begin()))->value, 0);
        // The probe lives on the stack and serves only as a search key, so the set must not delete
        // it. Its three matches and the record erased above make 4.
        counted probe(3);
        EXPECT_EQ(s.erase(&probe), 3u);
        EXPECT_EQ(counted::destroyed(), 4);
    }
    EXPECT_EQ(counted::alive(), 0);

    counted::reset();
    {
        kiv::hash_set<counted *, kiv_cpp_test::value_hash, kiv_cpp_test::same_value, kiv::owned> h;
        for (int i = 0; i < 30; ++i)
            h.insert(new counted(i % 10)); // each replacement deletes the one replaced
        EXPECT_EQ(counted::destroyed(), 20);
        counted probe(4);
        EXPECT_EQ(h.erase(&probe), 1u);
        EXPECT_EQ(h.size(), 9u);
    }
    EXPECT_EQ(counted::alive(), 0);

    counted::reset();
    {
        kiv::priority_queue<counted *, kiv_cpp_test::by_value, kiv::owned> q;
        for (int i = 0; i < 30; ++i)
            q.push(new counted(i));
        q.pop(); // deleted
        // Values come out from the highest: 29 was deleted by pop, 28 is handed out here and 27 by
        // replace_top. The last two now belong to the unique_ptrs, so only one deletion is
        // counted.
        std::unique_ptr<counted> top(*q.extract_top());
        std::unique_ptr<counted> old(q.replace_top(new counted(-1)));
        EXPECT_EQ(top->value, 28);
        EXPECT_EQ(old->value, 27);
        EXPECT_EQ(counted::destroyed(), 1);
    }
    EXPECT_EQ(counted::alive(), 0);
}

TEST(CppOwnership, CopiedRecordsAreTheContainersCopies)
{
    counted::reset();
    std::vector<std::unique_ptr<counted>> mine;
    for (int i = 0; i < 20; ++i)
        mine.push_back(std::make_unique<counted>(i));
    {
        kiv::array<const counted *, kiv::copied> a;
        kiv::ordered_multiset<const counted *, kiv_cpp_test::by_value, kiv::copied> s;
        kiv::hash_set<const counted *, kiv_cpp_test::value_hash, kiv_cpp_test::same_value, kiv::copied> h;
        kiv::priority_queue<const counted *, kiv_cpp_test::by_value, kiv::copied> q;
        for (const auto &c : mine) {
            a.push_back(c.get());
            s.insert(c.get());
            h.insert(c.get());
            q.push(c.get());
        }
        // The 20 originals and 20 copies in each of four containers make 100.
        EXPECT_EQ(counted::alive(), 100);
        // A different address with the same value shows that the array holds a copy and not the
        // caller's record.
        EXPECT_NE(a[5], mine[5].get());
        EXPECT_EQ(a[5]->value, 5);
        EXPECT_EQ((*s.begin())->value, 0);
        EXPECT_EQ(q.top()->value, 19);
        // One copy is made and the equal one deleted, so the total stays at 100.
        h.insert(mine[3].get()); // replaces its own copy with a new one
        EXPECT_EQ(counted::alive(), 100);
        a.erase(a.begin());
        EXPECT_EQ(counted::alive(), 99);
    }
    EXPECT_EQ(counted::alive(), 20); // only mine are left
}

} // namespace
