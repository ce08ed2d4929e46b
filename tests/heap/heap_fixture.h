// A callback table that records its calls, shared by the heap's tests.
//
// Records are kiv_test::rec values and are never dereferenced. A record
// carries a key in its low 8 bits, which is all compare looks at, and an
// id above it, so that two records with one key are equal yet tell apart.
// copy keeps the key and hands out the next id, so every stored record is
// a value the test has not seen before.
#ifndef KIV_TESTS_HEAP_FIXTURE_H
#define KIV_TESTS_HEAP_FIXTURE_H

#include <cstdint>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace heap_test {

constexpr std::uintptr_t key_bits = 8;

inline void *record(std::uintptr_t key, std::uintptr_t id = 0)
{
    return kiv_test::rec((id << key_bits) | key);
}

inline std::uintptr_t key_of(const void *record)
{
    return kiv_test::rec_value(record) & ((std::uintptr_t{1} << key_bits) - 1);
}

inline std::uintptr_t id_of(const void *record)
{
    return kiv_test::rec_value(record) >> key_bits;
}

// The context of a heap under test.
struct recorder {
    kiv_heap_ops ops{};
    std::int64_t compares = 0;
    std::vector<void *> copied; // what copy returned, in call order
    std::vector<void *> destroyed;
    std::uintptr_t next_id = 1;

    recorder(bool with_copy, bool with_destroy)
    {
        ops.compare = compare_cb;
        ops.copy = with_copy ? copy_cb : nullptr;
        ops.destroy = with_destroy ? destroy_cb : nullptr;
    }

    // Only the sign may count: answer with the extremes.
    static int32_t KIV_CALL compare_cb(void *context, void *a, void *b)
    {
        ++static_cast<recorder *>(context)->compares;
        std::uintptr_t ka = key_of(a), kb = key_of(b);
        return ka < kb ? INT32_MIN : ka > kb ? INT32_MAX : 0;
    }

    static void *KIV_CALL copy_cb(void *context, void *given)
    {
        auto *self = static_cast<recorder *>(context);
        void *stored = record(key_of(given), self->next_id++);
        self->copied.push_back(stored);
        return stored;
    }

    static void KIV_CALL destroy_cb(void *context, void *stored)
    {
        static_cast<recorder *>(context)->destroyed.push_back(stored);
    }
};

} // namespace heap_test

#endif
