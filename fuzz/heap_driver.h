// The binary heap against a std::set of (key, id): the heap's top must
// carry the least key and be one of the records the model holds with it;
// whichever of equal records it is, that exact record is what pop, erase_top
// and shift remove. The model also follows the capacity (8 x 2^k, doubled
// when full, halved at a third).
//
// Input: one byte of ownership, one byte choosing the key space (a few
// keys, so that ties are common, or many), then operations.
#ifndef KIV_FUZZ_HEAP_DRIVER_H
#define KIV_FUZZ_HEAP_DRIVER_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "harness.h"
#include "heap/heap.h"

namespace kiv_fuzz {

// The input byte is reduced modulo count_, so adding or reordering operations changes what a saved
// input does.
enum class heap_op : std::uint8_t {
    insert,    // key
    pop,       //
    erase_top, //
    shift,     // key
    clear,     //
    fill,      // count, then a key for each
    drain,     // count, bits: pop or erase_top for each
    fail_next_allocation,
    count_
};

namespace heap_detail {

// Comparing instead of subtracting keeps the sign right for any two unsigned keys.
inline std::int32_t KIV_CALL compare(void *, void *a, void *b)
{
    return key_of(a) < key_of(b) ? -1 : key_of(a) > key_of(b) ? 1 : 0;
}

// Applies each operation to the heap and to model_, then compares the two in verify. The methods
// return an empty string on success and a description of the mismatch otherwise, which ends the
// run.
class driver {
public:
    driver(input &in, stats &figures, faults mode)
        : in_(in), recs_(static_cast<ownership>(in.byte() % static_cast<int>(ownership::count_))),
          run_("heap", figures, mode)
    {
        const std::uint32_t spaces[] = {4, 64, 65536};
        keys_ = spaces[in.byte() % 3];
        // A null callback tells the heap that the chosen ownership mode does not copy, or does not
        // destroy, its records.
        ops_ = kiv_heap_ops{compare, recs_.copies() ? records_copy : nullptr,
                            recs_.destroys() ? records_destroy : nullptr};
    }

    std::string go()
    {
        auto create = [&] { return (heap_ = kiv_heap_create(&ops_, &recs_)) != nullptr; };
        return drive(run_, in_, create, [&] { return step(); }, [&] { return finish(); },
                     [&] { kiv_heap_free(heap_); });
    }

private:
    using entry = std::pair<std::uint32_t, std::uint32_t>; // key, id

    std::uint32_t key() { return in_.below(keys_); }
    std::int32_t count() const { return static_cast<std::int32_t>(model_.size()); }

    std::string step()
    {
        auto op = static_cast<heap_op>(in_.byte() % static_cast<int>(heap_op::count_));
        switch (op) {
        case heap_op::insert:
            return insert(key());
        case heap_op::pop:
            return remove(true);
        case heap_op::erase_top:
            return remove(false);
        case heap_op::shift:
            return shift(key());
        case heap_op::clear:
            return clear();
        case heap_op::fill:
        case heap_op::drain: {
            int n = 1 + in_.below(64);
            // One byte serves the whole drain, its bits reused every eight removals: 0x05 pops at
            // i = 0, 2, 8, 10 and so on, and uses erase_top for the rest.
            std::uint8_t bits = op == heap_op::drain ? in_.byte() : 0;
            for (int i = 0; i < n; ++i) {
                std::string problem =
                    op == heap_op::fill ? insert(key()) : remove((bits >> (i % 8)) & 1);
                if (!problem.empty())
                    return problem;
            }
            return "";
        }
        case heap_op::fail_next_allocation:
        // The modulo in step never yields count_; the case only completes the switch.
        case heap_op::count_:
            run_.fail_next_allocation();
            return "";
        }
        return "";
    }

    // Passes a new record to the heap and updates the model only if no allocation failed.
    std::string insert(std::uint32_t key)
    {
        run_.begin("insert");
        box *record = recs_.make(key);
        // Taken before the call, while count and capacity still describe the heap as it was. A
        // fresh heap has 0 of 0 and so needs room too.
        bool needs_room = count() == capacity_;
        recs_.begin_op();
        alloc_probe probe;
        kiv_heap_insert(heap_, record);
        run_.end_op(probe);
        KIV_FUZZ_EXPECT(run_, recs_.destroyed().empty(), "an insertion destroyed a record");
        KIV_FUZZ_EXPECT(run_, needs_room || !probe.allocated(),
                        "an insertion into a heap with room allocated");
        bool stored = !probe.failed();
        // An insertion that fails for want of memory must not have called copy, so no copy is left
        // without an owner.
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == (stored && recs_.copies() ? 1 : 0),
                        "copy called " + str(recs_.copy_calls()) + " times");
        if (stored) {
            if (needs_room)
                capacity_ = capacity_ == 0 ? 8 : 2 * capacity_;
            // The heap holds the copy when there is one, so the model must record the copy's id
            // and not that of the record passed in.
            model_.insert({key, recs_.copies() ? recs_.last_copy() : record->id});
        }
        recs_.settle(record, stored);
        return verify();
    }

    // The model's entry for the record the heap shows as its top.
    std::string find_top(std::set<entry>::iterator &at)
    {
        void *top = kiv_heap_top(heap_);
        at = model_.end();
        if (model_.empty()) {
            KIV_FUZZ_EXPECT(run_, top == nullptr, "an empty heap shows a top");
            return "";
        }
        KIV_FUZZ_EXPECT(run_, top != nullptr, "a heap of records shows no top");
        // Looking up key and id together tells equal keys apart, so the iterator names the exact
        // record the next removal must take.
        at = model_.find({key_of(top), id_of(top)});
        KIV_FUZZ_EXPECT(run_, at != model_.end(), "the top is not a stored record");
        // The set sorts by key first, so its first entry carries the least key.
        KIV_FUZZ_EXPECT(run_, at->first == model_.begin()->first,
                        "the top has key " + str(at->first) + ", the least is " +
                            str(model_.begin()->first));
        return "";
    }

    // Takes the top off, either handing it to the caller (pop) or leaving the heap to dispose of
    // it (erase_top).
    std::string remove(bool pop)
    {
        run_.begin(pop ? "pop" : "erase_top");
        std::set<entry>::iterator top;
        if (std::string p = find_top(top); !p.empty())
            return p;
        // The id is read before the removal; 0 stands for no record.
        std::uint32_t expected = top == model_.end() ? 0 : top->second;
        recs_.begin_op();
        alloc_probe probe;
        void *popped = nullptr;
        if (pop)
            popped = kiv_heap_pop(heap_);
        else
            kiv_heap_erase_top(heap_);
        run_.end_op(probe);
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == 0, "a removal called copy");
        std::vector<std::uint32_t> want;
        // Only erase_top calls destroy: a popped record passes to the driver, which drops it
        // below.
        if (!pop && expected != 0 && recs_.destroys())
            want.push_back(expected);
        KIV_FUZZ_EXPECT(run_, recs_.destroyed() == want,
                        "destroyed " + ids(recs_.destroyed()) + ", expected " + ids(want));
        if (pop) {
            KIV_FUZZ_EXPECT(run_, id_of(popped) == expected,
                            "popped " + str(id_of(popped)) + ", the top was " + str(expected));
            if (recs_.destroys())
                recs_.drop(popped);
        }
        // Returning here also keeps the end iterator away from model_.erase.
        if (top == model_.end()) {
            KIV_FUZZ_EXPECT(run_, !probe.allocated(), "a removal from an empty heap allocated");
            return verify();
        }
        model_.erase(top);
        // With capacity 16, going from 6 records to 5 gives 15 <= 16 and halves it to 8, which is
        // the floor. After a failed halving the condition still holds, so the next removal expects
        // another attempt.
        if (3 * count() <= capacity_ && capacity_ > 8) {
            if (probe.failed())
                shrink_failed_ = true; // the larger array stays, emptier than H4 allows
            else
                capacity_ /= 2;
        }
        return verify();
    }

    // Swaps the top for a new record in one call. The count stays the same, so no allocation is
    // allowed and the capacity is left alone.
    std::string shift(std::uint32_t key)
    {
        run_.begin("shift");
        std::set<entry>::iterator top;
        if (std::string p = find_top(top); !p.empty())
            return p;
        box *record = recs_.make(key);
        recs_.begin_op();
        alloc_probe probe;
        void *out = kiv_heap_shift(heap_, record);
        run_.end_op(probe);
        KIV_FUZZ_EXPECT(run_, !probe.allocated(), "shift allocated");
        KIV_FUZZ_EXPECT(run_, recs_.destroyed().empty(), "shift destroyed a record");
        // Copy is expected even on an empty heap, where the result is handed straight back.
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == (recs_.copies() ? 1 : 0),
                        "copy called " + str(recs_.copy_calls()) + " times");
        std::uint32_t value = recs_.copies() ? recs_.last_copy() : record->id;
        if (top == model_.end()) {
            // An empty heap hands the copied record straight back.
            KIV_FUZZ_EXPECT(run_, id_of(out) == value, "shift on an empty heap gave another record");
        } else {
            KIV_FUZZ_EXPECT(run_, id_of(out) == top->second,
                            "shift gave " + str(id_of(out)) + ", the top was " + str(top->second));
            model_.erase(top);
            model_.insert({key, value});
        }
        // With copy, the heap never took the original, so it is dropped here. Without copy, an
        // empty heap returns the record itself, and only the drop of out below may release it.
        if (recs_.copies())
            recs_.drop(record);
        if (recs_.destroys())
            recs_.drop(out);
        return verify();
    }

    std::string clear()
    {
        run_.begin("clear");
        recs_.begin_op();
        kiv_heap_clear(heap_);
        if (std::string p = expect_each_destroyed(run_, recs_, ids_of(model_), "clear"); !p.empty())
            return p;
        // Emptied only after the check above, which needs the ids of the records that were stored.
        model_.clear();
        // Clearing gives up the array, so the next insertion allocates 8 entries again, and an
        // earlier failed halving no longer matters.
        capacity_ = 0;
        shrink_failed_ = false;
        return verify();
    }

    // Runs after each change. The structural check comes first, so that size, capacity and top are
    // compared only on a heap whose structure holds.
    std::string verify()
    {
        KIV_FUZZ_EXPECT(run_, recs_.problem().empty(), recs_.problem());
        if (const char *broken = kiv::heap_check(heap_))
            return run_.fail(broken);
        // After a failed halving the array may be emptier than the occupancy rule permits, so that
        // check stays off until clear.
        if (!shrink_failed_) {
            if (const char *broken = kiv::heap_check_occupancy(heap_))
                return run_.fail(broken);
        }
        KIV_FUZZ_EXPECT(run_, kiv_heap_size(heap_) == count(),
                        "size " + str(kiv_heap_size(heap_)) + ", model " + str(count()));
        KIV_FUZZ_EXPECT(run_, kiv_heap_empty(heap_) == (model_.empty() ? 1 : 0), "empty is wrong");
        KIV_FUZZ_EXPECT(run_, heap_->capacity == capacity_,
                        "capacity " + str(heap_->capacity) + ", model " + str(capacity_));
        std::set<entry>::iterator top;
        return find_top(top);
    }

    // Passes on the ids still in the model, so that freeing a heap that holds records is checked
    // as well.
    std::string finish()
    {
        return expect_freed(run_, recs_, ids_of(model_), [this] { kiv_heap_free(heap_); });
    }

    input &in_;
    // Must stay declared before run_ and be initialized from the first input byte; the constructor
    // body then reads the key space from the second.
    records recs_;
    run run_;
    std::uint32_t keys_ = 4;
    kiv_heap_ops ops_{};
    kiv_heap *heap_ = nullptr;
    // Ordered by key, then id, so records with equal keys coexist as separate entries.
    std::set<entry> model_;
    std::int32_t capacity_ = 0;
    bool shrink_failed_ = false;
};

} // namespace heap_detail

// Returns an empty string when heap and model agree throughout, or else the first mismatch. The
// input is a local that outlives the driver, which keeps a reference to it.
inline std::string run_heap(const std::uint8_t *data, std::size_t size, stats &figures,
                            faults mode = faults::from_input)
{
    input in(data, size);
    return heap_detail::driver(in, figures, mode).go();
}

} // namespace kiv_fuzz

#endif
