// A dictionary of records that cannot be dereferenced, with callbacks that
// decode them, count their calls and check what they are given.
//
// Record number id is passed to insertion as rec(2 * id) and, when copy is
// set, stored as rec(2 * id + 1): so a callback can tell a record as the
// caller passed it from the stored one, and any access of a record by the
// library itself faults. A key is rec(k) for the integer key k >= 0; the key
// of record id is keys[id].
#ifndef KIV_TESTS_DICT_FIXTURE_H
#define KIV_TESTS_DICT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace dict_test {

class Records {
public:
    explicit Records(bool with_copy = true, bool with_destroy = true)
        : with_copy_(with_copy)
    {
        ops_.compare_key = compare_key_cb;
        ops_.compare = compare_cb;
        ops_.copy = with_copy ? copy_cb : nullptr;
        ops_.destroy = with_destroy ? destroy_cb : nullptr;
        dict = kiv_dict_create(&ops_, this);
    }
    ~Records()
    {
        if (dict != nullptr)
            kiv_dict_free(dict);
    }
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    // A new record number with key k; not inserted.
    uint32_t add(int k)
    {
        keys.push_back(k);
        return static_cast<uint32_t>(keys.size() - 1);
    }
    static void *passed(uint32_t id) { return kiv_test::rec(2 * std::uintptr_t{id}); }
    void *stored(uint32_t id) const { return kiv_test::rec(2 * std::uintptr_t{id} + (with_copy_ ? 1 : 0)); }
    static void *key(int k) { return kiv_test::rec(static_cast<std::uintptr_t>(k)); }

    kiv_dict_node *insert(int k) { return kiv_dict_insert(dict, passed(add(k))); }
    std::vector<kiv_dict_node *> insert_all(const std::vector<int> &ks)
    {
        std::vector<kiv_dict_node *> nodes;
        for (int k : ks)
            nodes.push_back(insert(k));
        return nodes;
    }

    static uint32_t id_of_record(const void *record)
    {
        return static_cast<uint32_t>(kiv_test::rec_value(record) >> 1);
    }
    uint32_t id(const kiv_dict_node *node) const { return id_of_record(kiv_dict_record(node)); }
    int key_of(const kiv_dict_node *node) const { return keys[id(node)]; }

    // Record numbers in order, forwards and backwards.
    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> out;
        for (kiv_dict_node *n = kiv_dict_first(dict); n != nullptr; n = kiv_dict_next(n))
            out.push_back(id(n));
        return out;
    }
    std::vector<uint32_t> ids_backwards() const
    {
        std::vector<uint32_t> out;
        for (kiv_dict_node *n = kiv_dict_last(dict); n != nullptr; n = kiv_dict_prev(n))
            out.push_back(id(n));
        return out;
    }

    kiv_dict *dict = nullptr;
    std::vector<int> keys;
    int64_t compares = 0;
    int64_t key_compares = 0;
    int64_t copies = 0;
    int64_t compares_at_copy = 0;   // compares made before the last copy
    std::vector<uint32_t> destroyed;
    // A hook run inside every destroy call (the stack-depth probe).
    void (*on_destroy)(Records &) = nullptr;

private:
    // Checks that record is in the stored form and returns its number.
    uint32_t stored_id(const void *record) const
    {
        uintptr_t v = kiv_test::rec_value(record);
        EXPECT_EQ(v & 1, with_copy_ ? 1u : 0u) << "a callback got a record not in its stored form";
        uint32_t id = static_cast<uint32_t>(v >> 1);
        EXPECT_LT(id, keys.size());
        return id;
    }

    static int32_t sign(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

    static int32_t KIV_CALL compare_key_cb(void *context, const void *key, void *record)
    {
        auto &self = *static_cast<Records *>(context);
        ++self.key_compares;
        int k = static_cast<int>(kiv_test::rec_value(key));
        return sign(k, self.keys[self.stored_id(record)]);
    }
    static int32_t KIV_CALL compare_cb(void *context, void *record, void *stored)
    {
        auto &self = *static_cast<Records *>(context);
        ++self.compares;
        uintptr_t v = kiv_test::rec_value(record);
        EXPECT_EQ(v & 1, 0u) << "compare got the copied record, not the one passed";
        return sign(self.keys[v >> 1], self.keys[self.stored_id(stored)]);
    }
    static void *KIV_CALL copy_cb(void *context, void *record)
    {
        auto &self = *static_cast<Records *>(context);
        ++self.copies;
        self.compares_at_copy = self.compares;
        uintptr_t v = kiv_test::rec_value(record);
        EXPECT_EQ(v & 1, 0u);
        return kiv_test::rec(v | 1);
    }
    static void KIV_CALL destroy_cb(void *context, void *record)
    {
        auto &self = *static_cast<Records *>(context);
        self.destroyed.push_back(self.stored_id(record));
        if (self.on_destroy != nullptr)
            self.on_destroy(self);
    }

    bool with_copy_;
    kiv_dict_ops ops_{};
};

} // namespace dict_test

#endif
