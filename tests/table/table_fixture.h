// A callback table that records every call, shared by the table's tests.
//
// Records are kiv_test::rec values and are never dereferenced. A record
// carries a key in its upper bits and a version in its low 12 bits, so two
// records with one key and different versions are equal (record_equals) but
// not the same value. Lookup keys are opaque too: key(k) is rec(k).
#ifndef KIV_TESTS_TABLE_FIXTURE_H
#define KIV_TESTS_TABLE_FIXTURE_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace table_test {

constexpr std::uintptr_t version_bits = 12;

inline void *record(std::uintptr_t key, std::uintptr_t version = 0)
{
    return kiv_test::rec((key << version_bits) | version);
}

inline std::uintptr_t key_of(const void *record)
{
    return kiv_test::rec_value(record) >> version_bits;
}

inline std::uintptr_t version_of(const void *record)
{
    return kiv_test::rec_value(record) & ((1u << version_bits) - 1);
}

inline const void *key(std::uintptr_t k)
{
    return kiv_test::rec(k);
}

struct call {
    char what; // h: hash_key, H: hash_record, k: key_equals, r: record_equals, c: copy, d: destroy
    const void *first;
    const void *second;
    bool operator==(const call &) const = default;
};

// What copy, when enabled, hands back: the record's key with the next
// version, the record itself (as a reference-counting copy does), or null
// (as a copy whose own allocation failed does).
enum class copying { fresh, itself, refused };

// The context of a table under test. hash maps a key number to its hash.
struct recorder {
    kiv_table_ops ops{};
    std::uint32_t (*hash)(std::uintptr_t key) = [](std::uintptr_t k) {
        return static_cast<std::uint32_t>(k);
    };
    std::vector<call> calls;
    copying copy_gives = copying::fresh;
    std::uintptr_t next_version = 1;

    recorder(bool with_copy, bool with_destroy)
    {
        ops.hash_key = hash_key_cb;
        ops.hash_record = hash_record_cb;
        ops.key_equals = key_equals_cb;
        ops.record_equals = record_equals_cb;
        ops.copy = with_copy ? copy_cb : nullptr;
        ops.destroy = with_destroy ? destroy_cb : nullptr;
    }

    std::vector<const void *> of(char what) const
    {
        std::vector<const void *> out;
        for (const call &c : calls)
            if (c.what == what)
                out.push_back(c.first);
        return out;
    }

    std::size_t count(char what) const { return of(what).size(); }

    // The kinds of the calls made, in order: "HrrH..."
    std::string kinds() const
    {
        std::string out;
        for (const call &c : calls)
            out += c.what;
        return out;
    }

private:
    static recorder &self(void *context) { return *static_cast<recorder *>(context); }

    static std::uint32_t KIV_CALL hash_key_cb(void *context, const void *k)
    {
        self(context).calls.push_back({'h', k, nullptr});
        return self(context).hash(kiv_test::rec_value(k));
    }
    static std::uint32_t KIV_CALL hash_record_cb(void *context, void *r)
    {
        self(context).calls.push_back({'H', r, nullptr});
        return self(context).hash(key_of(r));
    }
    static int32_t KIV_CALL key_equals_cb(void *context, const void *k, void *stored)
    {
        self(context).calls.push_back({'k', k, stored});
        return kiv_test::rec_value(k) == key_of(stored) ? 7 : 0;
    }
    static int32_t KIV_CALL record_equals_cb(void *context, void *r, void *stored)
    {
        self(context).calls.push_back({'r', r, stored});
        return key_of(r) == key_of(stored) ? -1 : 0;
    }
    static void *KIV_CALL copy_cb(void *context, void *r)
    {
        recorder &me = self(context);
        me.calls.push_back({'c', r, nullptr});
        if (me.copy_gives != copying::fresh)
            return me.copy_gives == copying::itself ? r : nullptr;
        void *made = record(key_of(r), me.next_version);
        me.next_version = me.next_version % ((1u << version_bits) - 1) + 1;
        return made;
    }
    static void KIV_CALL destroy_cb(void *context, void *r)
    {
        self(context).calls.push_back({'d', r, nullptr});
    }
};

using records = std::vector<void *>;

// The records of the keys, in order; key 0 stands for an entry that holds
// no record (null).
inline records of_keys(std::initializer_list<std::uintptr_t> keys)
{
    records out;
    for (std::uintptr_t k : keys)
        out.push_back(k == 0 ? nullptr : record(k));
    return out;
}

inline void insert_keys(kiv_table *table, std::initializer_list<std::uintptr_t> keys)
{
    for (std::uintptr_t k : keys)
        kiv_table_insert(table, record(k));
}

// The records of a full walk with kiv_table_next.
inline records walk(kiv_table *table)
{
    std::vector<void *> out;
    for (void *r = kiv_table_next(table, nullptr); r != nullptr; r = kiv_table_next(table, r))
        out.push_back(r);
    return out;
}

} // namespace table_test

#endif
