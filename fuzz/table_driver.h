// The hash table against std::unordered_map and a model of its entry array.
//
// Iteration order is part of the table's behaviour: records come back in
// the order of the entries they occupy, new entries are taken from the most
// recently released one or else at the end, and a resize moves the records,
// in order, to the start of a fresh array. So the model keeps, beside the
// map from key to slot, the slots themselves, the free list and the
// capacity, and every step checks iteration order as well as content.
//
// Input: one byte of ownership, one byte choosing the hash (a fair mix, the
// key itself, or one that sends every key into one of three chains) and the
// key space, then operations as for the other drivers.
#ifndef KIV_FUZZ_TABLE_DRIVER_H
#define KIV_FUZZ_TABLE_DRIVER_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "harness.h"
#include "table/table.h"

namespace kiv_fuzz {

enum class table_op : std::uint8_t {
    insert,        // key: a new record
    insert_stored, // key: the stored record itself, when there is one
    erase,         // key
    erase_record,  // key: by an equal record
    find,          // key
    next,          // key: the record after the one equal to it
    walk,          // a whole iteration
    clear,         //
    fill,          // count: a burst of insertions
    drain,         // count: a burst of erasures of stored keys
    fail_next_allocation,
    count_
};

namespace table_detail {

enum class hashing : std::uint8_t { mix, identity, three_chains, count_ };

struct context : records {
    context(ownership mode, hashing hash) : records(mode), hash(hash) {}
    hashing hash;

    std::uint32_t hash_of(std::uint32_t key) const
    {
        switch (hash) {
        case hashing::mix:
            key ^= key >> 16;
            key *= 0x7FEB352Du;
            key ^= key >> 15;
            key *= 0x846CA68Bu;
            return key ^ (key >> 16);
        case hashing::identity:
        case hashing::count_:
            return key;
        case hashing::three_chains:
            return key % 3;
        }
        return key;
    }
};

inline context &ctx(void *c)
{
    return static_cast<context &>(*static_cast<records *>(c));
}

inline std::uint32_t KIV_CALL hash_key(void *c, const void *key)
{
    return ctx(c).hash_of(*static_cast<const std::uint32_t *>(key));
}
inline std::uint32_t KIV_CALL hash_record(void *c, void *record)
{
    return ctx(c).hash_of(key_of(record));
}
inline std::int32_t KIV_CALL key_equals(void *, const void *key, void *stored)
{
    return *static_cast<const std::uint32_t *>(key) == key_of(stored) ? 1 : 0;
}
inline std::int32_t KIV_CALL record_equals(void *, void *record, void *stored)
{
    return key_of(record) == key_of(stored) ? 1 : 0;
}

// The entry array as the table keeps it.
class model {
public:
    struct slot {
        bool used;
        std::uint32_t key;
        std::uint32_t id;
    };

    std::int32_t capacity() const { return capacity_; }
    std::int32_t count() const { return static_cast<std::int32_t>(where_.size()); }
    const slot *find(std::uint32_t key) const
    {
        auto it = where_.find(key);
        return it == where_.end() ? nullptr : &slots_[it->second];
    }
    // Keys of the stored records, in iteration order.
    std::vector<const slot *> order() const
    {
        std::vector<const slot *> out;
        for (const slot &s : slots_) {
            if (s.used)
                out.push_back(&s);
        }
        return out;
    }
    // The record after the one with key in iteration order; null at the end.
    const slot *after(std::uint32_t key) const
    {
        for (std::size_t i = where_.at(key) + 1; i < slots_.size(); ++i) {
            if (slots_[i].used)
                return &slots_[i];
        }
        return nullptr;
    }
    // Does storing a new key need a new array?
    bool must_grow() const { return count() == capacity_; }

    void replace(std::uint32_t key, std::uint32_t id) { slots_[where_.at(key)].id = id; }
    void add(std::uint32_t key, std::uint32_t id)
    {
        if (capacity_ == 0)
            capacity_ = 4;
        else if (must_grow())
            resize(2 * capacity_);
        std::size_t at;
        if (!free_.empty()) {
            at = free_.back();
            free_.pop_back();
            slots_[at] = slot{true, key, id};
        } else {
            at = slots_.size();
            slots_.push_back(slot{true, key, id});
        }
        where_[key] = at;
    }
    // Removes key; says whether the table is now to halve.
    bool remove(std::uint32_t key)
    {
        std::size_t at = where_.at(key);
        where_.erase(key);
        slots_[at].used = false;
        free_.push_back(at);
        return 3 * count() <= capacity_ && capacity_ > 4;
    }
    void halve() { resize(capacity_ / 2); }
    void clear()
    {
        slots_.clear();
        free_.clear();
        where_.clear();
        capacity_ = 0;
    }

private:
    void resize(std::int32_t capacity)
    {
        std::vector<slot> kept;
        for (const slot &s : slots_) {
            if (s.used) {
                where_[s.key] = kept.size();
                kept.push_back(s);
            }
        }
        slots_ = std::move(kept);
        free_.clear();
        capacity_ = capacity;
    }

    std::vector<slot> slots_;
    std::vector<std::size_t> free_; // back: the most recently released
    std::unordered_map<std::uint32_t, std::size_t> where_;
    std::int32_t capacity_ = 0;
};

class driver {
public:
    driver(input &in, stats &figures, faults mode)
        : in_(in), ctx_(decode_context(in)), run_("table", figures, mode)
    {
        const std::uint32_t spaces[] = {16, 256, 4096};
        keys_ = spaces[in.byte() % 3];
        ops_ = kiv_table_ops{hash_key, hash_record, key_equals, record_equals,
                             ctx_.copies() ? records_copy : nullptr,
                             ctx_.destroys() ? records_destroy : nullptr};
    }

    std::string go()
    {
        auto create = [&] {
            // The callbacks take the context as the records it derives from.
            table_ = kiv_table_create(&ops_, static_cast<records *>(&ctx_));
            return table_ != nullptr;
        };
        return drive(run_, in_, create, [&] { return step(); }, [&] { return finish(); },
                     [&] { kiv_table_free(table_); });
    }

private:
    // The ownership byte, then the hashing byte.
    static context decode_context(input &in)
    {
        auto mode = static_cast<ownership>(in.byte() % static_cast<int>(ownership::count_));
        auto hash = static_cast<hashing>(in.byte() % static_cast<int>(hashing::count_));
        return context(mode, hash);
    }

    std::uint32_t key() { return in_.below(keys_); }

    std::string step()
    {
        auto op = static_cast<table_op>(in_.byte() % static_cast<int>(table_op::count_));
        switch (op) {
        case table_op::insert:
            return insert(key());
        case table_op::insert_stored:
            return insert_stored(key());
        case table_op::erase:
            return erase(key(), false);
        case table_op::erase_record:
            return erase(key(), true);
        case table_op::find:
            return find(key());
        case table_op::next:
            return next(key());
        case table_op::walk:
            run_.begin("walk");
            return walk();
        case table_op::clear:
            return clear();
        case table_op::fill:
        case table_op::drain: {
            int count = 1 + in_.below(64);
            for (int i = 0; i < count; ++i) {
                std::string problem;
                if (op == table_op::fill) {
                    problem = insert(key());
                } else {
                    auto order = model_.order();
                    if (order.empty())
                        break;
                    problem = erase(order[in_.below(static_cast<std::uint32_t>(order.size()))]->key,
                                    false);
                }
                if (!problem.empty())
                    return problem;
            }
            return "";
        }
        case table_op::fail_next_allocation:
        case table_op::count_:
            run_.fail_next_allocation();
            return "";
        }
        return "";
    }

    // Inserting a new record for key, which may replace an equal one.
    std::string insert(std::uint32_t key)
    {
        run_.begin("insert");
        box *record = ctx_.make(key);
        ctx_.begin_op();
        alloc_probe probe;
        kiv_table_insert(table_, record);
        run_.end_op(probe);
        std::uint32_t value = ctx_.copies() ? ctx_.last_copy() : record->id;
        KIV_FUZZ_EXPECT(run_, ctx_.copy_calls() == (ctx_.copies() ? 1 : 0),
                        "copy called " + str(ctx_.copy_calls()) + " times");
        std::vector<std::uint32_t> destroyed;
        bool stored = true;
        if (const model::slot *old = model_.find(key)) {
            KIV_FUZZ_EXPECT(run_, !probe.allocated(), "replacing a record allocated");
            if (ctx_.destroys())
                destroyed.push_back(old->id);
            model_.replace(key, value);
        } else if (probe.failed()) {
            // The table is unchanged; a copy has no owner but destroy.
            KIV_FUZZ_EXPECT(run_, model_.must_grow(), "an insertion that needs no array failed");
            if (ctx_.copies())
                destroyed.push_back(value);
            stored = false;
        } else {
            KIV_FUZZ_EXPECT(run_, model_.must_grow() || !probe.allocated(),
                            "an insertion into a table with room allocated");
            model_.add(key, value);
        }
        KIV_FUZZ_EXPECT(run_, ctx_.destroyed() == destroyed,
                        "destroyed " + ids(ctx_.destroyed()) + ", expected " + ids(destroyed));
        ctx_.settle(record, stored);
        return verify();
    }

    // Inserting the very record that is stored: nothing happens unless copy
    // makes a new value, which then replaces it.
    std::string insert_stored(std::uint32_t key)
    {
        run_.begin("insert_stored");
        const model::slot *old = model_.find(key);
        if (old == nullptr)
            return "";
        std::uint32_t old_id = old->id;
        void *stored = kiv_table_find(table_, &key);
        KIV_FUZZ_EXPECT(run_, id_of(stored) == old_id, "find does not give the stored record");
        ctx_.begin_op();
        alloc_probe probe;
        kiv_table_insert(table_, stored);
        run_.end_op(probe);
        KIV_FUZZ_EXPECT(run_, !probe.allocated(), "inserting a stored record allocated");
        std::vector<std::uint32_t> destroyed;
        if (ctx_.copies()) {
            destroyed.push_back(old_id);
            model_.replace(key, ctx_.last_copy());
        }
        KIV_FUZZ_EXPECT(run_, ctx_.destroyed() == destroyed,
                        "destroyed " + ids(ctx_.destroyed()) + ", expected " + ids(destroyed));
        return verify();
    }

    std::string erase(std::uint32_t key, bool by_record)
    {
        run_.begin(by_record ? "erase_record" : "erase");
        box *probe_record = by_record ? ctx_.make(key) : nullptr;
        const model::slot *old = model_.find(key);
        std::vector<std::uint32_t> destroyed;
        if (old != nullptr && ctx_.destroys())
            destroyed.push_back(old->id);
        ctx_.begin_op();
        alloc_probe probe;
        if (by_record)
            kiv_table_erase_record(table_, probe_record);
        else
            kiv_table_erase(table_, &key);
        run_.end_op(probe);
        ctx_.drop(probe_record);
        KIV_FUZZ_EXPECT(run_, ctx_.copy_calls() == 0, "erase called copy");
        KIV_FUZZ_EXPECT(run_, ctx_.destroyed() == destroyed,
                        "destroyed " + ids(ctx_.destroyed()) + ", expected " + ids(destroyed));
        if (old != nullptr) {
            // A halving that cannot get its array keeps the larger one.
            if (model_.remove(key) && !probe.failed())
                model_.halve();
        } else {
            KIV_FUZZ_EXPECT(run_, !probe.allocated(), "erasing a missing key allocated");
        }
        return verify();
    }

    std::string find(std::uint32_t key)
    {
        run_.begin("find");
        const model::slot *want = model_.find(key);
        std::uint32_t got = id_of(kiv_table_find(table_, &key));
        KIV_FUZZ_EXPECT(run_, got == (want ? want->id : 0),
                        "key " + str(key) + " found " + str(got));
        return "";
    }

    std::string next(std::uint32_t key)
    {
        run_.begin("next");
        box *record = ctx_.make(key);
        std::uint32_t got = id_of(kiv_table_next(table_, record));
        ctx_.drop(record);
        std::uint32_t want = 0;
        if (model_.find(key) != nullptr) {
            const model::slot *after = model_.after(key);
            want = after ? after->id : 0;
        }
        KIV_FUZZ_EXPECT(run_, got == want,
                        "after key " + str(key) + " came " + str(got) + ", expected " + str(want));
        return "";
    }

    // A whole iteration, and a lookup of every key.
    std::string walk()
    {
        std::vector<std::uint32_t> got;
        for (void *r = kiv_table_next(table_, nullptr); r != nullptr; r = kiv_table_next(table_, r)) {
            got.push_back(id_of(r));
            if (got.size() > static_cast<std::size_t>(model_.count()))
                break;
        }
        std::vector<std::uint32_t> want;
        for (const model::slot *s : model_.order()) {
            want.push_back(s->id);
            std::uint32_t key = s->key;
            KIV_FUZZ_EXPECT(run_, id_of(kiv_table_find(table_, &key)) == s->id,
                            "key " + str(key) + " is not found");
        }
        KIV_FUZZ_EXPECT(run_, got == want,
                        "iteration gave " + ids(got) + ", expected " + ids(want));
        return "";
    }

    std::vector<std::uint32_t> reverse_order() const
    {
        std::vector<std::uint32_t> out;
        if (ctx_.destroys()) {
            auto order = model_.order();
            for (auto it = order.rbegin(); it != order.rend(); ++it)
                out.push_back((*it)->id);
        }
        return out;
    }

    std::string clear()
    {
        run_.begin("clear");
        std::vector<std::uint32_t> want = reverse_order();
        ctx_.begin_op();
        kiv_table_clear(table_);
        KIV_FUZZ_EXPECT(run_, ctx_.destroyed() == want,
                        "clear destroyed " + ids(ctx_.destroyed()) + ", expected " + ids(want));
        model_.clear();
        return verify();
    }

    std::string verify()
    {
        KIV_FUZZ_EXPECT(run_, ctx_.problem().empty(), ctx_.problem());
        if (const char *broken = kiv::table_check(table_))
            return run_.fail(broken);
        KIV_FUZZ_EXPECT(run_, kiv_table_size(table_) == model_.count(),
                        "size " + str(kiv_table_size(table_)) + ", model " + str(model_.count()));
        KIV_FUZZ_EXPECT(run_, kiv_table_empty(table_) == (model_.count() == 0 ? 1 : 0),
                        "empty is wrong");
        KIV_FUZZ_EXPECT(run_, table_->capacity == model_.capacity(),
                        "capacity " + str(table_->capacity) + ", model " + str(model_.capacity()));
        if (model_.count() <= 32 || ++since_walk_ >= 64) {
            since_walk_ = 0;
            return walk();
        }
        return "";
    }

    std::string finish()
    {
        run_.begin("free");
        std::vector<std::uint32_t> want = reverse_order();
        ctx_.begin_op();
        kiv_table_free(table_);
        KIV_FUZZ_EXPECT(run_, ctx_.destroyed() == want,
                        "free destroyed " + ids(ctx_.destroyed()) + ", expected " + ids(want));
        if (std::string p = ctx_.leftovers(); !p.empty())
            return run_.fail(p);
        return "";
    }

    input &in_;
    context ctx_;
    run run_;
    std::uint32_t keys_ = 16;
    kiv_table_ops ops_{};
    kiv_table *table_ = nullptr;
    model model_;
    int since_walk_ = 0;
};

} // namespace table_detail

inline std::string run_table(const std::uint8_t *data, std::size_t size, stats &figures,
                             faults mode = faults::from_input)
{
    input in(data, size);
    return table_detail::driver(in, figures, mode).go();
}

} // namespace kiv_fuzz

#endif
