// The ordered dictionary against std::multimap, which keeps equal keys in
// insertion order as the dictionary does.
//
// Input: one byte of ownership, one byte choosing the key space (small, so
// that equal records are common, or wide), then operations. Positions are
// drawn among the nodes the harness holds; each one is checked to keep its
// record for as long as it lives.
#ifndef KIV_FUZZ_DICT_DRIVER_H
#define KIV_FUZZ_DICT_DRIVER_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "dict/dict.h"
#include "harness.h"

namespace kiv_fuzz {

// step() takes a byte modulo count_ (13), so bytes 0 and 13 both mean insert. The order of the
// enumerators is the input encoding: moving one changes what stored inputs decode to.
enum class dict_op : std::uint8_t {
    insert,      // key
    erase,       // position
    find_first,  // key
    find_last,   // key
    lower_bound, // key
    upper_bound, // key
    step,        // position: next and prev
    ends,        // first and last
    walk,        // the whole order, both ways
    clear,       //
    fill,        // count: a burst of insertions
    drain,       // count: a burst of erasures
    fail_next_allocation,
    count_
};

namespace dict_detail {

// The key is a bare number, as search() passes it, not a box; compare() below takes two boxes.
inline std::int32_t KIV_CALL compare_key(void *, const void *key, void *stored)
{
    std::uint32_t k = *static_cast<const std::uint32_t *>(key);
    return k < key_of(stored) ? -1 : k > key_of(stored) ? 1 : 0;
}

inline std::int32_t KIV_CALL compare(void *, void *record, void *stored)
{
    return key_of(record) < key_of(stored) ? -1 : key_of(record) > key_of(stored) ? 1 : 0;
}

class driver {
public:
    driver(input &in, stats &figures, faults mode)
        : in_(in), recs_(static_cast<ownership>(in.byte() % static_cast<int>(ownership::count_))),
          run_("dict", figures, mode)
    {
        // The initializer list has already read the ownership byte, so this reads the second one.
        // With 8 keys repeats are frequent; 65536 makes each key cost two input bytes.
        const std::uint32_t spaces[] = {8, 64, 65536};
        keys_ = spaces[in.byte() % 3];
        // Copying fills both slots, owning only destroy, borrowing neither; a null slot is how the
        // dictionary learns the mode.
        ops_ = kiv_dict_ops{compare_key, compare, recs_.copies() ? records_copy : nullptr,
                            recs_.destroys() ? records_destroy : nullptr};
    }

    std::string go()
    {
        // Stores the handle in dict_ because the steps, finish() and the discarding lambda all
        // reach the dictionary through it. When creation fails, drive() calls none of them.
        auto create = [&] { return (dict_ = kiv_dict_create(&ops_, &recs_)) != nullptr; };
        return drive(run_, in_, create, [&] { return step(); }, [&] { return finish(); },
                     [&] { kiv_dict_free(dict_); });
    }

private:
    using order = std::multimap<std::uint32_t, std::uint32_t>; // key -> id

    // Ties a node to its model entry. The iterator can be kept because a multimap's iterators stay
    // valid until their own entry is erased.
    struct position {
        kiv_dict_node *node;
        order::iterator at;
        std::size_t index; // in held_
    };

    std::uint32_t key() { return in_.below(keys_); }

    // One of the held positions, by the input; null when there is none.
    position *pick()
    {
        if (held_.empty())
            return nullptr;
        // The pointer survives later insertions into positions_, but not forget() of the same id.
        return &positions_.at(held_[in_.below(static_cast<std::uint32_t>(held_.size()))]);
    }

    std::uint32_t id_at(order::const_iterator it) const
    {
        // The end maps to 0, as a null node does in id_of_node(). Real ids start at 1, so the two
        // cannot be confused.
        return it == model_.end() ? 0 : it->second;
    }

    kiv_dict_node *node_of(std::uint32_t id) const
    {
        return id == 0 ? nullptr : positions_.at(id).node;
    }

    // The id a returned node holds, checking that it is a held position.
    std::uint32_t id_of_node(kiv_dict_node *node, std::string &problem) const
    {
        if (node == nullptr)
            return 0;
        std::uint32_t id = id_of(kiv_dict_record(node));
        // Looks the record's id up and then compares the node pointer too, so a known record
        // reached through a different node is also reported.
        auto it = positions_.find(id);
        if (it == positions_.end() || it->second.node != node)
            problem = "a node that is not the position of its record";
        return id;
    }

    std::string expect_node(const char *what, kiv_dict_node *got, order::const_iterator want)
    {
        std::string problem;
        std::uint32_t id = id_of_node(got, problem);
        KIV_FUZZ_EXPECT(run_, problem.empty(), problem);
        KIV_FUZZ_EXPECT(run_, id == id_at(want),
                        std::string(what) + " gave " + str(id) + ", expected " + str(id_at(want)));
        return "";
    }

    std::string step()
    {
        auto op = static_cast<dict_op>(in_.byte() % static_cast<int>(dict_op::count_));
        switch (op) {
        case dict_op::insert:
            return insert(key());
        case dict_op::erase:
            return erase(pick());
        case dict_op::find_first:
        case dict_op::find_last:
        case dict_op::lower_bound:
        case dict_op::upper_bound:
            return search(op, key());
        case dict_op::step:
            return neighbours(pick());
        case dict_op::ends:
            run_.begin("ends");
            if (std::string p = expect_node("first", kiv_dict_first(dict_), model_.begin()); !p.empty())
                return p;
            return expect_node("last", kiv_dict_last(dict_),
                               model_.empty() ? model_.end() : std::prev(model_.end()));
        case dict_op::walk:
            run_.begin("walk");
            return walk();
        case dict_op::clear:
            return clear();
        case dict_op::fill:
        case dict_op::drain: {
            // Gives 1 to 64: byte 0 means 1, byte 63 means 64, byte 64 means 1 again. The burst
            // runs its full count even when the input ends inside it, the missing bytes reading as
            // 0.
            int count = 1 + in_.below(64);
            for (int i = 0; i < count; ++i) {
                std::string problem = op == dict_op::fill ? insert(key()) : erase(pick());
                if (!problem.empty())
                    return problem;
            }
            return "";
        }
        // The armed failure waits for the next insertion, since insert() is the only operation
        // here that calls end_op(). The modulo never yields count_.
        case dict_op::fail_next_allocation:
        case dict_op::count_:
            run_.fail_next_allocation();
            return "";
        }
        return "";
    }

    std::string insert(std::uint32_t key)
    {
        run_.begin("insert");
        box *record = recs_.make(key);
        recs_.begin_op();
        alloc_probe probe;
        kiv_dict_node *node = kiv_dict_insert(dict_, record);
        run_.end_op(probe);
        KIV_FUZZ_EXPECT(run_, recs_.destroyed().empty(), "an insertion destroyed a record");
        // Without memory the dictionary must fail before it calls copy, so there is no copied box
        // to lose. settle() then frees the caller's box, except when borrowing, and verify()
        // checks that the dictionary is unchanged.
        if (probe.failed()) {
            KIV_FUZZ_EXPECT(run_, node == nullptr, "an insertion without memory returned a node");
            KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == 0, "an insertion without memory called copy");
            recs_.settle(record, false);
            return verify();
        }
        KIV_FUZZ_EXPECT(run_, node != nullptr, "an insertion returned null with memory to spare");
        KIV_FUZZ_EXPECT(run_, recs_.copy_calls() == (recs_.copies() ? 1 : 0),
                        "copy called " + str(recs_.copy_calls()) + " times");
        // When copying, the stored box has its own id: the caller's box may be 5 and the copy 6,
        // and the model must hold 6. This has to come before settle(), which frees the caller's
        // box in that mode.
        std::uint32_t id = recs_.copies() ? recs_.last_copy() : record->id;
        KIV_FUZZ_EXPECT(run_, id_of(kiv_dict_record(node)) == id, "the new node holds another record");
        recs_.settle(record, true);
        // A multimap puts a new entry after those with an equal key, which is the order the
        // dictionary is held to.
        auto at = model_.insert({key, id});
        positions_[id] = position{node, at, held_.size()};
        held_.push_back(id);
        return verify();
    }

    // Removes an id in constant time by moving the last one into its place: forgetting 4 in [4, 7,
    // 9] leaves [9, 7], with the index of 9 now 0. When the id is itself the last, both writes
    // change nothing; this is why the entry in positions_ is erased only at the end.
    void forget(std::uint32_t id)
    {
        position &p = positions_.at(id);
        std::uint32_t moved = held_.back();
        held_[p.index] = moved;
        positions_.at(moved).index = p.index;
        held_.pop_back();
        positions_.erase(id);
    }

    std::string erase(position *victim)
    {
        run_.begin("erase");
        if (victim == nullptr)
            return "";
        // Both are taken first because the model erasure invalidates victim->at and forget() ends
        // the life of *victim. The successor's iterator stays valid, also when it is the end.
        std::uint32_t id = victim->at->second;
        order::iterator after = std::next(victim->at);
        recs_.begin_op();
        kiv_dict_node *next = kiv_dict_erase(dict_, victim->node);
        std::vector<std::uint32_t> destroyed;
        if (recs_.destroys())
            destroyed.push_back(id);
        KIV_FUZZ_EXPECT(run_, recs_.destroyed() == destroyed,
                        "destroyed " + ids(recs_.destroyed()) + ", expected " + ids(destroyed));
        model_.erase(victim->at);
        // Comes before the check of the returned node, so that returning the erased record's
        // position counts as a mismatch.
        forget(id);
        if (std::string p = expect_node("erase", next, after); !p.empty())
            return p;
        return verify();
    }

    std::string search(dict_op op, std::uint32_t key)
    {
        switch (op) {
        case dict_op::find_first: {
            run_.begin("find_first");
            // An absent key gives an empty range and so expects null, where the bounds still
            // expect a neighbour: with keys 2 and 5, find_first of 3 gives null but lower_bound
            // gives 5.
            auto range = model_.equal_range(key);
            return expect_node("find_first", kiv_dict_find_first(dict_, &key),
                               range.first == range.second ? model_.end() : range.first);
        }
        case dict_op::find_last: {
            run_.begin("find_last");
            auto range = model_.equal_range(key);
            // The range ends one past the newest equal record, so its predecessor is the one
            // expected.
            return expect_node("find_last", kiv_dict_find_last(dict_, &key),
                               range.first == range.second ? model_.end() : std::prev(range.second));
        }
        case dict_op::lower_bound:
            run_.begin("lower_bound");
            return expect_node("lower_bound", kiv_dict_lower_bound(dict_, &key),
                               model_.lower_bound(key));
        default:
            run_.begin("upper_bound");
            return expect_node("upper_bound", kiv_dict_upper_bound(dict_, &key),
                               model_.upper_bound(key));
        }
    }

    std::string neighbours(position *p)
    {
        run_.begin("step");
        if (p == nullptr)
            return "";
        KIV_FUZZ_EXPECT(run_, id_of(kiv_dict_record(p->node)) == p->at->second,
                        "a node lost its record");
        if (std::string problem = expect_node("next", kiv_dict_next(p->node), std::next(p->at));
            !problem.empty())
            return problem;
        // The first position is handled apart because std::prev of begin() is undefined; null is
        // expected there.
        return expect_node("prev", kiv_dict_prev(p->node),
                           p->at == model_.begin() ? model_.end() : std::prev(p->at));
    }

    std::string walk()
    {
        std::vector<std::uint32_t> want;
        for (const auto &entry : model_)
            want.push_back(entry.second);
        std::vector<std::uint32_t> forward, backward;
        // Stops one node beyond the expected length. With 3 records it collects at most 4, so a
        // cycle in the links ends as a mismatch instead of an endless loop.
        for (kiv_dict_node *n = kiv_dict_first(dict_); n != nullptr && forward.size() <= want.size();
             n = kiv_dict_next(n))
            forward.push_back(id_of(kiv_dict_record(n)));
        for (kiv_dict_node *n = kiv_dict_last(dict_); n != nullptr && backward.size() <= want.size();
             n = kiv_dict_prev(n))
            backward.push_back(id_of(kiv_dict_record(n)));
        std::reverse(backward.begin(), backward.end());
        KIV_FUZZ_EXPECT(run_, forward == want, "the forward walk gave " + ids(forward) +
                                                   ", expected " + ids(want));
        KIV_FUZZ_EXPECT(run_, backward == want, "the backward walk gave " + ids(backward) +
                                                    ", expected " + ids(want));
        // The walks compare only ids, so this goes through the node pointers kept since insertion
        // and checks that each still has its record.
        for (const auto &entry : positions_) {
            KIV_FUZZ_EXPECT(run_, id_of(kiv_dict_record(entry.second.node)) == entry.first,
                            "node of record " + str(entry.first) + " holds another record");
        }
        return "";
    }

    std::string clear()
    {
        run_.begin("clear");
        recs_.begin_op();
        kiv_dict_clear(dict_);
        // The order of destruction is left free: the ids are compared as sorted lists, and none
        // are expected when borrowing.
        if (std::string p = expect_each_destroyed(run_, recs_, ids_of(model_), "clear"); !p.empty())
            return p;
        model_.clear();
        // Every held node pointer is dead after a clear, so none may remain to be picked. The
        // dictionary itself stays in use.
        positions_.clear();
        held_.clear();
        return verify();
    }

    // Runs after each change. A bad callback is reported first, then a broken structure, and only
    // then are size and contents compared.
    std::string verify()
    {
        KIV_FUZZ_EXPECT(run_, recs_.problem().empty(), recs_.problem());
        if (const char *broken = kiv::dict_check(dict_))
            return run_.fail(broken);
        auto count = static_cast<std::int32_t>(model_.size());
        KIV_FUZZ_EXPECT(run_, kiv_dict_size(dict_) == count,
                        "size " + str(kiv_dict_size(dict_)) + ", model " + str(count));
        KIV_FUZZ_EXPECT(run_, kiv_dict_empty(dict_) == (count == 0 ? 1 : 0), "empty is wrong");
        // A walk costs time linear in the size. Up to 32 records it follows every change; above
        // that it follows every 64th check, the counter advancing only while the dictionary is
        // large.
        if (count <= 32 || ++since_walk_ >= 64) {
            since_walk_ = 0;
            return walk();
        }
        return "";
    }

    std::string finish()
    {
        // The model still lists what the dictionary holds, so it supplies the ids the free must
        // destroy.
        return expect_freed(run_, recs_, ids_of(model_), [this] { kiv_dict_free(dict_); });
    }

    input &in_;
    // Its address is the callback context, so the driver has to stay in place while the dictionary
    // lives.
    records recs_;
    run run_;
    std::uint32_t keys_ = 8;
    kiv_dict_ops ops_{};
    kiv_dict *dict_ = nullptr;
    order model_;
    std::unordered_map<std::uint32_t, position> positions_; // id -> position
    std::vector<std::uint32_t> held_;                       // ids, to pick from
    int since_walk_ = 0;
};

} // namespace dict_detail

inline std::string run_dict(const std::uint8_t *data, std::size_t size, stats &figures,
                            faults mode = faults::from_input)
{
    // The driver keeps a reference to this input, so it must outlive the run. Each call starts
    // with a new dictionary, model and set of records.
    input in(data, size);
    return dict_detail::driver(in, figures, mode).go();
}

} // namespace kiv_fuzz

#endif
