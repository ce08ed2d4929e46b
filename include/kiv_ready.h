/*
 * kiv_ready.h: ready-made callbacks and small helpers over kiv.h.
 *
 * Header-only: every function here is static inline and calls only the
 * library's exported functions and the C library, so including it adds no
 * export, no dependency and no code a program does not call. It compiles as
 * C99 and as C++. Include it where it helps; kiv.h does not include it.
 *
 *  - Callback tables for three kinds of records: NUL-terminated strings
 *    (borrowed, or owned: copied on insertion and freed on removal),
 *    integers stored in the record slot itself, and pointers compared by
 *    address. Each kind has its callbacks, usable one by one, and functions
 *    returning a ready table for each container, e.g.
 *    kiv_table_create(kiv_ready_str_table_owned(), NULL).
 *  - kiv_ready_table_find_or_insert(): the stored record for a key,
 *    inserting one when there is none.
 *  - kiv_ready_now_ms() and kiv_ready_ms_left(): a monotonic clock in
 *    milliseconds, and the timeout left until a deadline on it, for the
 *    relative timeouts of kiv_cond_timedwait().
 *  - kiv_ready_thread: a thread whose result is kept until it is collected,
 *    however early the thread returns.
 *
 * The callbacks ignore their context argument: pass any value, NULL for
 * instance. An owned string is allocated with malloc() and freed with free()
 * in the module that includes this header, so a program and its DLL never
 * mix C runtimes over one string.
 */
#ifndef KIV_READY_H
#define KIV_READY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kiv.h"

#if defined(_WIN32)
#include <windows.h>
#define KIV_READY_HAS_CLOCK 1
#else
#include <time.h>
#if defined(CLOCK_MONOTONIC)
#define KIV_READY_HAS_CLOCK 1
#endif
#endif

/* ------------------------------------------------------------------------
 * NUL-terminated strings
 *
 * A record or key is a `const char *`. The order is strcmp()'s (bytes as
 * unsigned char); the hash is kiv_hash_fnv() over the bytes before the NUL;
 * equality is strcmp() == 0. Each call costs a pass over the string (a
 * comparison stops at the first difference). A null string is allowed: it
 * orders before every string, equals only itself and hashes to 0, so a
 * dictionary or heap whose copy found no memory (and stored null) stays
 * consistent.
 * --------------------------------------------------------------------- */

static inline int32_t kiv_ready_strcmp_(const char *a, const char *b)
{
    int order;
    if (a == NULL || b == NULL)
        return (a != NULL) - (b != NULL);
    order = strcmp(a, b);
    return order < 0 ? -1 : order > 0;
}

static inline int32_t KIV_CALL kiv_ready_str_compare(void *context, void *a, void *b)
{
    (void)context;
    return kiv_ready_strcmp_((const char *)a, (const char *)b);
}

static inline int32_t KIV_CALL kiv_ready_str_compare_key(void *context, const void *key, void *record)
{
    (void)context;
    return kiv_ready_strcmp_((const char *)key, (const char *)record);
}

static inline uint32_t KIV_CALL kiv_ready_str_hash_key(void *context, const void *key)
{
    (void)context;
    if (key == NULL)
        return 0;
    return kiv_hash_fnv(key, (uint32_t)strlen((const char *)key));
}

static inline uint32_t KIV_CALL kiv_ready_str_hash(void *context, void *record)
{
    return kiv_ready_str_hash_key(context, record);
}

static inline int32_t KIV_CALL kiv_ready_str_key_equals(void *context, const void *key, void *stored)
{
    (void)context;
    return kiv_ready_strcmp_((const char *)key, (const char *)stored) == 0;
}

static inline int32_t KIV_CALL kiv_ready_str_equals(void *context, void *record, void *stored)
{
    return kiv_ready_str_key_equals(context, record, stored);
}

/* The owned form's copy: a malloc()ed copy of the string, or null when
 * there is no memory (a table then refuses the insertion). One allocation
 * and one pass over the string. */
static inline void *KIV_CALL kiv_ready_str_copy(void *context, void *record)
{
    size_t size;
    char *copy;
    (void)context;
    if (record == NULL)
        return NULL;
    size = strlen((const char *)record) + 1;
    copy = (char *)malloc(size);
    if (copy != NULL)
        memcpy(copy, record, size);
    return copy;
}

/* The owned form's destroy: free(). */
static inline void KIV_CALL kiv_ready_str_free(void *context, void *record)
{
    (void)context;
    free(record);
}

/* Ready tables. Borrowed: the container stores the caller's pointer, which
 * must stay valid and unchanged while stored. Owned: the container stores
 * its own copy and frees it on removal; a record handed back by a pop is the
 * caller's to free(). */
static inline const kiv_dict_ops *kiv_ready_str_dict(void)
{
    static const kiv_dict_ops ops = {kiv_ready_str_compare_key, kiv_ready_str_compare, NULL, NULL};
    return &ops;
}

static inline const kiv_dict_ops *kiv_ready_str_dict_owned(void)
{
    static const kiv_dict_ops ops = {kiv_ready_str_compare_key, kiv_ready_str_compare,
                                     kiv_ready_str_copy, kiv_ready_str_free};
    return &ops;
}

static inline const kiv_table_ops *kiv_ready_str_table(void)
{
    static const kiv_table_ops ops = {kiv_ready_str_hash_key, kiv_ready_str_hash,
                                      kiv_ready_str_key_equals, kiv_ready_str_equals, NULL, NULL};
    return &ops;
}

static inline const kiv_table_ops *kiv_ready_str_table_owned(void)
{
    static const kiv_table_ops ops = {kiv_ready_str_hash_key, kiv_ready_str_hash,
                                      kiv_ready_str_key_equals, kiv_ready_str_equals,
                                      kiv_ready_str_copy, kiv_ready_str_free};
    return &ops;
}

static inline const kiv_heap_ops *kiv_ready_str_heap(void)
{
    static const kiv_heap_ops ops = {kiv_ready_str_compare, NULL, NULL};
    return &ops;
}

static inline const kiv_heap_ops *kiv_ready_str_heap_owned(void)
{
    static const kiv_heap_ops ops = {kiv_ready_str_compare, kiv_ready_str_copy, kiv_ready_str_free};
    return &ops;
}

static inline const kiv_array_ops *kiv_ready_str_array_owned(void)
{
    static const kiv_array_ops ops = {kiv_ready_str_copy, kiv_ready_str_free};
    return &ops;
}

/* ------------------------------------------------------------------------
 * Integers in the record slot, and pointers by address
 *
 * The record (and the key) is the value itself, converted with
 * kiv_ready_int() and read back with kiv_ready_int_value(): nothing is
 * allocated and nothing is dereferenced. Integers order as signed values,
 * pointers as unsigned addresses. A table cannot hold the integer 0 or the
 * null pointer, since it takes no null record and answers a miss with null.
 *
 * The hash mixes every bit of the word into the low 32 bits (two rounds of
 * multiply and xor-shift on 64 bits), since a table picks its bucket by the
 * low bits: aligned pointers or multiples of a power of two would otherwise
 * share a few chains. It gives the same value for the same number on every
 * target. A handful of arithmetic operations per call; O(1).
 * --------------------------------------------------------------------- */

static inline void *kiv_ready_int(intptr_t value)
{
    return (void *)value;
}

static inline intptr_t kiv_ready_int_value(const void *record)
{
    return (intptr_t)record;
}

static inline uint32_t kiv_ready_mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return (uint32_t)x;
}

static inline int32_t KIV_CALL kiv_ready_int_compare(void *context, void *a, void *b)
{
    intptr_t x = (intptr_t)a, y = (intptr_t)b;
    (void)context;
    return (x > y) - (x < y);
}

static inline int32_t KIV_CALL kiv_ready_int_compare_key(void *context, const void *key, void *record)
{
    return kiv_ready_int_compare(context, (void *)key, record);
}

static inline int32_t KIV_CALL kiv_ready_ptr_compare(void *context, void *a, void *b)
{
    uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
    (void)context;
    return (x > y) - (x < y);
}

static inline int32_t KIV_CALL kiv_ready_ptr_compare_key(void *context, const void *key, void *record)
{
    return kiv_ready_ptr_compare(context, (void *)key, record);
}

/* Hash and equality of the word itself: the same for integers and pointers
 * (a negative integer hashes as its two's complement word, sign-extended). */
static inline uint32_t KIV_CALL kiv_ready_word_hash_key(void *context, const void *key)
{
    (void)context;
    return kiv_ready_mix((uint64_t)(int64_t)(intptr_t)key);
}

static inline uint32_t KIV_CALL kiv_ready_word_hash(void *context, void *record)
{
    return kiv_ready_word_hash_key(context, record);
}

static inline int32_t KIV_CALL kiv_ready_word_key_equals(void *context, const void *key, void *stored)
{
    (void)context;
    return key == stored;
}

static inline int32_t KIV_CALL kiv_ready_word_equals(void *context, void *record, void *stored)
{
    (void)context;
    return record == stored;
}

static inline const kiv_dict_ops *kiv_ready_int_dict(void)
{
    static const kiv_dict_ops ops = {kiv_ready_int_compare_key, kiv_ready_int_compare, NULL, NULL};
    return &ops;
}

static inline const kiv_heap_ops *kiv_ready_int_heap(void)
{
    static const kiv_heap_ops ops = {kiv_ready_int_compare, NULL, NULL};
    return &ops;
}

static inline const kiv_dict_ops *kiv_ready_ptr_dict(void)
{
    static const kiv_dict_ops ops = {kiv_ready_ptr_compare_key, kiv_ready_ptr_compare, NULL, NULL};
    return &ops;
}

static inline const kiv_heap_ops *kiv_ready_ptr_heap(void)
{
    static const kiv_heap_ops ops = {kiv_ready_ptr_compare, NULL, NULL};
    return &ops;
}

/* A set of integers or of pointers: equality and hash are the word's. */
static inline const kiv_table_ops *kiv_ready_word_table(void)
{
    static const kiv_table_ops ops = {kiv_ready_word_hash_key, kiv_ready_word_hash,
                                      kiv_ready_word_key_equals, kiv_ready_word_equals, NULL, NULL};
    return &ops;
}

/* ------------------------------------------------------------------------
 * Find or insert
 * --------------------------------------------------------------------- */

/*
 * The stored record matching key; when there is none, inserts record (which
 * must match key) and returns what the table stored for it (copy's result,
 * or record itself). Null when the insertion was refused (copy returned
 * null) or found no memory. A hit costs one lookup (kiv_table_find); a miss
 * costs three: the failed find, the insertion's own lookup, and a find of
 * the stored record, since kiv_table_insert() does not return it.
 */
static inline void *kiv_ready_table_find_or_insert(kiv_table *table, const void *key, void *record)
{
    void *stored = kiv_table_find(table, key);
    if (stored != NULL)
        return stored;
    kiv_table_insert(table, record);
    return kiv_table_find(table, key);
}

/* ------------------------------------------------------------------------
 * A monotonic clock in milliseconds
 *
 * Defined where KIV_READY_HAS_CLOCK is: on Windows, and on POSIX systems
 * whose <time.h> declares CLOCK_MONOTONIC (a strict C99 build on glibc
 * declares it only with _POSIX_C_SOURCE=200809L or a like feature macro
 * defined before the first system header).
 * --------------------------------------------------------------------- */

#if defined(KIV_READY_HAS_CLOCK)

/* Milliseconds since an arbitrary fixed point, never going back, unaffected
 * by setting the system time: clock_gettime(CLOCK_MONOTONIC) on POSIX,
 * QueryPerformanceCounter() on Windows. One system call or less (the vDSO
 * on Linux). */
static inline uint64_t kiv_ready_now_ms(void)
{
#if defined(_WIN32)
    LARGE_INTEGER count, frequency;
    uint64_t ticks, per_second;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    ticks = (uint64_t)count.QuadPart;
    per_second = (uint64_t)frequency.QuadPart;
    return ticks / per_second * 1000u + ticks % per_second * 1000u / per_second;
#else
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
#endif
}

/*
 * The timeout for kiv_cond_timedwait() that ends at deadline (a time of
 * kiv_ready_now_ms()): 0 once it has passed, at most 0xFFFFFFFE (so never
 * "no limit"). Compute it before each wait:
 *
 *     while (!ready && kiv_ready_now_ms() < deadline)
 *         kiv_cond_timedwait(&cond, &mutex, kiv_ready_ms_left(deadline));
 */
static inline uint32_t kiv_ready_ms_left(uint64_t deadline)
{
    uint64_t now = kiv_ready_now_ms();
    if (now >= deadline)
        return 0;
    return deadline - now < 0xFFFFFFFEu ? (uint32_t)(deadline - now) : 0xFFFFFFFEu;
}

#endif

/* ------------------------------------------------------------------------
 * A thread whose result is kept
 *
 * kiv_thread_join() hands the result only to joiners that were waiting
 * when the thread's function returned; a later join answers KIV_ESRCH
 * through the error hook. kiv_ready_thread keeps the result in the
 * caller's storage instead: kiv_ready_thread_join() returns it whenever it
 * is called, never fails, and never calls the error hook.
 *
 *     kiv_ready_thread worker;
 *     if (kiv_ready_thread_start(&worker, run, &job) == 0)
 *         result = kiv_ready_thread_join(&worker);
 *
 * Cost: a mutex and a condition variable in the object, and one lock, one
 * broadcast and one unlock at the thread's end. The join returns once the
 * function has returned and its result is stored; the thread may still be
 * running the destructors of its keys, and its id may still be in use
 * (kiv_thread_join() on it may answer 0 or KIV_ESRCH). Nothing is left
 * behind when the thread ends, so a thread that is never joined leaks
 * nothing but the result; the object must then outlive it, and must not be
 * joined twice or moved while the thread runs.
 * --------------------------------------------------------------------- */

typedef struct kiv_ready_thread {
    kiv_mutex lock;          /* guards ended and result */
    kiv_cond ended_cond;     /* broadcast when ended is set */
    kiv_thread_func func;
    void *arg;
    void *result;            /* func's result, once ended */
    int32_t ended;
    kiv_thread id;           /* the thread's id, for kiv_thread_self() comparisons */
} kiv_ready_thread;

/* After the broadcast and the unlock the thread touches the object no more:
 * the joiner may destroy it as soon as it has seen ended under the lock
 * (the library's mutex may be freed by the thread that takes it next). */
static inline void *KIV_CALL kiv_ready_thread_entry_(void *arg)
{
    kiv_ready_thread *self = (kiv_ready_thread *)arg;
    void *result = self->func(self->arg);
    kiv_mutex_lock(&self->lock);
    self->result = result;
    self->ended = 1;
    kiv_cond_broadcast(&self->ended_cond);
    kiv_mutex_unlock(&self->lock);
    return NULL;
}

/*
 * Starts func(arg) on a new thread. 0 on success; otherwise the code of
 * kiv_cond_init() or kiv_thread_create() (KIV_EAGAIN, through the error
 * hook), with nothing left to release.
 */
static inline int32_t kiv_ready_thread_start(kiv_ready_thread *thread, kiv_thread_func func, void *arg)
{
    int32_t code;
    kiv_mutex_init(&thread->lock);
    code = kiv_cond_init(&thread->ended_cond);
    if (code != 0) {
        kiv_mutex_destroy(&thread->lock);
        return code;
    }
    thread->func = func;
    thread->arg = arg;
    thread->result = NULL;
    thread->ended = 0;
    thread->id = 0;
    code = kiv_thread_create(&thread->id, kiv_ready_thread_entry_, thread);
    if (code != 0) {
        kiv_cond_destroy(&thread->ended_cond);
        kiv_mutex_destroy(&thread->lock);
    }
    return code;
}

/*
 * Blocks until the thread's function has returned, then returns its result
 * and releases the object (which may then be started again). Only one
 * thread may join a kiv_ready_thread, once, and not the thread itself.
 */
static inline void *kiv_ready_thread_join(kiv_ready_thread *thread)
{
    void *result;
    kiv_mutex_lock(&thread->lock);
    while (!thread->ended)
        kiv_cond_wait(&thread->ended_cond, &thread->lock);
    result = thread->result;
    kiv_mutex_unlock(&thread->lock);
    kiv_cond_destroy(&thread->ended_cond);
    kiv_mutex_destroy(&thread->lock);
    return result;
}

#endif
