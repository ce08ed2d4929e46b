// The ring-buffer array against std::deque.
//
// The model follows the capacity too: 8 slots at the first insertion,
// doubled by an insertion into a full buffer, halved by a removal that
// leaves a third or less, kept when that halving cannot get memory.
//
// Input: one byte of ownership (harness.h), then operations, each an opcode
// byte and its arguments. Indices are drawn over 0 .. size, with a few bytes
// reserved for the far ones (negative, size + 1, INT32_MIN, INT32_MAX).
// Bursts of insertions and removals carry the buffer through several
// doublings and halvings and across its seam.
#ifndef KIV_FUZZ_ARRAY_DRIVER_H
#define KIV_FUZZ_ARRAY_DRIVER_H

#include <cstdint>
#include <deque>
#include <string>

#include "array/array.h"
#include "harness.h"

namespace kiv_fuzz {

// An opcode byte is reduced modulo count_, so every byte names an operation: with 16 operations,
// byte 44 gives 44 % 16 = 12, a fill. Inserting or reordering entries changes what existing input
// bytes mean.
enum class array_op : std::uint8_t {
    insert,       // index
    erase,        // index
    get,          // index
    set,          // index
    set_same,     // index: sets the record already stored there
    insert_front, //
    insert_back,  //
    erase_front,  //
    erase_back,   //
    pop_front,    //
    pop_back,     //
    clear,        //
    fill,         // count, side bits: a burst of insert_front / insert_back
    drain,        // count, side bits: a burst of pop or erase at either end
    insert_null,  // index: a null record, which the array stores like any other
    fail_next_allocation,
    count_
};

namespace array_detail {

// An index argument: usually 0 .. n, sometimes one of the far ones.
inline std::int32_t decode_index(input &in, std::int32_t n)
{
    // The eight values 0xF8 .. 0xFF each pick one entry of the far table, so 0xFB picks far[3],
    // which is n + 1. The table and the threshold have to change together. Any other value is used
    // up, and the index comes from a further draw.
    std::uint8_t pick = in.byte();
    if (pick >= 0xF8) {
        const std::int32_t far[] = {INT32_MIN, -1, -2, n + 1, n + 2, INT32_MAX, INT32_MIN + 1, n};
        return far[pick - 0xF8];
    }
    // The bound is n + 1 so that n itself can come up: it is the append position for an insertion
    // and the first invalid index for everything else. It also keeps the bound at 1 when the array
    // is empty.
    return static_cast<std::int32_t>(in.below(static_cast<std::uint32_t>(n) + 1));
}

// Runs each operation on the real array and on a deque of record ids, then compares the two. An
// operation works out from the model what should happen before it calls the array, checks the
// allocations, copies and destructions the call caused, updates the model, and ends in verify().
// An empty string means that the step found nothing wrong.
class driver {
public:
    // The ownership byte is read while recs_ is initialized, ahead of any opcode. It decides which
    // of the two callbacks the array gets; the other checks ask recs_ the same questions, so the
    // expectations follow the callbacks.
    driver(input &in, stats &figures, faults mode)
        : in_(in), recs_(static_cast<ownership>(in.byte() % static_cast<int>(ownership::count_))),
          run_("array", figures, mode)
    {
        ops_.copy = recs_.copies() ? records_copy : nullptr;
        ops_.destroy = recs_.destroys() ? records_destroy : nullptr;
    }

    std::string go()
    {
        auto create = [&] { return (array_ = kiv_array_create(&ops_, &recs_)) != nullptr; };
        return drive(run_, in_, create, [&] { return step(); }, [&] { return finish(); },
                     [&] { kiv_array_free(array_); });
    }

private:
    std::int32_t size() const { return static_cast<std::int32_t>(model_.size()); }

    // A record handed back by a pop: the caller owns it now.
    void take_back(void *record)
    {
        // A pop must not call destroy, so in the modes where the array owns its records the driver
        // has to drop the popped one itself, or it would still be there when finish() looks for
        // leftovers.
        if (recs_.destroys())
            recs_.drop(record);
    }

    std::string step()
    {
        auto op = static_cast<array_op>(in_.byte() % static_cast<int>(array_op::count_));
        switch (op) {
        case array_op::insert:
            return insert("insert", decode_index(in_, size()), where::at_index);
        case array_op::insert_null:
            return insert("insert_null", decode_index(in_, size()), where::at_index, true);
        case array_op::insert_front:
            return insert("insert_front", 0, where::front);
        case array_op::insert_back:
            return insert("insert_back", size(), where::back);
        case array_op::erase:
            return remove("erase", decode_index(in_, size()), where::at_index, false);
        case array_op::erase_front:
            return remove("erase_front", 0, where::front, false);
        case array_op::erase_back:
            // On an empty array this index is -1, which remove() treats as invalid. The call is
            // still made, so removing from nothing is tested too.
            return remove("erase_back", size() - 1, where::back, false);
        case array_op::pop_front:
            return remove("pop_front", 0, where::front, true);
        case array_op::pop_back:
            return remove("pop_back", size() - 1, where::back, true);
        case array_op::get:
            return get(decode_index(in_, size()));
        case array_op::set:
            return set(decode_index(in_, size()));
        case array_op::set_same:
            return set_same(decode_index(in_, size()));
        case array_op::clear:
            return clear();
        case array_op::fill:
        case array_op::drain: {
            // A burst has 1 to 64 steps, and the eight side bits repeat every eight steps. With
            // sides = 0x81, steps 0, 7, 8 and 15 work at the front and steps 1 to 6 at the back.
            // Bit 7 also selects pop over erase, so a popping drain takes every eighth record from
            // the front.
            int count = 1 + in_.below(64);
            std::uint8_t sides = in_.byte();
            bool pop = (sides >> 7) & 1;
            for (int i = 0; i < count; ++i) {
                bool front = (sides >> (i % 8)) & 1;
                std::string problem;
                if (op == array_op::fill)
                    problem = front ? insert("fill", 0, where::front)
                                    : insert("fill", size(), where::back);
                else
                    problem = front ? remove("drain", 0, where::front, pop)
                                    : remove("drain", size() - 1, where::back, pop);
                if (!problem.empty())
                    return problem;
            }
            return "";
        }
        case array_op::fail_next_allocation:
        case array_op::count_:
            run_.fail_next_allocation();
            return "";
        }
        return "";
    }

    // Which function an insertion or removal goes through.
    enum class where { at_index, front, back };

    // For front and back insertions the index only tells the model where the record goes; the
    // array is not given it. A null record is expected to go through copy like any other.
    std::string insert(const char *name, std::int32_t index, where kind, bool null = false)
    {
        run_.begin(name);
        void *record = null ? nullptr : recs_.make(0);
        bool valid = index >= 0 && index <= size();
        // Taken before the call, because the insertion changes the size. A new array has size 0
        // and capacity 0, so its first insertion counts as needing room.
        bool needs_room = size() == capacity_;
        recs_.begin_op();
        // The probe starts after the record is made, so that only the array's own call is
        // measured.
        alloc_probe probe;
        if (kind == where::front)
            kiv_array_insert_front(array_, record);
        else if (kind == where::back)
            kiv_array_insert_back(array_, record);
        else
            kiv_array_insert(array_, index, record);
        run_.end_op(probe);
        // An insertion that cannot get its buffer must leave the array as it was. The model is
        // then left alone, and verify() checks that size, capacity and contents still agree.
        bool stored = valid && !probe.failed();
        KIV_FUZZ_EXPECT(run_, (valid && needs_room) || !probe.allocated(),
                        "an insertion that needs no new buffer allocated");
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == (stored && recs_.copies() ? 1 : 0),
                        "copy called " + str(recs_.copy_calls()) + " times");
        KIV_FUZZ_EXPECT(run_, recs_.destroyed().empty(), "an insertion destroyed a record");
        if (stored) {
            if (needs_room)
                capacity_ = capacity_ == 0 ? 8 : 2 * capacity_;
            // With a copy callback the array holds the copy and not the record passed in, so the
            // model has to remember the copy's id.
            model_.insert(model_.begin() + index, recs_.copies() ? recs_.last_copy() : id_of(record));
        }
        recs_.settle(record, stored);
        return verify();
    }

    std::string remove(const char *name, std::int32_t index, where kind, bool pop)
    {
        run_.begin(name);
        bool valid = index >= 0 && index < size();
        // Read before the call, while the model still has the record. For an invalid index it is
        // 0, the id expected from a pop that finds nothing.
        std::uint32_t expected = valid ? model_[index] : 0;
        recs_.begin_op();
        alloc_probe probe;
        void *popped = nullptr;
        if (kind == where::at_index)
            kiv_array_erase(array_, index);
        else if (pop)
            popped = kind == where::front ? kiv_array_pop_front(array_) : kiv_array_pop_back(array_);
        else if (kind == where::front)
            kiv_array_erase_front(array_);
        else
            kiv_array_erase_back(array_);
        run_.end_op(probe);
        KIV_FUZZ_EXPECT(run_, valid || !probe.allocated(), "a removal from nothing allocated");
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == 0, "a removal called copy");
        // Only an erase destroys; a pop hands the record to the caller, so then the expected list
        // stays empty.
        bool destroys = valid && !pop && recs_.destroys();
        std::vector<std::uint32_t> want;
        if (destroys)
            want.push_back(expected);
        KIV_FUZZ_EXPECT(run_, recs_.destroyed() == want,
                        "destroyed " + ids(recs_.destroyed()) + ", expected " + ids(want));
        if (pop) {
            KIV_FUZZ_EXPECT(run_, id_of(popped) == expected,
                            "popped " + str(id_of(popped)) + ", expected " + str(expected));
            if (valid)
                take_back(popped);
        }
        if (valid) {
            // The model shrinks first, so the rule below sees the size after the removal. With
            // capacity 16, going down to 6 records keeps the buffer (18 > 16), and going down to 5
            // halves it to 8 (15 <= 16). It never goes below 8. If the halving fails the record is
            // gone all the same, and the next removal is expected to try again.
            model_.erase(model_.begin() + index);
            // A halving that cannot get its buffer keeps the larger one.
            if (3 * size() <= capacity_ && capacity_ > 8) {
                if (probe.failed())
                    shrink_failed_ = true;
                else
                    capacity_ /= 2;
            }
        }
        return verify();
    }

    std::string get(std::int32_t index)
    {
        run_.begin("get");
        bool valid = index >= 0 && index < size();
        std::uint32_t got = id_of(kiv_array_get(array_, index));
        KIV_FUZZ_EXPECT(run_, got == (valid ? model_[index] : 0),
                        "index " + str(index) + " gave record " + str(got));
        return verify();
    }

    std::string set(std::int32_t index)
    {
        run_.begin("set");
        void *record = recs_.make(0);
        bool valid = index >= 0 && index < size();
        // The old record's id is collected before the model is overwritten. Unlike insert, set has
        // no use for index == size: it must then neither copy nor destroy.
        std::vector<std::uint32_t> want;
        if (valid && recs_.destroys())
            want.push_back(model_[index]);
        recs_.begin_op();
        alloc_probe probe;
        kiv_array_set(array_, index, record);
        run_.end_op(probe);
        KIV_FUZZ_EXPECT(run_, !probe.allocated(), "set allocated");
        KIV_FUZZ_EXPECT(run_, recs_.destroyed() == want,
                        "destroyed " + ids(recs_.destroyed()) + ", expected " + ids(want));
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == (valid && recs_.copies() ? 1 : 0),
                        "copy called " + str(recs_.copy_calls()) + " times");
        if (valid)
            model_[index] = recs_.copies() ? recs_.last_copy() : id_of(record);
        recs_.settle(record, valid);
        return verify();
    }

    std::string set_same(std::int32_t index)
    {
        run_.begin("set_same");
        // Nothing is stored at such an index, so there is no record to set again.
        if (index < 0 || index >= size())
            return "";
        void *record = kiv_array_get(array_, index);
        recs_.begin_op();
        kiv_array_set(array_, index, record);
        // Without this exception an owning array would destroy the very record it is about to
        // keep. The model needs no update.
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == 0 && recs_.destroyed().empty(),
                        "setting the stored record called copy or destroy");
        return verify();
    }

    std::string clear()
    {
        run_.begin("clear");
        recs_.begin_op();
        kiv_array_clear(array_);
        std::vector<std::uint32_t> want;
        if (recs_.destroys())
            want.assign(model_.begin(), model_.end());
        // The lists are compared element by element, so the order of destruction counts as well as
        // the set of records.
        KIV_FUZZ_EXPECT(run_, recs_.destroyed() == want,
                        "clear destroyed " + ids(recs_.destroyed()) + ", expected front to back " +
                            ids(want));
        model_.clear();
        // Clearing gives up the buffer, so the next insertion starts again at 8 slots, and an
        // earlier failed halving no longer matters.
        capacity_ = 0;
        shrink_failed_ = false;
        return verify();
    }

    // After every step: the invariants, the count and (in full when small,
    // else now and then) the records in order.
    std::string verify()
    {
        KIV_FUZZ_EXPECT(run_, recs_.problem().empty(), recs_.problem());
        // The structure is checked before any record is read through it.
        if (const char *broken = kiv::array_check(array_))
            return run_.fail(broken);
        // A failed halving may leave the buffer emptier than the shrink rule
        // allows, until the array is cleared.
        if (!shrink_failed_) {
            if (const char *broken = kiv::array_check_occupancy(array_))
                return run_.fail(broken);
        }
        KIV_FUZZ_EXPECT(run_, kiv_array_size(array_) == size(),
                        "size " + str(kiv_array_size(array_)) + ", model " + str(size()));
        KIV_FUZZ_EXPECT(run_, kiv_array_empty(array_) == (model_.empty() ? 1 : 0), "empty is wrong");
        KIV_FUZZ_EXPECT(run_, kiv::array_capacity(array_) == capacity_,
                        "capacity " + str(kiv::array_capacity(array_)) + ", model " + str(capacity_));
        std::uint32_t front = model_.empty() ? 0 : model_.front();
        std::uint32_t back = model_.empty() ? 0 : model_.back();
        KIV_FUZZ_EXPECT(run_, id_of(kiv_array_get_front(array_)) == front, "get_front is wrong");
        KIV_FUZZ_EXPECT(run_, id_of(kiv_array_get_back(array_)) == back, "get_back is wrong");
        // Comparing all records after each step of a long burst would be slow. Above 64 records
        // only every 64th check is a full one; the ends, size and capacity are compared each time.
        if (model_.size() <= 64 || ++since_full_ >= 64) {
            since_full_ = 0;
            for (std::int32_t i = 0; i < size(); ++i) {
                KIV_FUZZ_EXPECT(run_, id_of(kiv_array_get(array_, i)) == model_[i],
                                "index " + str(i) + " holds " +
                                    str(id_of(kiv_array_get(array_, i))) + ", model " +
                                    str(model_[i]));
            }
        }
        return "";
    }

    std::string finish()
    {
        run_.begin("free");
        recs_.begin_op();
        kiv_array_free(array_);
        std::vector<std::uint32_t> want;
        if (recs_.destroys())
            want.assign(model_.begin(), model_.end());
        KIV_FUZZ_EXPECT(run_, recs_.destroyed() == want,
                        "free destroyed " + ids(recs_.destroyed()) + ", expected " + ids(want));
        // Asked only after the free, since until then the array may rightly hold records.
        if (std::string p = recs_.leftovers(); !p.empty())
            return run_.fail(p);
        return "";
    }

    input &in_;
    records recs_;
    run run_;
    kiv_array_ops ops_{};
    kiv_array *array_ = nullptr;
    // Holds ids instead of pointers, so that comparing never touches a record that may already be
    // destroyed.
    std::deque<std::uint32_t> model_;
    std::int32_t capacity_ = 0;
    bool shrink_failed_ = false;
    int since_full_ = 0;
};

} // namespace array_detail

// Each call builds a fresh input and driver, so runs share nothing here but figures.
inline std::string run_array(const std::uint8_t *data, std::size_t size, stats &figures,
                             faults mode = faults::from_input)
{
    input in(data, size);
    return array_detail::driver(in, figures, mode).go();
}

} // namespace kiv_fuzz

#endif
