// A randomized run of every operation against std::deque, at sizes that
// drift up and down across the growth and shrink thresholds again and
// again, with the invariant checkers after every step and the callbacks
// counted: every value that enters through copy leaves exactly once,
// through destroy or a pop.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "array_support.h"

namespace {

using kiv_test::rec;
using kiv_test::rec_value;

constexpr long run_steps = kiv_test::run_length(2000000L, 500000L);

constexpr std::uint64_t seed = 20240611;

// The values copy hands out are rec(id) with a fresh id each time; live[id]
// says whether that value is still in the array.
struct ledger {
    std::vector<char> live{0};
    std::int64_t in_array = 0;
    std::string fault;

    void *enter()
    {
        live.push_back(1);
        ++in_array;
        return rec(live.size() - 1);
    }
    void leave(void *value, const char *how)
    {
        const std::uintptr_t id = rec_value(value);
        if (id >= live.size() || !live[id]) {
            if (fault.empty())
                fault = std::string(how) + " of a value that is not in the array: " + std::to_string(id);
            return;
        }
        live[id] = 0;
        --in_array;
    }
};

void *KIV_CALL ledger_copy(void *context, void *) { return static_cast<ledger *>(context)->enter(); }
void KIV_CALL ledger_destroy(void *context, void *record) { static_cast<ledger *>(context)->leave(record, "destroy"); }

const kiv_array_ops ledger_ops = {ledger_copy, ledger_destroy};
const kiv_array_ops plain_ops = {nullptr, nullptr};

class differential {
public:
    differential(bool counted, std::uint64_t seed_value) : counted_(counted), random_(seed_value)
    {
        array_ = kiv_array_create(counted ? &ledger_ops : &plain_ops, &ledger_);
    }

    // One random operation on both sides; empty, or what went wrong.
    std::string step()
    {
        adjust_drift();
        const int n = static_cast<int>(model_.size());
        if (pick(60000) == 0) {
            kiv_array_clear(array_);
            model_.clear();
            return check("clear");
        }
        // The drift decides between growing and shrinking; reads and
        // replacements come in between.
        const int roll = pick(100);
        if (roll < 10)
            return replace_or_read(n);
        if (roll < 10 + grow_percent_ * 90 / 100)
            return insert(n);
        return remove(n);
    }

    // Frees the array; empty when every value has left exactly once.
    std::string finish()
    {
        kiv_array_free(array_);
        array_ = nullptr;
        if (!ledger_.fault.empty())
            return ledger_.fault;
        for (std::size_t id = 0; id < ledger_.live.size(); ++id)
            if (ledger_.live[id])
                return "value " + std::to_string(id) + " never left the array";
        return "";
    }

    int largest_capacity() const { return largest_capacity_; }
    long capacity_changes() const { return capacity_changes_; }

private:
    int pick(int bound) { return static_cast<int>(random_() % static_cast<std::uint64_t>(bound)); }

    // Phases that grow, shrink or hover, each a few thousand steps long;
    // past 1500 records a phase turns to shrinking.
    void adjust_drift()
    {
        if (model_.size() > 1500)
            grow_percent_ = 30;
        if (--phase_left_ > 0)
            return;
        phase_left_ = 500 + pick(5000);
        static const int percents[] = {75, 50, 30, 52};
        grow_percent_ = percents[pick(4)];
    }

    void *caller_record() { return rec(static_cast<std::uintptr_t>(++caller_values_)); }

    // What the array stores for record: the copy's value when copy is set.
    void *stored(void *record) { return counted_ ? rec(ledger_.live.size() - 1) : record; }

    // Mostly an index in 0 .. top, sometimes one just outside or far off.
    int32_t index_around(int top)
    {
        switch (pick(20)) {
        case 0: return -1 - pick(3);
        case 1: return top + 1 + pick(3);
        case 2: return pick(2) ? INT32_MIN : INT32_MAX;
        default: return top < 0 ? 0 : pick(top + 1);
        }
    }

    std::string insert(int n)
    {
        void *record = caller_record();
        switch (pick(3)) {
        case 0: {
            const int32_t i = index_around(n);
            kiv_array_insert(array_, i, record);
            if (i >= 0 && i <= n)
                model_.insert(model_.begin() + i, stored(record));
            return check("insert");
        }
        case 1:
            kiv_array_insert_front(array_, record);
            model_.push_front(stored(record));
            return check("insert_front");
        default:
            kiv_array_insert_back(array_, record);
            model_.push_back(stored(record));
            return check("insert_back");
        }
    }

    std::string remove(int n)
    {
        switch (pick(5)) {
        case 0: {
            const int32_t i = index_around(n - 1);
            kiv_array_erase(array_, i);
            if (i >= 0 && i < n)
                model_.erase(model_.begin() + i);
            return check("erase");
        }
        case 1:
            kiv_array_erase_front(array_);
            if (n > 0)
                model_.pop_front();
            return check("erase_front");
        case 2:
            kiv_array_erase_back(array_);
            if (n > 0)
                model_.pop_back();
            return check("erase_back");
        case 3: {
            void *popped = kiv_array_pop_front(array_);
            void *expected = n > 0 ? model_.front() : nullptr;
            if (n > 0)
                model_.pop_front();
            return popped_check(popped, expected, "pop_front");
        }
        default: {
            void *popped = kiv_array_pop_back(array_);
            void *expected = n > 0 ? model_.back() : nullptr;
            if (n > 0)
                model_.pop_back();
            return popped_check(popped, expected, "pop_back");
        }
        }
    }

    std::string replace_or_read(int n)
    {
        const int32_t i = index_around(n - 1);
        const bool valid = i >= 0 && i < n;
        if (pick(2) == 0) {
            void *got = kiv_array_get(array_, i);
            if (got != (valid ? model_[static_cast<std::size_t>(i)] : nullptr))
                return "get at " + std::to_string(i);
            return check("get");
        }
        // Half the replacements pass the value already stored.
        if (valid && pick(2) == 0) {
            const std::size_t values = ledger_.live.size();
            kiv_array_set(array_, i, model_[static_cast<std::size_t>(i)]);
            if (ledger_.live.size() != values)
                return "set with the stored value copied";
            return check("set (same)");
        }
        void *record = caller_record();
        kiv_array_set(array_, i, record);
        if (valid)
            model_[static_cast<std::size_t>(i)] = stored(record);
        return check("set");
    }

    std::string popped_check(void *popped, void *expected, const char *how)
    {
        if (popped != expected)
            return std::string(how) + " handed back the wrong record";
        if (counted_ && popped != nullptr)
            ledger_.leave(popped, how);
        return check(how);
    }

    // After every step: both checkers, the count, the ends and every
    // record; and the ledger holds exactly the values the model holds.
    std::string check(const char *how)
    {
        std::string what = std::string(how) + ": ";
        if (!ledger_.fault.empty())
            return what + ledger_.fault;
        if (const char *problem = kiv::array_check(array_))
            return what + problem;
        if (const char *problem = kiv::array_check_occupancy(array_))
            return what + problem;
        const int32_t n = static_cast<int32_t>(model_.size());
        if (kiv_array_size(array_) != n)
            return what + "size " + std::to_string(kiv_array_size(array_)) + " != " + std::to_string(n);
        if (kiv_array_empty(array_) != (n == 0 ? 1 : 0))
            return what + "empty is wrong";
        if (kiv_array_get_front(array_) != (n ? model_.front() : nullptr) ||
            kiv_array_get_back(array_) != (n ? model_.back() : nullptr))
            return what + "an end is wrong";
        for (int32_t i = 0; i < n; ++i)
            if (kiv_array_get(array_, i) != model_[static_cast<std::size_t>(i)])
                return what + "record " + std::to_string(i) + " differs";
        if (counted_ && ledger_.in_array != n)
            return what + std::to_string(ledger_.in_array) + " values live for " + std::to_string(n) + " records";
        const int capacity = array_->buffer != nullptr ? array_test::capacity(array_) : 0;
        if (capacity != last_capacity_) {
            ++capacity_changes_;
            last_capacity_ = capacity;
            if (capacity > largest_capacity_)
                largest_capacity_ = capacity;
        }
        return "";
    }

    bool counted_;
    std::mt19937_64 random_;
    ledger ledger_;
    kiv_array *array_ = nullptr;
    std::deque<void *> model_;
    long caller_values_ = 0;
    int phase_left_ = 0;
    int grow_percent_ = 50;
    int last_capacity_ = 0;
    int largest_capacity_ = 0;
    long capacity_changes_ = 0;
};

void run(bool counted, long steps)
{
    differential d(counted, seed);
    for (long s = 1; s <= steps; ++s) {
        const std::string problem = d.step();
        ASSERT_EQ(problem, "") << "seed " << seed << ", step " << s;
    }
    // The run is only worth something if it crossed the thresholds often.
    EXPECT_GE(d.largest_capacity(), 1024);
    EXPECT_GE(d.capacity_changes(), steps / 20000);
    EXPECT_EQ(d.finish(), "") << "seed " << seed;
}

TEST(ArrayRandom, AgreesWithADequeAndEveryCopiedValueLeavesOnce) { run(true, run_steps); }

TEST(ArrayRandom, AgreesWithADequeWithoutCallbacks) { run(false, run_steps / 4); }

} // namespace
