/*
 * kiv: containers of pointer-sized records, byte hashes and a small
 * threading layer, behind a plain C interface.
 *
 * Conventions that hold for every function below:
 *
 *  - Records, keys and contexts are opaque pointer-sized values: the library
 *    stores, moves and hands them back and never looks into them.
 *  - Counts, indices and result codes are int32_t; hash values uint32_t.
 *  - No function checks its arguments. Null, freed or foreign handles, a null
 *    callback table, uninitialised objects and null out-parameters are the
 *    caller's fault; only the arguments documented as optional may be null.
 *    Out-of-range indices and missing entries are handled as each function
 *    says (null, 0 or no effect).
 *  - Callback tables and contexts are held by reference, never copied: keep
 *    both alive and unchanged until the container is freed. The context is
 *    passed first to every callback of its container. Callbacks run on the
 *    calling thread, inside the call that needs them, and must not call
 *    into the container that called them.
 *  - A container's `copy` slot turns the record the caller passed into the
 *    record stored; its `destroy` slot releases a record the container
 *    discards (erase, replacing set/insert, clear, free). Pop operations hand
 *    the record back instead of destroying it. A null optional slot means
 *    nothing is called.
 *  - Containers take no lock: a caller that shares one between threads
 *    serialises every call on it. The threading functions are thread-safe.
 *  - Containers and hash functions report nothing. Threading functions return
 *    0 or one of the KIV_E* codes below; every failure except a busy trylock
 *    and a timed-out wait passes through kiv_result() and so reaches the
 *    error hook, after every lock of the library has been released.
 *
 * Compiles as C99 and as C++.
 */
#ifndef KIV_H
#define KIV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling convention of every exported function and every callback. */
#if defined(_WIN32) && !defined(_WIN64)
#define KIV_CALL __cdecl
#else
#define KIV_CALL
#endif

#if defined(_WIN32)
#if defined(KIV_STATIC)
#define KIV_API
#elif defined(KIV_BUILDING)
#define KIV_API __declspec(dllexport)
#else
#define KIV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KIV_API __attribute__((visibility("default")))
#else
#define KIV_API
#endif

/* ------------------------------------------------------------------------
 * Result codes and the error hook
 * --------------------------------------------------------------------- */

/* The values are fixed by the interface on every platform; they are not the
 * build platform's <errno.h> numbers. */
#define KIV_ESRCH 3    /* no such thread (kiv_thread_join) */
#define KIV_EAGAIN 11  /* the platform refused a thread, an event or a key */
#define KIV_EBUSY 16   /* mutex held elsewhere; also a timed-out wait */
#define KIV_EINVAL 22  /* key rejected by the platform; failed join wait */
#define KIV_EDEADLK 36 /* a thread tried to join itself */

/* The process-wide error hook: called with each non-zero code that passes
 * through kiv_result(), on the failing thread, with no library lock held. */
typedef void(KIV_CALL *kiv_error_func)(int32_t code);

/* Returns code unchanged. When code is not 0 and a hook is installed, calls
 * the hook with code first; the hook's behaviour never changes the result. */
KIV_API int32_t KIV_CALL kiv_result(int32_t code);

/* Stores the hook installed so far into *previous (null when none), when
 * previous is not null, then installs func; a null func removes the hook.
 * The read and the store are two separate steps, without a lock. */
KIV_API void KIV_CALL kiv_set_error_func(kiv_error_func func, kiv_error_func *previous);

/* ------------------------------------------------------------------------
 * Ring-buffer array: a double-ended sequence of records in one circular
 * buffer of 8 x 2^k slots, allocated at the first insertion, doubled when an
 * insertion finds it full, halved when a removal leaves a third or less in
 * use. Null is a valid record. Insertion and removal at index i move only
 * the records on the shorter side of i; the ends move none.
 * --------------------------------------------------------------------- */

typedef struct kiv_array kiv_array;

typedef struct kiv_array_ops {
    /* Called each time a record enters the array, after its slot has been
     * reserved; the result is stored. Null: the record itself is stored. */
    void *(KIV_CALL *copy)(void *context, void *record);
    /* Called with each stored record the array discards; never by the pop
     * operations. Null: nothing is called. */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_array_ops;

/* A new empty array without a buffer; null when out of memory. */
KIV_API kiv_array *KIV_CALL kiv_array_create(const kiv_array_ops *ops, void *context);
/* Destroys every record, front to back, then frees the buffer and handle. */
KIV_API void KIV_CALL kiv_array_free(kiv_array *array);
/* Destroys every record, front to back, and gives the buffer back; the
 * array stays usable. */
KIV_API void KIV_CALL kiv_array_clear(kiv_array *array);
KIV_API int32_t KIV_CALL kiv_array_size(const kiv_array *array);
/* 1 when the array holds no record, else 0. */
KIV_API int32_t KIV_CALL kiv_array_empty(const kiv_array *array);
/* Inserts copy(record) at index, 0 <= index <= size; the records from index
 * on follow it. Another index, or no memory for the buffer: no effect and
 * copy is not called. */
KIV_API void KIV_CALL kiv_array_insert(kiv_array *array, int32_t index, void *record);
/* Removes the record at index, 0 <= index < size, passing it to destroy;
 * another index has no effect. */
KIV_API void KIV_CALL kiv_array_erase(kiv_array *array, int32_t index);
/* The record at index; null when the index is out of range. */
KIV_API void *KIV_CALL kiv_array_get(const kiv_array *array, int32_t index);
/* Replaces the record at index: nothing when it is the same value;
 * otherwise destroy(old), then stores copy(record). Out of range: nothing. */
KIV_API void KIV_CALL kiv_array_set(kiv_array *array, int32_t index, void *record);
/* The record at index 0, or at size - 1; null when the array is empty. */
KIV_API void *KIV_CALL kiv_array_get_front(const kiv_array *array);
KIV_API void *KIV_CALL kiv_array_get_back(const kiv_array *array);
/* Inserts copy(record) at index 0, or at index size (no effect when out of
 * memory). */
KIV_API void KIV_CALL kiv_array_insert_front(kiv_array *array, void *record);
KIV_API void KIV_CALL kiv_array_insert_back(kiv_array *array, void *record);
/* Removes the first, or last, record, passing it to destroy; no effect on
 * an empty array. */
KIV_API void KIV_CALL kiv_array_erase_front(kiv_array *array);
KIV_API void KIV_CALL kiv_array_erase_back(kiv_array *array);
/* Removes the first, or last, record and hands it back without destroy;
 * null with no effect on an empty array. */
KIV_API void *KIV_CALL kiv_array_pop_front(kiv_array *array);
KIV_API void *KIV_CALL kiv_array_pop_back(kiv_array *array);

/* ------------------------------------------------------------------------
 * Ordered dictionary: an AVL tree with parent links that keeps every record
 * inserted, equal ones in insertion order. A node is a stable position: it
 * keeps its record, and stays valid, until it is itself erased or the
 * dictionary is cleared or freed.
 * --------------------------------------------------------------------- */

typedef struct kiv_dict kiv_dict;
typedef struct kiv_dict_node kiv_dict_node;

/* Both comparisons return a negative value when the first value (the key,
 * or the record being inserted) orders before the stored record, 0 when
 * equal, positive after; only the sign is used. They describe one order. */
typedef struct kiv_dict_ops {
    /* Required for the searches: one call per tree level. */
    int32_t(KIV_CALL *compare_key)(void *context, const void *key, void *record);
    /* Required for insertion: one call per tree level, with the record as
     * the caller passed it (not what copy returns). */
    int32_t(KIV_CALL *compare)(void *context, void *record, void *stored);
    /* Optional: called once per insertion, after the descent. */
    void *(KIV_CALL *copy)(void *context, void *record);
    /* Optional: called once per erased or cleared record. */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_dict_ops;

/* A new empty dictionary; null when out of memory. */
KIV_API kiv_dict *KIV_CALL kiv_dict_create(const kiv_dict_ops *ops, void *context);
/* Adds a node holding copy(record) after every record equal to it, and
 * returns it. Never replaces or refuses a record; null only when the node
 * cannot be allocated, in which case nothing changed and copy was not
 * called. O(log n). */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_insert(kiv_dict *dict, void *record);
/* The first, or last, node in order whose record equals key; null if none. */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_find_first(kiv_dict *dict, const void *key);
KIV_API kiv_dict_node *KIV_CALL kiv_dict_find_last(kiv_dict *dict, const void *key);
/* The first node whose record does not order before key, or whose record
 * orders after key; null if none. [lower, upper) is the run equal to key. */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_lower_bound(kiv_dict *dict, const void *key);
KIV_API kiv_dict_node *KIV_CALL kiv_dict_upper_bound(kiv_dict *dict, const void *key);
/* The first, or last, node in order; null when the dictionary is empty. */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_first(kiv_dict *dict);
KIV_API kiv_dict_node *KIV_CALL kiv_dict_last(kiv_dict *dict);
/* The neighbour of a node in order; null past either end. No stack is
 * used; a whole walk costs O(n). */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_next(kiv_dict_node *node);
KIV_API kiv_dict_node *KIV_CALL kiv_dict_prev(kiv_dict_node *node);
/* The record the node holds (what copy returned at insertion). */
KIV_API void *KIV_CALL kiv_dict_record(const kiv_dict_node *node);
KIV_API int32_t KIV_CALL kiv_dict_size(const kiv_dict *dict);
/* 1 when the dictionary holds no record, else 0. */
KIV_API int32_t KIV_CALL kiv_dict_empty(const kiv_dict *dict);
/* Removes node, passing its record to destroy, and returns the node that
 * followed it (null after the last), so a walk can go on from there. Every
 * other node stays valid and keeps its record. */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_erase(kiv_dict *dict, kiv_dict_node *node);
/* Destroys every record, in pre-order, with constant extra memory; the
 * dictionary stays usable. */
KIV_API void KIV_CALL kiv_dict_clear(kiv_dict *dict);
/* kiv_dict_clear, then frees the handle. */
KIV_API void KIV_CALL kiv_dict_free(kiv_dict *dict);

/* ------------------------------------------------------------------------
 * Hash table: a set of records found by key or by record, at most one of
 * each group of equal records. Buckets and entries share one array of
 * 4 x 2^k entries; iteration follows insertion order until erasures leave
 * holes that later insertions fill. Records must not be null.
 * --------------------------------------------------------------------- */

typedef struct kiv_table kiv_table;

typedef struct kiv_table_ops {
    /* Required: hash of a key, for find and erase by key. */
    uint32_t(KIV_CALL *hash_key)(void *context, const void *key);
    /* Required: hash of a record; equal to hash_key of a matching key. */
    uint32_t(KIV_CALL *hash_record)(void *context, void *record);
    /* Required: non-zero when key matches the stored record. */
    int32_t(KIV_CALL *key_equals)(void *context, const void *key, void *stored);
    /* Required: non-zero when the two records are equal. */
    int32_t(KIV_CALL *record_equals)(void *context, void *record, void *stored);
    /* Optional: called once per insertion, first; the result is stored. */
    void *(KIV_CALL *copy)(void *context, void *record);
    /* Optional: called with each stored record the table discards. */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_table_ops;

/* A new empty table without an array; null when out of memory. */
KIV_API kiv_table *KIV_CALL kiv_table_create(const kiv_table_ops *ops, void *context);
/* Destroys every record, last inserted first, then frees the table. */
KIV_API void KIV_CALL kiv_table_free(kiv_table *table);
/* Destroys every record, last inserted first; the table stays usable. */
KIV_API void KIV_CALL kiv_table_clear(kiv_table *table);
/* Stores copy(record), replacing an equal stored record in place (which is
 * destroyed, unless it is the very same value). When copy hands back the
 * very record already stored (a retaining copy), that value stays and is
 * passed to destroy once, releasing what copy acquired. When the array cannot be
 * obtained or grown the table is unchanged and the copied value, if copy
 * made one, is passed to destroy. A null from copy refuses the insertion:
 * nothing is stored, no other callback runs, the table is unchanged. */
KIV_API void KIV_CALL kiv_table_insert(kiv_table *table, void *record);
/* The stored record matching key; null when none. */
KIV_API void *KIV_CALL kiv_table_find(kiv_table *table, const void *key);
/* Removes the record matching key, passing it to destroy; no effect when
 * none. */
KIV_API void KIV_CALL kiv_table_erase(kiv_table *table, const void *key);
/* Removes the stored record equal to record, passing the stored one to
 * destroy; no effect when none. */
KIV_API void KIV_CALL kiv_table_erase_record(kiv_table *table, void *record);
/* With null: the first record in iteration order. With a record: the one
 * after the stored record equal to it. Null after the last, or when the
 * record is not stored. */
KIV_API void *KIV_CALL kiv_table_next(kiv_table *table, void *record);
KIV_API int32_t KIV_CALL kiv_table_size(const kiv_table *table);
/* 1 when the table holds no record, else 0. */
KIV_API int32_t KIV_CALL kiv_table_empty(const kiv_table *table);

/* ------------------------------------------------------------------------
 * Hash functions: pure, seedless, one pass over exactly length bytes read
 * as little-endian words from any alignment; data is not read when length
 * is 0. Not meant for input an attacker chooses. All three return
 * 0x9E3779B9 for an empty input.
 * --------------------------------------------------------------------- */

KIV_API uint32_t KIV_CALL kiv_hash_fnv(const void *data, uint32_t length);
KIV_API uint32_t KIV_CALL kiv_hash_jenkins(const void *data, uint32_t length);
KIV_API uint32_t KIV_CALL kiv_hash_wang(const void *data, uint32_t length);

/* ------------------------------------------------------------------------
 * Binary heap: a priority queue whose top is the record compare ranks
 * lowest. 8 x 2^k slots, allocated at the first insertion, doubled when
 * full, halved when a removal leaves a third or less in use. A record never
 * moves past an equal one: equal records leave in no promised order, but
 * the first of two equal records inserted stays above the second.
 * --------------------------------------------------------------------- */

typedef struct kiv_heap kiv_heap;

typedef struct kiv_heap_ops {
    /* Required: negative when a ranks before b, 0 when equal, positive
     * after; only the sign is used. */
    int32_t(KIV_CALL *compare)(void *context, void *a, void *b);
    /* Optional: the record to store for the record given. */
    void *(KIV_CALL *copy)(void *context, void *record);
    /* Optional: called with each stored record the heap discards. */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_heap_ops;

/* A new empty heap without an array; null when out of memory. */
KIV_API kiv_heap *KIV_CALL kiv_heap_create(const kiv_heap_ops *ops, void *context);
/* Destroys every record, last slot first, then frees the array and handle. */
KIV_API void KIV_CALL kiv_heap_free(kiv_heap *heap);
/* Destroys every record, last slot first, and gives the array back; the
 * heap stays usable. */
KIV_API void KIV_CALL kiv_heap_clear(kiv_heap *heap);
/* Stores copy(record) and restores heap order; O(log n). When the array
 * cannot be obtained or grown: no effect and copy is not called. */
KIV_API void KIV_CALL kiv_heap_insert(kiv_heap *heap, void *record);
/* The top record; null when the heap is empty. */
KIV_API void *KIV_CALL kiv_heap_top(const kiv_heap *heap);
/* Removes the top and hands it back without destroy; null when empty. */
KIV_API void *KIV_CALL kiv_heap_pop(kiv_heap *heap);
/* Removes the top and passes it to destroy; no effect when empty. */
KIV_API void KIV_CALL kiv_heap_erase_top(kiv_heap *heap);
/* Replaces the top with copy(record) in one step and returns the old top
 * without destroy. On an empty heap returns copy(record), not stored. */
KIV_API void *KIV_CALL kiv_heap_shift(kiv_heap *heap, void *record);
KIV_API int32_t KIV_CALL kiv_heap_size(const kiv_heap *heap);
/* 1 when the heap holds no record, else 0. */
KIV_API int32_t KIV_CALL kiv_heap_empty(const kiv_heap *heap);

/* ------------------------------------------------------------------------
 * Mutex and condition variable, in the caller's storage. Between init and
 * destroy an object must not be moved or copied.
 * --------------------------------------------------------------------- */

/* Storage for one platform critical section; its layout is private. */
typedef struct kiv_mutex {
    void *opaque[6];
} kiv_mutex;

/* A condition variable: an internal lock, one auto-reset event, the count
 * of waiting threads and the wake state. Its fields are private. */
typedef struct kiv_cond {
    kiv_mutex lock;
    void *event;
    int32_t waiters;
    int32_t state;
} kiv_cond;

/* Prepares a recursive mutex; returns 0. */
KIV_API int32_t KIV_CALL kiv_mutex_init(kiv_mutex *mutex);
/* Releases what init obtained; no thread may hold or wait for the mutex. */
KIV_API void KIV_CALL kiv_mutex_destroy(kiv_mutex *mutex);
/* Blocks until the calling thread holds the mutex (at once when it holds it
 * already: ownership is counted); returns 0. */
KIV_API int32_t KIV_CALL kiv_mutex_lock(kiv_mutex *mutex);
/* 0 when the calling thread now holds the mutex (also when it held it
 * already); KIV_EBUSY, without the error hook, when another thread holds
 * it. Never blocks. */
KIV_API int32_t KIV_CALL kiv_mutex_trylock(kiv_mutex *mutex);
/* Drops one level of ownership; only the holder may unlock. */
KIV_API void KIV_CALL kiv_mutex_unlock(kiv_mutex *mutex);

/* 0 when ready; KIV_EAGAIN through kiv_result() when the platform refuses
 * the event (the object must then not be used or destroyed). */
KIV_API int32_t KIV_CALL kiv_cond_init(kiv_cond *cond);
/* Releases the event and the internal lock; no thread may wait on it. */
KIV_API void KIV_CALL kiv_cond_destroy(kiv_cond *cond);
/* Wakes one waiting thread; at most one wake-up is pending at a time, so a
 * signal that finds one pending adds nothing. No waiter: no effect. */
KIV_API void KIV_CALL kiv_cond_signal(kiv_cond *cond);
/* Wakes every waiting thread, one after another. No waiter: no effect. */
KIV_API void KIV_CALL kiv_cond_broadcast(kiv_cond *cond);
/* kiv_cond_timedwait without a time limit; returns 0. */
KIV_API int32_t KIV_CALL kiv_cond_wait(kiv_cond *cond, kiv_mutex *mutex);
/* Releases one level of the held mutex, waits for a wake-up for at most
 * timeout milliseconds (0xFFFFFFFF: no limit; measured on a monotonic
 * clock), and takes the mutex again before returning. KIV_EBUSY, without
 * the error hook, when the time ran out; 0 otherwise, which may also be a
 * spurious return: re-test the condition after every return. */
KIV_API int32_t KIV_CALL kiv_cond_timedwait(kiv_cond *cond, kiv_mutex *mutex, uint32_t timeout);

/* ------------------------------------------------------------------------
 * Threads and one-time initialisation
 * --------------------------------------------------------------------- */

/* A thread id, unique among the threads the library keeps a record of. */
typedef uint32_t kiv_thread;
typedef void *(KIV_CALL *kiv_thread_func)(void *arg);
/* Set to 0 before first use; 1 while init runs, 2 when done. */
typedef int32_t kiv_once;
typedef void(KIV_CALL *kiv_once_func)(void);

/* Starts a thread running func(arg) at once and stores its id in *thread:
 * 0. KIV_EAGAIN through kiv_result() when the thread or its bookkeeping
 * cannot be had; *thread is then not written. A thread that ends before
 * anyone joins it leaves nothing behind. */
KIV_API int32_t KIV_CALL kiv_thread_create(kiv_thread *thread, kiv_thread_func func, void *arg);
/* Waits for the thread's end and stores what func returned in *result
 * (result may be null): 0. Through kiv_result(): KIV_EDEADLK when thread
 * is the caller; KIV_ESRCH when the library keeps no record of it (never
 * started by the library, or ended with nobody waiting); KIV_EINVAL when
 * the wait failed. Several threads may join one thread at once. */
KIV_API int32_t KIV_CALL kiv_thread_join(kiv_thread thread, void **result);
/* The calling thread's id; works on any thread. */
KIV_API kiv_thread KIV_CALL kiv_thread_self(void);
/* Runs init exactly once per word, however many threads call; returns 0
 * only once init has finished. init must not call kiv_thread_once on the
 * same word. */
KIV_API int32_t KIV_CALL kiv_thread_once(kiv_once *once, kiv_once_func init);

/* ------------------------------------------------------------------------
 * Thread-local keys. A key names one pointer-sized slot that every thread
 * has for itself, null until set. When a thread ends, each non-null value it
 * holds under a key with a destructor is reset to null and then passed to
 * the destructor, on that thread, in one pass over the keys. Process exit
 * and kiv_key_delete destroy no value.
 * --------------------------------------------------------------------- */

typedef uint32_t kiv_key;
typedef void(KIV_CALL *kiv_key_destructor)(void *value);

/* Makes a key (destructor may be null) and stores it in *key: 0.
 * KIV_EAGAIN through kiv_result() when none can be had; *key is then not
 * written. */
KIV_API int32_t KIV_CALL kiv_key_create(kiv_key *key, kiv_key_destructor destructor);
/* Gives the key back, calling no destructor: 0, or KIV_EINVAL through
 * kiv_result() when the platform refuses it. */
KIV_API int32_t KIV_CALL kiv_key_delete(kiv_key key);
/* The calling thread's value under key; null when never set. No lock. */
KIV_API void *KIV_CALL kiv_key_get(kiv_key key);
/* Stores the calling thread's value under key: 0, or KIV_EINVAL through
 * kiv_result() when the platform refuses the key. No lock. */
KIV_API int32_t KIV_CALL kiv_key_set(kiv_key key, void *value);

#ifdef __cplusplus
}
#endif

#endif /* KIV_H */
