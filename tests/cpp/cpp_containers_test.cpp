// The C++ containers through the shared library: the standard's concepts,
// the standard algorithms, randomized runs against the standard containers,
// iterator validity and the ownership policies. Built twice, as C++17 and as
// C++20.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <cstring>
#include <deque>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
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

// The C functions are noexcept to C++ callers with exceptions: a wrapper
// needs no landing pad around them.
static_assert(noexcept(kiv_array_size(nullptr)) && noexcept(kiv_table_insert(nullptr, nullptr)) &&
              noexcept(kiv_thread_self()));

// A captureless lambda needs no box for its context, also under C++17,
// where it has no default constructor.
inline constexpr auto by_abs = [](int a, int b) { return (a < 0 ? -a : a) < (b < 0 ? -b : b); };
// The variable is constexpr, so decltype yields a const closure type; std::remove_const_t strips
// that, and the ordered multiset below names its comparator type in the same way.
static_assert(kiv::detail::is_stateless<std::remove_const_t<decltype(by_abs)>>::value);

TEST(CppOrdered, TakesACaptureLessLambda)
{
    // The comparator has to be passed as an object: a C++17 closure type cannot be
    // default-constructed, so naming the type alone would not be enough there.
    kiv::ordered_multiset<int, std::remove_const_t<decltype(by_abs)>> set(by_abs);
    for (int v : {-3, 1, -2, 4})
        set.insert(v);
    EXPECT_EQ(std::vector<int>(set.begin(), set.end()), (std::vector<int>{1, -2, -3, 4}));
    // The number 2 itself was not inserted. The search finds -2, because under by_abs neither of
    // the two orders before the other, and that is all the container means by equal.
    EXPECT_TRUE(set.contains(2));
}

// Records are handed out by value: the legacy category is input (reference
// is no T &), the concept the real one.
static_assert(std::is_same_v<std::iterator_traits<int_array::iterator>::iterator_category, std::input_iterator_tag>);
static_assert(std::is_same_v<std::iterator_traits<ptr_set::iterator>::iterator_category, std::input_iterator_tag>);
static_assert(std::is_same_v<std::iterator_traits<int_hash::iterator>::iterator_category, std::input_iterator_tag>);
// C++20 looks at iterator_concept before iterator_category, so the ranges algorithms see the
// stronger tag while code written for the older traits sees plain input iterators.
static_assert(std::is_same_v<int_array::iterator::iterator_concept, std::random_access_iterator_tag>);
static_assert(std::is_same_v<ptr_set::iterator::iterator_concept, std::bidirectional_iterator_tag>);
static_assert(std::is_same_v<int_hash::iterator::iterator_concept, std::forward_iterator_tag>);
// The four containers are move-only, and their move constructors promise not to throw. The second
// half matters to code that moves containers around and has no way to undo a half-finished move.
static_assert(!std::is_copy_constructible_v<int_array> && std::is_nothrow_move_constructible_v<int_array>);
static_assert(!std::is_copy_constructible_v<ptr_set> && std::is_nothrow_move_constructible_v<ptr_set>);
static_assert(!std::is_copy_constructible_v<int_hash> && std::is_nothrow_move_constructible_v<int_hash>);
static_assert(!std::is_copy_constructible_v<int_queue> && std::is_nothrow_move_constructible_v<int_queue>);

#if defined(KIV_HPP_CONCEPTS)
// The tags above are only declarations. These concepts make the compiler check the operations
// behind them, such as the default construction, the post-increment and, for the array, the
// arithmetic and indexing that each category requires.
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
    // The seed is fixed and std::mt19937 is fully specified by the standard, so a run repeats
    // exactly and the step number in a failure message is enough to find the operation again.
    std::mt19937 rng(1717);
    int_array a;
    std::deque<int> model;
    for (int step = 0; step < 20000; ++step) {
        // The remainder lies in 0 to 2000, so the values run from -1000 to 1000 and include both
        // zero and negative records.
        const int value = static_cast<int>(rng() % 2001) - 1000; // negative too
        // Three of the seven cases add a record and three remove one, so the size wanders up and
        // down instead of growing steadily. The default case is the value 6 alone.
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
            // This assertion also guards the lines after it. A fatal failure leaves the test here,
            // so once it has passed, a value in got means that the deque is not empty and back()
            // may be called on it.
            ASSERT_EQ(got.has_value(), !model.empty()) << "step " << step;
            if (got) {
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
            // The extra 1 makes the end a possible insertion point. With an empty deque the
            // expression is rng() % 1, so i is 0 and the insertion goes to begin(), which is also
            // end().
            const std::size_t i = rng() % (model.size() + 1);
            const auto it = a.insert(a.begin() + static_cast<std::ptrdiff_t>(i), value);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(i), value);
            ASSERT_EQ(*it, value);
            break;
        }
        case 5:
            // The check is needed before the remainder is taken: with no records, rng() % 0 would
            // be undefined, and there would be nothing to erase.
            if (!model.empty()) {
                const std::size_t i = rng() % model.size();
                const auto next = a.erase(a.begin() + static_cast<std::ptrdiff_t>(i));
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
                // The returned iterator must stand where the erased record was, on the one that
                // followed it. Erasing index 2 of 5 gives index 2 again; erasing index 4 of 5
                // gives 4, which is the new end().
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
        // Sizes are compared after each step, as that is cheap. The records that no pop, insertion
        // or erasure happened to return are compared once, after the loop.
        ASSERT_EQ(a.size(), model.size()) << "step " << step;
    }
    // The form of std::equal with four iterators also compares the lengths, so neither range can
    // run past the other. The second call walks both from the back, which exercises the reverse
    // iterators on the same final layout.
    ASSERT_TRUE(std::equal(a.begin(), a.end(), model.begin(), model.end()));
    ASSERT_TRUE(std::equal(a.rbegin(), a.rend(), model.rbegin(), model.rend()));
}

// First the reading algorithms run on a, whose order stays as written, then the permuting ones on
// b. The blocks build on each other: later expectations on b depend on the sort, the write and the
// swap made before them.
TEST(CppArray, WorksWithTheStandardAlgorithms)
{
    int_array a{5, 3, 8, 1, 9, 2};
    // The sum is 5 + 3 + 8 + 1 + 9 + 2 = 28. The same six records give 8 as the first value above
    // 6 and four odd values, 5, 3, 1 and 9.
    EXPECT_EQ(std::accumulate(a.begin(), a.end(), 0), 28);
    EXPECT_EQ(*std::find_if(a.begin(), a.end(), [](int v) { return v > 6; }), 8);
    EXPECT_EQ(std::distance(a.begin(), a.end()), 6);
    EXPECT_EQ(std::count_if(a.begin(), a.end(), [](int v) { return v % 2 != 0; }), 4);
    int sum = 0;
    for (int v : a)
        sum += v;
    EXPECT_EQ(sum, 28);
    std::vector<int> sorted(a.begin(), a.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), 9));
    // Without an owning policy the iterators write: the permuting
    // algorithms work in place.
    int_array b = {5, 3, 8, 1, 9, 2, -4, 7, 0, 6, 3, 11, 10, -1, 12, 13, 4, 2};
    // The copy has to be taken before the sort, since the array is sorted in place. With eighteen
    // records libstdc++'s std::sort also goes through its partitioning phase; it leaves ranges of
    // up to sixteen to insertion sort.
    std::vector<int> model(b.begin(), b.end());
    std::sort(b.begin(), b.end());
    std::sort(model.begin(), model.end());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), model.begin(), model.end()));
    // std::greater<int> takes its arguments as int, so what the iterators yield is converted to a
    // record before two of them are compared. Afterwards 13 is in front and -4 at the back.
    std::sort(b.begin(), b.end(), std::greater<int>());
    EXPECT_EQ(*b.begin(), 13);
    EXPECT_EQ(b.back(), -4);
    *b.begin() = 100;
    EXPECT_EQ(b[0], 100);
    // The array starts 100, 12, 11 at this point. Swapping the first two places must exchange the
    // records themselves, giving 12, 100, 11, so that index 1 reads 100.
    std::iter_swap(b.begin(), b.begin() + 1);
    EXPECT_EQ(b[1], 100);
    auto it = a.begin();
    EXPECT_EQ(it[4], 9);
    // A random access iterator must accept the offset on either side. Both lines read a, which is
    // still 5, 3, 8, 1, 9, 2: offset 4 is the 9 and offset 2 is the 8.
    EXPECT_EQ(*(2 + it), 8);
    EXPECT_TRUE(a.begin() < a.end() && a.end() - a.begin() == 6);
#if defined(KIV_HPP_CONCEPTS)
    EXPECT_EQ(*std::ranges::max_element(a), 9);
    EXPECT_EQ(std::ranges::distance(a), 6);
    auto odd = a | std::views::filter([](int v) { return v % 2 != 0; });
    EXPECT_EQ(std::ranges::distance(odd), 4);
    // The permuting range algorithms take the writing iterators too.
    std::vector<int> now(b.begin(), b.end());
    // The array and the vector start from the same order, with the 100 written above in second
    // place, and must agree once both are sorted.
    std::ranges::sort(b);
    std::ranges::sort(now);
    EXPECT_TRUE(std::ranges::equal(b, now));
    std::ranges::reverse(b);
    EXPECT_TRUE(std::ranges::is_sorted(b, std::ranges::greater()));
    // The reversed array begins with its largest record, 100. Rotating by one place moves just
    // that record to the back, which the next line checks.
    std::ranges::rotate(b, b.begin() + 1);
    EXPECT_EQ(b.back(), 100);
#endif
}

#if defined(KIV_HPP_CONCEPTS)
// Every permuting range algorithm, on an array and on a vector of the same
// records: the writing iterators' slots must never stand in for a record
// that an algorithm keeps aside, which would lose one record and double
// another.
TEST(CppArray, PermutingRangeAlgorithmsKeepEveryRecord)
{
    using vec = std::vector<int>;
    // One table row: a label for the failure message and the same statements compiled for the two
    // containers. Plain function pointers are enough, because the lambdas capture nothing.
    struct algorithm {
        const char *name;
        void (*on_array)(int_array &);
        void (*on_vector)(vec &);
    };
// The statements are pasted into two lambdas whose parameter is called r in both, so a row cannot
// do different things to the two containers. The macro is variadic because a row may hold commas
// outside parentheses and several statements.
#define KIV_BOTH(name, ...)                                                                        \
    algorithm { name, [](int_array &r) { __VA_ARGS__; }, [](vec &r) { __VA_ARGS__; } }
    // nth_element and partition leave the order within their parts open, so those rows sort
    // afterwards and compare the records alone. The shuffle row builds a new generator with the
    // same seed in each lambda, so both containers draw the same numbers. In the heap row pop_heap
    // puts the largest record last and sort_heap orders the rest before it. swap_ranges stops
    // after six pairs, exchanging places 0 to 5 with 10 to 15.
    const algorithm algorithms[] = {
        KIV_BOTH("sort", std::ranges::sort(r)),
        KIV_BOTH("partial_sort", std::ranges::partial_sort(r, r.begin() + 7)),
        KIV_BOTH("nth_element", std::ranges::nth_element(r, r.begin() + 9); std::ranges::sort(r)),
        KIV_BOTH("reverse", std::ranges::reverse(r)),
        KIV_BOTH("rotate 1", std::ranges::rotate(r, r.begin() + 1)),
        KIV_BOTH("rotate n-1", std::ranges::rotate(r, r.end() - 1)),
        KIV_BOTH("rotate 7", std::ranges::rotate(r, r.begin() + 7)),
        KIV_BOTH("shuffle", std::ranges::shuffle(r, std::mt19937(3))),
        KIV_BOTH("partition", std::ranges::partition(r, [](int v) { return v % 3 == 0; }); std::ranges::sort(r)),
        KIV_BOTH("next_permutation", for (int i = 0; i < 50; ++i) std::ranges::next_permutation(r)),
        KIV_BOTH("heap", std::ranges::make_heap(r); std::ranges::pop_heap(r); std::ranges::sort_heap(r.begin(), r.end() - 1)),
        KIV_BOTH("iter_swap", std::ranges::iter_swap(r.begin(), r.begin() + 5)),
        KIV_BOTH("swap_ranges", std::ranges::swap_ranges(r.begin(), r.begin() + 6, r.begin() + 10, r.end())),
    };
#undef KIV_BOTH
    // Twenty records, with 2, 3 and 8 present twice. The comparison is by position, so a record
    // that was lost or doubled changes the result even if the container still has its twenty
    // places.
    const vec start = {5, 3, 8, 1, 9, 2, -4, 7, 0, 6, 3, 11, 10, -1, 12, 13, 4, 2, 8, 20};
    for (const algorithm &a : algorithms) {
        // Each row starts from new copies of start, so a failure in one algorithm does not carry
        // over to the next. The expectation is not fatal, and the remaining rows still run.
        int_array array(start.begin(), start.end());
        vec model = start;
        a.on_array(array);
        a.on_vector(model);
        EXPECT_TRUE(std::ranges::equal(array, model)) << a.name;
    }
    // A slot made from a slot keeps the record, not the place.
    int_array array = {1, 2};
    // auto deduces the type that the iterator yields, not int, which is what a generic algorithm
    // does when it sets a record aside. If kept still referred to the first place, the assignment
    // of 9 would show through it and the cast would give 9 instead of 1.
    auto kept = std::move(*array.begin());
    *array.begin() = 9;
    EXPECT_EQ(static_cast<int>(kept), 1);
    EXPECT_EQ(array[0], 9);
}
#endif

// The cases here are the boundaries: popping from an empty array, reading one index past the last
// record, and moving from an array that has just been cleared.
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
    // The array holds two records, so 2 is the first index out of range. The cast to void states
    // that the result is dropped on purpose; the exception is what counts.
    EXPECT_THROW((void)a.at(2), std::out_of_range);
    // The optional keeps two cases apart that a bare int could not: a popped record with the value
    // 0, as here, and an empty array, as in the two calls at the start of the test.
    EXPECT_EQ(a.pop_front(), std::optional<int>(0));
    a.clear();
    EXPECT_TRUE(a.empty());

    int_array moved = std::move(a);
    moved.push_back(4);
    EXPECT_EQ(moved.size(), 1u);
    int_array other;
    other = std::move(moved);
    EXPECT_EQ(other[0], 4);
}

// The value 200 does not fit a signed 8-bit integer. A round trip that treated the stored byte as
// signed would bring green back as -56.
enum class colour : std::uint8_t { red = 1, green = 200 };

TEST(CppArray, KeepsIntegerAndEnumRecordsExactly)
{
    using limits = std::numeric_limits<std::intptr_t>;
    // These values need all the bits of a pointer-wide integer, so a conversion through a narrower
    // type on the way in or out would change at least one of them. The array stores the smallest
    // value as well, unlike the hash set, which refuses it.
    kiv::array<std::intptr_t> wide{-1, limits::max(), limits::min()};
    EXPECT_EQ(wide[0], -1);
    EXPECT_EQ(wide[1], limits::max());
    EXPECT_EQ(wide[2], limits::min());
    kiv::array<std::uintptr_t> unsigned_wide{std::numeric_limits<std::uintptr_t>::max()};
    EXPECT_EQ(unsigned_wide[0], std::numeric_limits<std::uintptr_t>::max());
    // A narrow signed type has to come back with its sign: -32768 read without sign extension
    // would turn into 32768 in a wider integer.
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
    struct key_of {
        int operator()(const entry *e) const noexcept { return e->key; }
    };
    std::mt19937 rng(4242);
    // The index holds pointers to these entries, so they must not move. Appending to a std::deque
    // leaves references to its elements valid; a std::vector would reallocate, and the pointers
    // stored earlier would dangle.
    std::deque<entry> entries;
    kiv::ordered_multimap<int, const entry *, key_of> index;
    std::multimap<int, int> model; // key -> serial, equal keys in insertion order
    for (int step = 0; step < 6000; ++step) {
        // About 4000 of the 6000 steps insert, spread over 300 keys, so many keys have a run of
        // equal records. When a step that should erase draws a key with no records, it does
        // nothing.
        const int key = static_cast<int>(rng() % 300);
        if (rng() % 3 != 0) {
            entries.push_back({key, step});
            const auto it = index.insert(&entries.back());
            // The serial is the step number and therefore unique. Checking it shows that insert
            // returned the position of the new record, not of an older one with the same key.
            ASSERT_EQ((*it)->serial, step);
            model.emplace(key, step);
        } else if (auto range = index.equal_range(key); range.first != range.second) {
            // Erase the first of the run, through an iterator.
            const auto next = index.erase(range.first);
            const auto m = model.find(key);
            // As serials are unique, the two on the left are equal exactly when m is the last
            // entry of the model. In that case the erased record was the last of the index too,
            // and erase must have returned end(). The comparison comes before model.erase(m),
            // which invalidates m.
            ASSERT_EQ(m->second == model.rbegin()->second, next == index.end());
            model.erase(m);
        }
        ASSERT_EQ(index.size(), model.size()) << "step " << step;
    }
    std::vector<std::pair<int, int>> got;
    for (const entry *e : index)
        got.emplace_back(e->key, e->serial);
    // Both sides list (key, serial) pairs in iteration order. Two records with key 7 inserted at
    // steps 10 and 25 must appear as (7, 10) and then (7, 25), so this checks the order within a
    // run as well as that of the keys.
    ASSERT_EQ(got, (std::vector<std::pair<int, int>>(model.begin(), model.end())));
    // Stored keys lie in 0 to 299. The loop therefore also asks for -1, which is below them all,
    // and for 300 and 301, for which both bounds must be end().
    for (int key = -1; key <= 301; ++key) {
        ASSERT_EQ(index.count(key), model.count(key)) << key;
        const auto lb = index.lower_bound(key);
        const auto mlb = model.lower_bound(key);
        // Agreement about end() is settled first, since neither iterator may be dereferenced
        // there. The serial then identifies the exact record, where the key alone would accept a
        // position anywhere in the run.
        ASSERT_EQ(lb == index.end(), mlb == model.end());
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

// One iterator is taken early and kept while about a thousand insertions and several hundred
// erasures happen around it. It must still refer to its record, and stepping from it must follow
// the present order.
TEST(CppOrdered, IteratorsStayValidAcrossOtherInsertionsAndErasures)
{
    // The vector is not resized after this, so the addresses handed to the set stay valid. They
    // also rise with the values, so that sorting by address is the same as sorting by number.
    std::vector<int> keys(2000);
    std::iota(keys.begin(), keys.end(), 0);
    ptr_set set;
    const auto kept = set.insert(&keys[1000]);
    std::vector<ptr_set::iterator> others;
    for (int i = 0; i < 2000; i += 2)
        others.push_back(set.insert(&keys[static_cast<std::size_t>(i)])); // rotations all around kept
    // Only every third iterator is used, each of them once, because an iterator to an erased
    // record may not be used again. The condition spares kept and the second record for the
    // address of keys[1000], which the loop above inserted.
    for (std::size_t i = 0; i < others.size(); i += 3)
        if (others[i] != kept && *others[i] != &keys[1000])
            set.erase(others[i]);
    EXPECT_EQ(*kept, &keys[1000]);
    // Its neighbours are what the order says they are.
    auto next = kept;
    ++next;
    auto prev = kept;
    --prev;
    // The neighbours can be worked out. 998 was at index 499 of others and was not erased, so it
    // comes before. The second 1000 was inserted after kept and follows it. The first bound is
    // therefore strict, while the second allows equality.
    EXPECT_LT(**prev, 1000);
    EXPECT_GE(**next, 1000);
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end(), std::less<const int *>()));
    // --end() is the last record; reverse iteration mirrors forward.
    auto last = set.end();
    --last;
    EXPECT_EQ(*last, *set.rbegin());
    std::vector<const int *> forward(set.begin(), set.end());
    std::vector<const int *> backward(set.rbegin(), set.rend());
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
        // A pointer, so that each copy of the functor counts into the same variable of the test,
        // wherever the container keeps its own copy.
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
    // The insertion after the move needs the comparator again. If it had been lost or replaced,
    // the 5 would not land between 9 and 4 in the descending order.
    auto moved = std::move(down);
    moved.insert(5);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(std::vector<int>(moved.begin(), moved.end()), (std::vector<int>{9, 9, 5, 4, 3, 1}));
    EXPECT_EQ(moved.count(9), 2u);
    // Erasing by key removes the whole run and returns its length, here the two nines, after which
    // 5 is the first record.
    EXPECT_EQ(moved.erase(9), 2u);
    EXPECT_EQ(*moved.begin(), 5);

    // A three-way comparator (a lambda returning an int, declared as one)
    // on strings.
    kiv::three_way_of by_length([](const char *a, const char *b) {
        // The difference of two comparisons gives -1, 0 or 1. Lengths 1 and 3 give 0 - 1 = -1,
        // whereas subtracting the unsigned lengths directly would wrap around to a huge number.
        const auto x = std::strlen(a), y = std::strlen(b);
        return static_cast<int>(x > y) - static_cast<int>(x < y);
    });
    kiv::ordered_multiset<const char *, decltype(by_length)> words(by_length);
    for (const char *w : {"ccc", "a", "bb", "dd"})
        words.insert(w);
    // The probe "xx" is not stored; it equals every word of length 2. That run is bb, dd in
    // insertion order, so find and find_last return its two ends. No word has four letters, hence
    // end() for "xxxx".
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
        if (rng() % 3 != 0) {
            // Only the flag is compared: both containers must agree on whether v was new. With
            // 3000 possible values and 20000 steps, repeated insertions and erasures of absent
            // values both occur often.
            ASSERT_EQ(set.insert(v).second, model.insert(v).second) << "step " << step;
        } else {
            ASSERT_EQ(set.erase(v), model.erase(v));
        }
        ASSERT_EQ(set.size(), model.size());
    }
    std::unordered_set<std::intptr_t> walked(set.begin(), set.end());
    EXPECT_EQ(walked, model);
    for (std::intptr_t v = 1; v <= 3000; ++v)
        ASSERT_EQ(set.contains(v), model.count(v) != 0);
    // Erasing through iterators while walking: every other record.
    std::size_t left = set.size();
    // The erased position cannot be advanced, so the walk goes on from the iterator that erase
    // returns, then steps over one record. With five records it erases the first, third and fifth
    // and leaves two. The inner check stops the step when the last record was the one erased.
    for (auto it = set.begin(); it != set.end();) {
        it = set.erase(it);
        --left;
        if (it != set.end())
            ++it;
    }
    EXPECT_EQ(set.size(), left);
    // std::distance counts the visits themselves, so a record met twice would show up here,
    // whereas collecting the walk into a set would merge the two.
    EXPECT_EQ(std::distance(set.begin(), set.end()), static_cast<std::ptrdiff_t>(left));
}

TEST(CppHashSet, HashesStringsWithTheLibraryHashes)
{
    // hello and again have the same characters at different addresses. The expectations below
    // compare const char * values, which GoogleTest compares as addresses, so they can tell which
    // of the two equal strings is stored.
    const std::string hello = "hello", again = "hello", other = "world";
    kiv::hash_set<const char *, kiv::fnv_hash, kiv::string_equal> set;
    EXPECT_TRUE(set.insert(hello.c_str()).second);
    EXPECT_TRUE(set.insert(other.c_str()).second);
    const auto [kept, inserted] = set.insert(again.c_str()); // equal: the stored one stays
    EXPECT_FALSE(inserted);
    EXPECT_EQ(*kept, hello.c_str());
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(*set.find("hello"), hello.c_str());
    // The false result says that no record was added: an equal one was there and has been
    // exchanged. The next line finds the second string's address in its place, and the size stays
    // at 2.
    EXPECT_FALSE(set.insert_or_replace(again.c_str())); // the replacing form
    EXPECT_EQ(*set.find("hello"), again.c_str());
    EXPECT_EQ(set.find("nobody"), set.end());
    // The functor must hash the five characters without the terminating zero, or it would disagree
    // with the C function that is given the length. The same holds below for a std::string.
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
        const int v = static_cast<int>(rng() % 500);
        // Two of the three cases push, so the queue grows over the run and the operations on the
        // top work on an ever deeper heap.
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
                    // replace_top must return the old top even if v is larger. With a top of 400
                    // and v = 450 it returns 400 and leaves 450 on top, which is why the model
                    // pops before it pushes.
                    ASSERT_EQ(q.replace_top(v), model.top());
                    model.pop();
                    model.push(v);
                }
            }
        }
        ASSERT_EQ(q.size(), model.size());
    }
    // Draining both queues compares the complete order, including the records that did not reach
    // the top during the random steps.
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
    // For a = 1 and b = 4 the result is 1 - 0 = 1, so 1 ranks after 4. The queue keeps on top what
    // ranks last, and the smallest number comes out first.
    kiv::three_way_of reversed([](int a, int b) { return (a < b) - (a > b); }); // greater is less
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
    counted::reset();
    {
        kiv::array<counted *, kiv::owned> a;
        for (int i = 0; i < 40; ++i)
            a.push_back(new counted(i));
        // The count runs as follows: the erasure deletes one record and the replacement at index 0
        // a second. Storing the pointer that is already at index 1 must delete nothing, or the
        // array would keep a dangling pointer.
        a.erase(a.begin() + 3);
        a.set(0, new counted(100));
        a.set(1, a[1]); // the same record again: kept
        EXPECT_EQ(counted::destroyed(), 2);
        // The array gives up this record without deleting it, so the unique_ptr has to take it. 38
        // records remain, and clear() brings the count from 2 to 40. The popped record and the one
        // pushed last account for the final 42.
        std::unique_ptr<counted> popped(*a.pop_back()); // the caller's now
        EXPECT_EQ(popped->value, 39);
        a.clear();
        EXPECT_EQ(counted::destroyed(), 40);
        a.push_back(new counted(7));
    }
    EXPECT_EQ(counted::destroyed(), 42);
    EXPECT_EQ(counted::alive(), 0);

    counted::reset();
    {
        kiv::ordered_multiset<counted *, kiv_cpp_test::by_value, kiv::owned> s;
        for (int i = 0; i < 30; ++i)
            s.insert(new counted(i % 10));
        // Each value from 0 to 9 is present three times, so after the first 0 is erased the
        // returned iterator stands on another 0. The three records equal to the probe raise the
        // count from 1 to 4.
        EXPECT_EQ((*s.erase(s.begin()))->value, 0);
        // The probe lives on the stack and only serves for comparison. It is not a record of the
        // set, and it is still alive when the count of destroyed objects is read.
        counted probe(3);
        EXPECT_EQ(s.erase(&probe), 3u);
        EXPECT_EQ(counted::destroyed(), 4);
    }
    EXPECT_EQ(counted::alive(), 0);

    counted::reset();
    {
        kiv::hash_set<counted *, kiv_cpp_test::value_hash, kiv_cpp_test::same_value, kiv::owned> h;
        for (int i = 0; i < 30; ++i)
            h.insert_or_replace(new counted(i % 10)); // each replacement deletes the one replaced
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
        std::unique_ptr<counted> top(*q.extract_top());
        // After 29 was deleted and 28 extracted, 27 is on top. It is handed to the caller while
        // the queue takes over the new -1, so the count of destroyed objects stays at 1 from the
        // earlier pop.
        std::unique_ptr<counted> old(q.replace_top(new counted(-1)));
        EXPECT_EQ(top->value, 28);
        EXPECT_EQ(old->value, 27);
        EXPECT_EQ(counted::destroyed(), 1);
    }
    EXPECT_EQ(counted::alive(), 0);
}

// The originals belong to the vector for the whole test. The containers are given pointers to them
// but store objects of their own, so the number alive shows when a copy is made or deleted.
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
        // 20 originals and 20 copies in each of the four containers make 100.
        EXPECT_EQ(counted::alive(), 100);
        EXPECT_NE(a[5], mine[5].get());
        EXPECT_EQ(a[5]->value, 5);
        EXPECT_EQ((*s.begin())->value, 0);
        EXPECT_EQ(q.top()->value, 19);
        EXPECT_FALSE(h.insert(mine[3].get()).second); // equal: no copy made
        EXPECT_EQ(counted::alive(), 100);
        // The new copy and the deletion of the old one cancel out, so the number alive stays at
        // 100. Erasing one array record afterwards deletes that copy alone and leaves 99.
        h.insert_or_replace(mine[3].get()); // replaces its own copy with a new one
        EXPECT_EQ(counted::alive(), 100);
        a.erase(a.begin());
        EXPECT_EQ(counted::alive(), 99);
    }
    EXPECT_EQ(counted::alive(), 20); // only mine are left
}


// ---- Moved-from containers ----------------------------------------------------------

// A moved-from container is valid, empty and usable again, as the standard
// containers are; a move assignment releases the target's own records.
TEST(CppMoves, MovedFromContainersAreEmptyAndUsableAgain)
{
    // The same pattern is repeated for each container: move it away, query the source while it is
    // empty, clear it, fill it again, and check that the target still has the original records.
    int_array a{1, 2, 3};
    int_array a2 = std::move(a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.begin(), a.end());
    EXPECT_FALSE(a.pop_back().has_value());
    a.clear();
    a.push_back(4);
    a.push_front(3);
    a.insert(a.end(), 5);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(a2.size(), 3u);

    kiv::ordered_multiset<int> s{3, 1, 2};
    auto s2 = std::move(s);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.begin(), s.end());
    EXPECT_FALSE(s.contains(1));
    EXPECT_EQ(s.count(1), 0u);
    EXPECT_EQ(s.find(1), s.end());
    EXPECT_EQ(s.erase(1), 0u);
    s.clear();
    s.insert(9);
    s.insert(8);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{8, 9}));
    EXPECT_EQ(s2.size(), 3u);

    int_hash h{5, 6};
    auto h2 = std::move(h);
    EXPECT_EQ(h.size(), 0u);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(h.begin(), h.end());
    EXPECT_FALSE(h.contains(5));
    EXPECT_EQ(h.erase(5), 0u);
    h.clear();
    EXPECT_TRUE(h.insert(7).second);
    EXPECT_TRUE(h.contains(7));
    EXPECT_EQ(h.size(), 1u);
    EXPECT_EQ(h2.size(), 2u);

    int_queue q;
    q.push(1);
    auto q2 = std::move(q);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_TRUE(q.empty());
    // Popping an empty queue is allowed here and does nothing, unlike with std::priority_queue,
    // where it is undefined.
    q.pop();
    EXPECT_FALSE(q.extract_top().has_value());
    EXPECT_EQ(q.replace_top(4), 4); // empty: handed back
    q.clear();
    q.push(2);
    q.push(3);
    EXPECT_EQ(q.top(), 3);
    EXPECT_EQ(q2.size(), 1u);

    // A stateful functor is made again, value-initialised, for the new handle.
    struct by_mod {
        // The default member initializer takes part in value-initialisation, so the functor made
        // for the source after the move has mod equal to 10 again. The order shows it: 21 % 10 is
        // 1 and 12 % 10 is 2, so 21 comes before 12.
        int mod = 10;
        bool operator()(int x, int y) const { return x % mod < y % mod; }
    };
    kiv::ordered_multiset<int, by_mod> m;
    m.insert(13);
    auto m2 = std::move(m);
    m.insert(21);
    m.insert(12);
    EXPECT_EQ(std::vector<int>(m.begin(), m.end()), (std::vector<int>{21, 12}));
}

// The count of destroyed objects is cumulative over the four blocks. The array assignment deletes
// the target's two records, each of the other three deletes one, and the records moved across must
// not be counted.
TEST(CppMoves, MoveAssignmentReleasesTheTargetsRecords)
{
    counted::reset();
    {
        kiv::array<counted *, kiv::owned> a, b;
        a.push_back(new counted(1));
        b.push_back(new counted(2));
        b.push_back(new counted(3));
        b = std::move(a);
        EXPECT_EQ(counted::destroyed(), 2); // b's own, at once
        EXPECT_EQ(b.size(), 1u);
        EXPECT_EQ(a.size(), 0u);

        kiv::ordered_multiset<counted *, kiv_cpp_test::by_value, kiv::owned> s, t;
        s.insert(new counted(1));
        t.insert(new counted(2));
        t = std::move(s);
        EXPECT_EQ(counted::destroyed(), 3);

        kiv::hash_set<counted *, kiv_cpp_test::value_hash, kiv_cpp_test::same_value, kiv::owned> h, g;
        h.insert(new counted(1));
        g.insert(new counted(2));
        g = std::move(h);
        EXPECT_EQ(counted::destroyed(), 4);

        kiv::priority_queue<counted *, kiv_cpp_test::by_value, kiv::owned> p, r;
        p.push(new counted(1));
        r.push(new counted(2));
        r = std::move(p);
        EXPECT_EQ(counted::destroyed(), 5);
        // One record is left in each of the four targets, and the sources are empty. Leaving the
        // scope deletes these four, so a record owned by both sides would be deleted twice.
        EXPECT_EQ(counted::alive(), 4);
    }
    EXPECT_EQ(counted::alive(), 0);
}

// ---- The default hash --------------------------------------------------------------

// The table picks buckets by the low bits of the hash: keys that differ only
// in high bits (aligned pointers, ids that are multiples of 2^k) must still
// spread over the low ones, or every key shares a few chains.
TEST(CppHashSet, TheDefaultHashSpreadsKeysOverTheLowBits)
{
    constexpr std::uintptr_t n = 20000;
    constexpr std::uint32_t low = 0x7FFF; // 32,768 buckets' worth
    // Hashes the n keys that key_of produces and returns how many different low 15-bit values
    // appear. K is taken from the function's return type, so the pointer case uses the hash for
    // pointers.
    const auto spread = [&](auto key_of) {
        using K = decltype(key_of(std::uintptr_t{0}));
        std::set<std::uint32_t> buckets;
        for (std::uintptr_t i = 0; i < n; ++i)
            buckets.insert(kiv::hash<K>{}(key_of(i)) & low);
        return buckets.size();
    };
    // A uniform hash fills about 14,000 of them; the identity fills 8.
    EXPECT_GT(spread([](std::uintptr_t i) { return i << 12; }), 12000u);
    EXPECT_GT(spread([](std::uintptr_t i) { return i << 16; }), 12000u);
    // Adding 1 keeps the first key from being a null pointer. The addresses are multiples of 64,
    // with six low bits that are zero in every key, and are only hashed, not dereferenced.
    EXPECT_GT(spread([](std::uintptr_t i) { return reinterpret_cast<const void *>((i + 1) * 64); }), 12000u);
    // Only the top bits differ (i << 40 on a 64-bit target).
    constexpr unsigned high = sizeof(std::uintptr_t) * 8 - 24;
    // On a 64-bit target the shift is 64 - 24 = 40, so the lower 32 bits of each key are zero. A
    // hash that cut the key to 32 bits before mixing would give one single value for them all.
    EXPECT_GT(spread([](std::uintptr_t i) { return i << high; }), 12000u);

    kiv::hash_set<std::uintptr_t> set;
    for (std::uintptr_t i = 0; i < n; ++i)
        ASSERT_TRUE(set.insert(i << 16).second);
    EXPECT_EQ(set.size(), n);
    for (std::uintptr_t i = 0; i < n; ++i)
        ASSERT_TRUE(set.contains(i << 16));
}

// ---- Null records and integers -----------------------------------------------------

TEST(CppHashSet, StoresEveryIntegerAndRefusesANullPointer)
{
    // 0 and negative records among the others, against the standard set.
    std::mt19937 rng(2024);
    kiv::hash_set<int> set;
    std::unordered_set<int> model;
    for (int step = 0; step < 6000; ++step) {
        // The remainder 0 to 60 minus 30 gives -30 to 30. With 61 values over 6000 steps, each is
        // likely to be inserted and erased many times, 0 included.
        const int v = static_cast<int>(rng() % 61) - 30;
        if (rng() % 3 != 0)
            ASSERT_EQ(set.insert(v).second, model.insert(v).second);
        else
            ASSERT_EQ(set.erase(v), model.erase(v));
        ASSERT_EQ(set.size(), model.size());
    }
    EXPECT_EQ(std::unordered_set<int>(set.begin(), set.end()), model);
    // (INT_MIN too where int is narrower than a pointer.)
    constexpr bool narrow = sizeof(int) < sizeof(void *);
    // Where int is as wide as a pointer, its smallest value is the one the set refuses, so the
    // list holds 1 in its place. Each value gets a set of its own, so that begin() must return
    // exactly that record.
    for (int v : {0, std::numeric_limits<int>::max(), -1, narrow ? std::numeric_limits<int>::min() : 1}) {
        kiv::hash_set<int> one;
        EXPECT_TRUE(one.insert(v).second);
        EXPECT_TRUE(one.contains(v));
        EXPECT_EQ(*one.begin(), v);
        EXPECT_EQ(*one.find(v), v);
    }
    kiv::hash_set<unsigned> u{0u, ~0u};
    EXPECT_TRUE(u.contains(0u) && u.contains(~0u));

    // Only the pointer-wide integer whose one set bit is the top bit has no
    // stored form; and a null pointer is no record. Neither is a failed
    // allocation.
    kiv::hash_set<std::intptr_t> wide;
    EXPECT_TRUE(wide.insert(0).second);
    EXPECT_TRUE(wide.insert(std::numeric_limits<std::intptr_t>::max()).second);
    EXPECT_THROW(wide.insert(std::numeric_limits<std::intptr_t>::min()), std::invalid_argument);
    // A search for the value without a stored form is no error: it cannot be present, so the
    // answer is false. The size of 2 below confirms that the refused insertion left nothing
    // behind.
    EXPECT_FALSE(wide.contains(std::numeric_limits<std::intptr_t>::min()));
    EXPECT_EQ(wide.size(), 2u);
    kiv::hash_set<int *> pointers;
    EXPECT_THROW(pointers.insert(nullptr), std::invalid_argument);
    EXPECT_THROW(pointers.insert_or_replace(nullptr), std::invalid_argument);
    EXPECT_TRUE(pointers.empty());
}

// ---- The copy policies ------------------------------------------------------------

struct fragile {
    int value;
    explicit fragile(int v) : value(v) {}
    // Only copying can throw. The test can therefore build an object with the value 13, and the
    // exception arises at the moment a container with a copying policy makes its own record.
    fragile(const fragile &other) : value(other.value)
    {
        if (value == 13)
            throw std::runtime_error("no copy of 13");
    }
};
struct fragile_less {
    bool operator()(const fragile *a, const fragile *b) const noexcept { return a->value < b->value; }
};
struct fragile_hash {
    std::uint32_t operator()(const fragile *f) const noexcept { return static_cast<std::uint32_t>(f->value); }
};
struct fragile_equal {
    bool operator()(const fragile *a, const fragile *b) const noexcept { return a->value == b->value; }
};

// A copy that throws reaches the caller, and the container is as it was.
TEST(CppOwnership, AThrowingCopyLeavesTheContainerUnchanged)
{
    // Both objects stay with the test, and each container starts with a copy of one. Every call
    // that follows then fails while copying bad, so the checks at the end see the state from
    // before the first of them.
    const fragile one(1), bad(13);
    kiv::array<const fragile *, kiv::copied> a{&one};
    kiv::ordered_multiset<const fragile *, fragile_less, kiv::copied> s{&one};
    kiv::hash_set<const fragile *, fragile_hash, fragile_equal, kiv::copied> h{&one};
    kiv::priority_queue<const fragile *, fragile_less, kiv::copied> q;
    q.push(&one);
    EXPECT_THROW(a.push_back(&bad), std::runtime_error);
    EXPECT_THROW(a.push_front(&bad), std::runtime_error);
    EXPECT_THROW(a.insert(a.begin(), &bad), std::runtime_error);
    // A replacement needs the new copy before it lets go of the old record. If the old one were
    // deleted first, the exception would leave index 0 without a valid record. The same order
    // matters for insert_or_replace and replace_top.
    EXPECT_THROW(a.set(0, &bad), std::runtime_error);
    EXPECT_THROW(s.insert(&bad), std::runtime_error);
    EXPECT_THROW(h.insert(&bad), std::runtime_error);
    EXPECT_THROW(h.insert_or_replace(&bad), std::runtime_error);
    EXPECT_THROW(q.push(&bad), std::runtime_error);
    EXPECT_THROW(q.replace_top(&bad), std::runtime_error);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->value, 1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ((*s.begin())->value, 1);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ((*h.begin())->value, 1);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.top()->value, 1);
}

// The trait tells whether copying the single object behind the pointer gives a full copy. For a
// character pointer that would be one character of a string, and a void pointer has no object type
// to copy.
static_assert(kiv::detail::is_value_copy_v<const counted *>);
static_assert(!kiv::detail::is_value_copy_v<const char *>);
static_assert(!kiv::detail::is_value_copy_v<char *>);
static_assert(!kiv::detail::is_value_copy_v<void *>);
static_assert(!kiv::detail::is_value_copy_v<const std::exception *>); // polymorphic: would slice

// C strings are copied whole, and the byte hashes read the copies.
TEST(CppOwnership, CStringsAreCopiedWhole)
{
    // All words pass through this one buffer, so each insertion receives the same address.
    // Containers that kept the pointer would end up with several records reading whatever was
    // written last.
    char buffer[32];
    kiv::hash_set<const char *, kiv::fnv_hash, kiv::string_equal, kiv::copied_string> set;
    kiv::ordered_multiset<const char *, kiv::string_order, kiv::copied_string> sorted;
    kiv::array<const char *, kiv::copied_string> list;
    for (const char *word : {"pear", "apple", "fig", "apple"}) {
        std::snprintf(buffer, sizeof buffer, "%s", word);
        set.insert(buffer);
        sorted.insert(buffer);
        list.push_back(buffer);
    }
    std::snprintf(buffer, sizeof buffer, "overwritten");
    // The second apple equals the first for the hash set, leaving three records, while the ordered
    // multiset keeps both. The checks come after the buffer was overwritten, so they read the
    // containers' own strings.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains("apple") && set.contains("fig") && set.contains("pear"));
    std::vector<std::string> in_order(sorted.begin(), sorted.end());
    EXPECT_EQ(in_order, (std::vector<std::string>{"apple", "apple", "fig", "pear"}));
    EXPECT_STREQ(list[0], "pear");
    EXPECT_NE(list[0], static_cast<const char *>(buffer));
}


// ---- What users reach for -----------------------------------------------------------

TEST(CppConveniences, RangesListsComparisonsAndEraseIf)
{
    int_array a{1, 2, 3, 4, 5, 6};
    // The range is half open: positions 1 and 2, the records 2 and 3, are removed, and the result
    // stands on the 4 that followed them.
    EXPECT_EQ(*a.erase(a.begin() + 1, a.begin() + 3), 4);
    // The parentheses around the braced list are needed because the preprocessor would otherwise
    // split the macro argument at its commas.
    EXPECT_EQ(a, (int_array{1, 4, 5, 6}));
    EXPECT_NE(a, (int_array{1, 4, 5}));
    a.resize(6, 9);
    EXPECT_EQ(a, (int_array{1, 4, 5, 6, 9, 9}));
    a.resize(2);
    EXPECT_EQ(a, (int_array{1, 4}));
    a.assign({7, 8});
    EXPECT_EQ(a, (int_array{7, 8}));
    // The call is unqualified and found through the argument's namespace, which also works under
    // C++17, where the standard library has no erase_if of its own.
    EXPECT_EQ(erase_if(a, [](int v) { return v == 7; }), 1u);
    EXPECT_EQ(a, (int_array{8}));

    kiv::ordered_multiset<int> s{5, 1, 3}, t;
    t.insert({3, 1});
    const std::vector<int> more{5};
    t.insert(more.begin(), more.end());
    EXPECT_EQ(s, t);
    EXPECT_EQ(erase_if(s, [](int v) { return v > 2; }), 2u);
    EXPECT_NE(s, t);

    int_hash h{1, 2, 3}, g;
    g.insert({3, 2, 1});
    // The two sets were filled in opposite orders. Equality must depend on the records alone, not
    // on the order in which a walk meets them.
    EXPECT_EQ(h, g);
    EXPECT_EQ(erase_if(h, [](std::intptr_t v) { return v % 2 == 1; }), 2u);
    EXPECT_EQ(h, (int_hash{2}));
    // Range and list constructors of every container.
    const std::vector<int> v{4, 2, 4};
    EXPECT_EQ(kiv::ordered_multiset<int>(v.begin(), v.end()).count(4), 2u);
    EXPECT_EQ(kiv::hash_set<int>(v.begin(), v.end()).size(), 2u);
    kiv::priority_queue<int> q(v.begin(), v.end()), r{1, 7};
    r.push(v.begin(), v.end());
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(r.top(), 7);
    EXPECT_EQ(r.size(), 5u);
#if defined(__cpp_lib_three_way_comparison)
    EXPECT_TRUE((int_array{1, 2}) < (int_array{1, 3}));
    // The comparison is lexicographic: 1 is less than 2 at the first position, which settles it
    // although the left side has more records.
    EXPECT_TRUE((kiv::ordered_multiset<int>{1, 2}) < (kiv::ordered_multiset<int>{2}));
#endif
}

TEST(CppConveniences, EmplaceMakesOwnedRecords)
{
    counted::reset();
    {
        kiv::array<counted *, kiv::owned> a;
        a.emplace_back(1);
        kiv::ordered_multiset<counted *, kiv_cpp_test::by_value, kiv::owned> s;
        // Each emplace constructs the object from the argument and gives it to the container, so
        // the test has no pointer of its own to release.
        EXPECT_EQ((*s.emplace(2))->value, 2);
        kiv::hash_set<counted *, kiv_cpp_test::value_hash, kiv_cpp_test::same_value, kiv::copied> h;
        EXPECT_TRUE(h.emplace(3).second);
        EXPECT_FALSE(h.emplace(3).second); // equal: the new one deleted at once
        kiv::priority_queue<counted *, kiv_cpp_test::by_value, kiv::owned> q;
        q.emplace(4);
        // One record per container. For the hash set, whose policy copies, this also shows that
        // emplace keeps the object it made instead of copying it and leaving the first one over.
        EXPECT_EQ(counted::alive(), 4);
        EXPECT_EQ(q.top()->value, 4);
    }
    EXPECT_EQ(counted::alive(), 0);
}


// Transparent functors search by a key of another type, without a probe
// record: strings stored as std::string pointers, found by literals and
// views.
TEST(CppConveniences, TransparentFunctorsSearchByAnyKey)
{
    const std::string apple = "apple", fig = "fig", pear = "pear";
    kiv::hash_set<const std::string *, kiv::fnv_hash, kiv::string_equal> set{&apple, &fig};
    // The literal is compared with the characters of the stored strings, yet the result is the
    // stored pointer, so the expectation is on the address of fig.
    EXPECT_EQ(*set.find("fig"), &fig);
    EXPECT_TRUE(set.contains(std::string_view("apple")));
    EXPECT_EQ(set.count(std::string("pear")), 0u);
    EXPECT_FALSE(set.insert(&apple).second);
    EXPECT_EQ(set.erase("apple"), 1u);
    EXPECT_EQ(set.size(), 1u);

    kiv::ordered_multiset<const std::string *, kiv::string_order> sorted{&pear, &apple, &fig, &apple};
    EXPECT_EQ(sorted.count("apple"), 2u);
    // "b" itself is not stored. The bound is the first record not ordered before it: apple is, fig
    // is not. pear is the last record, so its upper bound is end().
    EXPECT_EQ(*sorted.lower_bound(std::string_view("b")), &fig);
    EXPECT_EQ(sorted.upper_bound("pear"), sorted.end());
    EXPECT_EQ(sorted.erase("apple"), 2u);
    EXPECT_EQ(sorted.size(), 2u);

    // std::less<> is transparent too: int records found by a long key.
    kiv::ordered_multiset<int, std::less<>> numbers{3, 1, 2};
    EXPECT_TRUE(numbers.contains(2L));
    EXPECT_EQ(*numbers.find(3LL), 3);
}


// A hash map of keys to values of any type, against std::unordered_map.
TEST(CppHashMap, FollowsAnUnorderedMap)
{
    std::mt19937 rng(7);
    kiv::hash_map<std::string, int> map;
    std::unordered_map<std::string, int> model;
    for (int step = 0; step < 5000; ++step) {
        const std::string key = "k" + std::to_string(rng() % 300);
        const int v = static_cast<int>(rng() % 1000);
        switch (rng() % 5) {
        case 0:
            ASSERT_EQ(map.try_emplace(key, v).second, model.try_emplace(key, v).second);
            break;
        case 1:
            ASSERT_EQ(map.insert_or_assign(key, v).second, model.insert_or_assign(key, v).second);
            break;
        case 2:
            // A missing key gets a value-initialised int, which is 0, so the addition works for
            // new and existing keys alike and both maps must arrive at the same sum.
            map[key] += v;
            model[key] += v;
            break;
        case 3:
            ASSERT_EQ(map.erase(key), model.erase(key));
            break;
        default:
            ASSERT_EQ(map.contains(key), model.count(key) != 0);
            // The value is read only for a key that is present, because at() throws
            // std::out_of_range for others, as the check after the loop shows.
            if (model.count(key) != 0) {
                ASSERT_EQ(map.at(key), model.at(key));
            }
            break;
        }
        ASSERT_EQ(map.size(), model.size());
    }
    std::unordered_map<std::string, int> walked;
    for (auto &[key, value] : map)
        walked.emplace(key, value);
    EXPECT_EQ(walked, model);
    EXPECT_THROW((void)map.at("absent"), std::out_of_range);
    // An entry stays put: a reference to its value survives other insertions.
    int &first = map["first"];
    for (int i = 0; i < 1000; ++i)
        map.try_emplace("more" + std::to_string(i), i);
    first = 42;
    EXPECT_EQ(map.at("first"), 42);
    // At least the entry for "first" matches, as 42 is even, so the count must be above zero. That
    // entry is gone afterwards, and the reference to its value may no longer be used.
    EXPECT_GT(erase_if(map, [](const auto &entry) { return entry.second % 2 == 0; }), 0u);
    kiv::hash_map<int, std::string> a{{1, "one"}, {2, "two"}}, b;
    b.insert_or_assign(2, "two");
    b.try_emplace(1, "one");
    EXPECT_EQ(a, b);
    // Naming a missing key is enough to create its entry. The maps then differ in size, although
    // the entries for 1 and 2 are still equal.
    b[3];
    EXPECT_NE(a, b);
}

} // namespace
