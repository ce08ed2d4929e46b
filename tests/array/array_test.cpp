// The array's contract as an application sees it through the shared
// library: indices in and out of range, and the callback protocol (when
// copy and destroy are called, with what, and in which order).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace {

using kiv_test::rec;
using kiv_test::rec_value;

// Every callback call, in order. copy stores rec(n + 1000) for rec(n), so a
// test sees that what copy returned is what the array keeps.
struct call {
    char kind; // 'c' copy, 'd' destroy
    std::uintptr_t value;
    // Memberwise equality lets a test compare the whole log with an expected vector in one go,
    // which fixes the number of calls, their order and their arguments together.
    bool operator==(const call &) const = default;
};

// Reaches both callbacks as their context pointer, so it has to stay alive until the array is
// freed: freeing also calls destroy.
struct log_context {
    std::vector<call> calls;
};

void *KIV_CALL log_copy(void *context, void *record)
{
    auto *log = static_cast<log_context *>(context);
    log->calls.push_back({'c', rec_value(record)});
    // The offset keeps stored values apart from the ones callers pass as long as tests use numbers
    // below 1000: rec(2) goes in, rec(1002) is kept.
    return rec(rec_value(record) + 1000);
}

void KIV_CALL log_destroy(void *context, void *record)
{
    auto *log = static_cast<log_context *>(context);
    log->calls.push_back({'d', rec_value(record)});
}

const kiv_array_ops logging_ops = {log_copy, log_destroy};
const kiv_array_ops null_ops = {nullptr, nullptr};

class ArrayContract : public ::testing::Test {
protected:
    void SetUp() override { array = kiv_array_create(&logging_ops, &log); }
    void TearDown() override
    {
        // A test that frees the array itself must set the pointer to null, or it would be freed
        // twice here. The log is still alive at this point and takes the destroy calls.
        if (array != nullptr)
            kiv_array_free(array);
    }

    // Appends rec(first) .. rec(first + count - 1) (stored as copies) and
    // forgets the copy calls.
    void append(std::uintptr_t first, int count)
    {
        // append(1, 3) leaves 1001, 1002, 1003 at indices 0 to 2.
        for (int k = 0; k < count; ++k)
            kiv_array_insert_back(array, rec(first + static_cast<std::uintptr_t>(k)));
        log.calls.clear();
    }

    // Reads through the public getter, so the result is in index order whatever slots the records
    // occupy.
    std::vector<std::uintptr_t> contents() const
    {
        std::vector<std::uintptr_t> out;
        for (int32_t i = 0; i < kiv_array_size(array); ++i)
            out.push_back(rec_value(kiv_array_get(array, i)));
        return out;
    }

    log_context log;
    kiv_array *array = nullptr;
};

TEST_F(ArrayContract, ANewArrayIsEmptyAndEveryOperationOnItIsHarmless)
{
    EXPECT_EQ(kiv_array_size(array), 0);
    EXPECT_EQ(kiv_array_empty(array), 1);
    EXPECT_EQ(kiv_array_get(array, 0), nullptr);
    EXPECT_EQ(kiv_array_get_front(array), nullptr);
    EXPECT_EQ(kiv_array_get_back(array), nullptr);
    EXPECT_EQ(kiv_array_pop_front(array), nullptr);
    EXPECT_EQ(kiv_array_pop_back(array), nullptr);
    // Index 0 is already out of range while the array is empty, so set neither stores nor copies
    // the record.
    kiv_array_set(array, 0, rec(1));
    kiv_array_erase(array, 0);
    kiv_array_erase(array, -1);
    kiv_array_erase_front(array);
    kiv_array_erase_back(array);
    kiv_array_clear(array);
    EXPECT_EQ(kiv_array_size(array), 0);
    EXPECT_EQ(kiv_array_empty(array), 1);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(ArrayContract, IndicesOutOfRangeChangeNothingAndCallNothing)
{
    append(1, 3);
    const std::vector<std::uintptr_t> before = contents();
    // An insertion may name the index equal to the size, which appends. With three records 3 is
    // therefore valid here and 4 is the first bad index, while the loop below starts failing at 3.
    for (int32_t index : {-1, 4, INT32_MIN, INT32_MAX})
        kiv_array_insert(array, index, rec(99));
    for (int32_t index : {-1, 3, INT32_MIN, INT32_MAX}) {
        kiv_array_erase(array, index);
        kiv_array_set(array, index, rec(99));
        EXPECT_EQ(kiv_array_get(array, index), nullptr) << index;
    }
    EXPECT_EQ(contents(), before);
    // The log must stay empty for rejected insertions too: a copy made before the range check
    // would have no slot and never be destroyed.
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(ArrayContract, EveryWayInCopiesOnceAndStoresWhatCopyReturned)
{
    kiv_array_insert_back(array, rec(2));
    kiv_array_insert_front(array, rec(1));
    // Index 2 equals the size, so this appends. The next call puts its copy between 1001 and 1002.
    kiv_array_insert(array, 2, rec(3));
    kiv_array_insert(array, 1, rec(4));
    EXPECT_EQ(log.calls, (std::vector<call>{{'c', 2}, {'c', 1}, {'c', 3}, {'c', 4}}));
    EXPECT_EQ(contents(), (std::vector<std::uintptr_t>{1001, 1004, 1002, 1003}));
}

TEST_F(ArrayContract, SetWithTheStoredRecordCallsNothing)
{
    append(1, 3);
    // Index 1 already holds rec(1002). Since set destroys before it copies, going through with
    // this call would copy a record just destroyed.
    kiv_array_set(array, 1, rec(1002));
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(contents(), (std::vector<std::uintptr_t>{1001, 1002, 1003}));
}

TEST_F(ArrayContract, SetWithAnotherRecordDestroysTheOldOneBeforeCopyingTheNew)
{
    append(1, 3);
    // The comparison is with the stored value, before any copy: rec(2) is
    // what the caller once passed, not what is stored.
    kiv_array_set(array, 1, rec(2));
    EXPECT_EQ(log.calls, (std::vector<call>{{'d', 1002}, {'c', 2}}));
    // The new copy of rec(2) is 1002 again, so the contents look untouched and only the log shows
    // the replacement.
    EXPECT_EQ(contents(), (std::vector<std::uintptr_t>{1001, 1002, 1003}));
}

TEST_F(ArrayContract, EachEraseDestroysExactlyTheRecordItRemoves)
{
    append(1, 5);
    // Takes 1003 out of 1001 to 1005, leaving 1001 and 1005 as the ends for the next two calls.
    kiv_array_erase(array, 2);
    kiv_array_erase_front(array);
    kiv_array_erase_back(array);
    EXPECT_EQ(log.calls, (std::vector<call>{{'d', 1003}, {'d', 1001}, {'d', 1005}}));
    EXPECT_EQ(contents(), (std::vector<std::uintptr_t>{1002, 1004}));
}

TEST_F(ArrayContract, PopsHandTheRecordBackWithoutDestroyingIt)
{
    append(1, 3);
    // Popping passes ownership to the caller, which is why destroy must not run for these records.
    EXPECT_EQ(rec_value(kiv_array_pop_front(array)), 1001u);
    EXPECT_EQ(rec_value(kiv_array_pop_back(array)), 1003u);
    EXPECT_EQ(rec_value(kiv_array_pop_back(array)), 1002u);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(kiv_array_size(array), 0);
    EXPECT_EQ(kiv_array_empty(array), 1);
    EXPECT_EQ(kiv_array_pop_front(array), nullptr);
}

// Front insertions wrap the buffer: the walk must follow index order across
// the seam, also in a full wrapped array.
TEST_F(ArrayContract, ClearAndFreeDestroyFrontToBack)
{
    // The unsigned counter stops at 0 without wrapping below it. Inserting 8 down to 1 at the
    // front gives index order 1 to 8.
    for (std::uintptr_t n = 8; n >= 1; --n)
        kiv_array_insert_front(array, rec(n));
    log.calls.clear();
    kiv_array_clear(array);
    std::vector<call> expected;
    for (std::uintptr_t n = 1; n <= 8; ++n)
        expected.push_back({'d', n + 1000});
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(kiv_array_size(array), 0);
    EXPECT_EQ(kiv_array_empty(array), 1);

    // Cleared, the array is still usable; free walks the same way.
    kiv_array_insert_back(array, rec(3));
    // Mixing both ends makes index order 2, 3, 4 differ from insertion order 3, 2, 4, so the log
    // tells which one free follows.
    kiv_array_insert_front(array, rec(2));
    kiv_array_insert_back(array, rec(4));
    log.calls.clear();
    kiv_array_free(array);
    array = nullptr;
    EXPECT_EQ(log.calls, (std::vector<call>{{'d', 1002}, {'d', 1003}, {'d', 1004}}));
}

TEST_F(ArrayContract, AFullWrappedArrayIsIndexedFromItsHead)
{
    for (std::uintptr_t n = 1; n <= 8; ++n)
        kiv_array_insert_front(array, rec(n));
    // Eight records fill the first buffer, where head and tail meet in the same slot. The size
    // must come out as 8, not as 0.
    EXPECT_EQ(kiv_array_size(array), 8);
    EXPECT_EQ(rec_value(kiv_array_get(array, 0)), 1008u);
    EXPECT_EQ(kiv_array_get(array, 0), kiv_array_get_front(array));
    EXPECT_EQ(rec_value(kiv_array_get_back(array)), 1001u);
    log.calls.clear();
    kiv_array_set(array, 0, rec(50));
    // Replacing works in the existing slot, so a full array takes it without growing.
    EXPECT_EQ(log.calls, (std::vector<call>{{'d', 1008}, {'c', 50}}));
    EXPECT_EQ(rec_value(kiv_array_get_front(array)), 1050u);
    EXPECT_EQ(kiv_array_size(array), 8);
}

TEST(ArrayNullSlots, RecordsAreStoredAsGivenAndNullIsARecord)
{
    kiv_array *array = kiv_array_create(&null_ops, nullptr);
    kiv_array_insert_back(array, nullptr);
    kiv_array_insert_back(array, rec(2));
    kiv_array_insert_front(array, rec(1));
    EXPECT_EQ(kiv_array_size(array), 3);
    // A stored null counts as a record. get returns null for it just as for a bad index, so only
    // the size tells the two apart.
    EXPECT_EQ(kiv_array_empty(array), 0);
    EXPECT_EQ(kiv_array_get(array, 0), rec(1));
    EXPECT_EQ(kiv_array_get(array, 1), nullptr);
    EXPECT_EQ(kiv_array_get(array, 2), rec(2));
    kiv_array_set(array, 1, rec(5));
    EXPECT_EQ(kiv_array_get(array, 1), rec(5));
    // Removes rec(1), and the next call rec(2), so the replaced middle record is both front and
    // back.
    kiv_array_erase(array, 0);
    kiv_array_erase_back(array);
    EXPECT_EQ(kiv_array_get_front(array), rec(5));
    kiv_array_free(array);
}

} // namespace
