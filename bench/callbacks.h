// The callbacks that every implementation in a benchmark calls: kiv through
// its ops tables, each peer's function-pointer variant through the same
// pointers. They are defined in callbacks.cpp and reached only through the
// tables, so no peer can inline them where kiv cannot.
//
// A record is a pointer to a 32-bit key; two records are equal when their
// keys are, and a lookup key is a pointer to a key as well.
#ifndef KIV_BENCH_CALLBACKS_H
#define KIV_BENCH_CALLBACKS_H

#include <cstdint>

#include "kiv.h"

namespace bench {

using compare_fn = int32_t(KIV_CALL *)(void *context, void *a, void *b);
using compare_key_fn = int32_t(KIV_CALL *)(void *context, const void *key, void *record);
using hash_key_fn = uint32_t(KIV_CALL *)(void *context, const void *key);
using hash_record_fn = uint32_t(KIV_CALL *)(void *context, void *record);
using key_equals_fn = int32_t(KIV_CALL *)(void *context, const void *key, void *record);
using record_equals_fn = int32_t(KIV_CALL *)(void *context, void *a, void *b);

// Tables without copy and destroy: the records belong to the benchmark.
const kiv_array_ops *array_ops();
const kiv_dict_ops *dict_ops();
const kiv_table_ops *table_ops();
const kiv_heap_ops *heap_ops(); // compare is serial-number order

// The one context every table is created with (never read by a callback).
void *context();

// The callbacks themselves, for the kiv.hpp rows: their functors call them
// by name. noexcept (they cannot throw) lets kiv.hpp's noexcept trampoline
// end in a jump to the callback instead of a call of its own.
int32_t KIV_CALL compare_records(void *context, void *a, void *b) noexcept;
int32_t KIV_CALL compare_serial(void *context, void *a, void *b) noexcept;
uint32_t KIV_CALL hash_record(void *context, void *record) noexcept;
int32_t KIV_CALL record_equals(void *context, void *a, void *b) noexcept;

inline uint32_t key_of(const void *record)
{
    return *static_cast<const uint32_t *>(record);
}

// The hash every table callback computes from a key: a full 32-bit
// avalanche, so that low bits (kiv, std::unordered_set with a power-of-two
// policy aside) and high bits (absl's H1/H2 split) are both fair.
inline uint32_t mix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// ---- Comparators for the peers ---------------------------------------------
//
// fn_*: the function-pointer form, calling the very callback kiv calls.
// inline_*: what a C++ user would write, the comparison inlined.

struct fn_less {
    compare_fn compare;
    void *context;
    bool operator()(const void *a, const void *b) const
    {
        return compare(context, const_cast<void *>(a), const_cast<void *>(b)) < 0;
    }
};

struct fn_greater {
    compare_fn compare;
    void *context;
    bool operator()(const void *a, const void *b) const
    {
        return compare(context, const_cast<void *>(a), const_cast<void *>(b)) > 0;
    }
};

struct inline_less {
    bool operator()(const void *a, const void *b) const { return key_of(a) < key_of(b); }
};

struct inline_greater {
    bool operator()(const void *a, const void *b) const { return key_of(a) > key_of(b); }
};

// The heap's inlined order (compare_serial in callbacks.cpp).
struct serial_greater_inline {
    bool operator()(const void *a, const void *b) const
    {
        return static_cast<int32_t>(key_of(a) - key_of(b)) > 0;
    }
};

struct fn_hash {
    hash_record_fn hash;
    void *context;
    std::size_t operator()(const void *record) const
    {
        return hash(context, const_cast<void *>(record));
    }
};

struct fn_equal {
    record_equals_fn equals;
    void *context;
    bool operator()(const void *a, const void *b) const
    {
        return equals(context, const_cast<void *>(a), const_cast<void *>(b)) != 0;
    }
};

struct inline_hash {
    std::size_t operator()(const void *record) const { return mix32(key_of(record)); }
};

struct inline_equal {
    bool operator()(const void *a, const void *b) const { return key_of(a) == key_of(b); }
};

// ---- Functors of the kiv.hpp rows ---------------------------------------------
//
// Stateless, so kiv.hpp keeps no context for them; each is one call of the
// callback the C rows use, with the context that no callback reads. A
// search key and a record are both pointers to keys, so the record
// comparison serves the dictionary's searches too (compare_key does the
// same).

struct hpp_order {
    using is_three_way = void;
    int32_t operator()(void *a, void *b) const noexcept { return compare_records(nullptr, a, b); }
};

// The heap's order, with the operands swapped: kiv::priority_queue keeps
// on top what its comparator orders last, the C heap what compare ranks
// first.
struct hpp_serial_order {
    using is_three_way = void;
    int32_t operator()(void *a, void *b) const noexcept { return compare_serial(nullptr, b, a); }
};

struct hpp_hash {
    uint32_t operator()(void *record) const noexcept { return hash_record(nullptr, record); }
};

// Non-zero when equal, as the callback answers: kiv.hpp passes an int32_t
// answer through.
struct hpp_equal {
    int32_t operator()(void *a, void *b) const noexcept { return record_equals(nullptr, a, b); }
};

} // namespace bench

#endif
