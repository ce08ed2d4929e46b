#include "callbacks.h"

namespace bench {

int32_t KIV_CALL compare_records(void *, void *a, void *b) noexcept
{
    const uint32_t x = key_of(a);
    const uint32_t y = key_of(b);
    return (x > y) - (x < y);
}

// The heap's order: serial-number arithmetic on the keys, a total order on
// any set of keys that spans less than 2^31 (the heap benchmarks climb).
int32_t KIV_CALL compare_serial(void *, void *a, void *b) noexcept
{
    const int32_t d = static_cast<int32_t>(key_of(a) - key_of(b));
    return (d > 0) - (d < 0);
}

namespace {

int32_t KIV_CALL compare_key(void *, const void *key, void *record)
{
    const uint32_t x = key_of(key);
    const uint32_t y = key_of(record);
    return (x > y) - (x < y);
}

uint32_t KIV_CALL hash_key(void *, const void *key)
{
    return mix32(key_of(key));
}

} // namespace

uint32_t KIV_CALL hash_record(void *, void *record) noexcept
{
    return mix32(key_of(record));
}

namespace {

int32_t KIV_CALL key_equals(void *, const void *key, void *record)
{
    return key_of(key) == key_of(record);
}

} // namespace

int32_t KIV_CALL record_equals(void *, void *a, void *b) noexcept
{
    return key_of(a) == key_of(b);
}

namespace {

int the_context;

// Not const: the tables are data the compiler of another file cannot see
// through.
kiv_array_ops the_array_ops = {nullptr, nullptr};
kiv_dict_ops the_dict_ops = {compare_key, compare_records, nullptr, nullptr};
kiv_table_ops the_table_ops = {hash_key, hash_record, key_equals, record_equals, nullptr, nullptr};
kiv_heap_ops the_heap_ops = {compare_serial, nullptr, nullptr};

} // namespace

const kiv_array_ops *array_ops() { return &the_array_ops; }
const kiv_dict_ops *dict_ops() { return &the_dict_ops; }
const kiv_table_ops *table_ops() { return &the_table_ops; }
const kiv_heap_ops *heap_ops() { return &the_heap_ops; }
void *context() { return &the_context; }

} // namespace bench
