/**
 * @file kiv.h
 * @brief kiv: containers of pointer-sized records, byte hashes and a small
 * threading layer, behind a plain C interface.
 *
 * This header is the reference: the comment above each declaration is the
 * contract of that function (its arguments, result, the callbacks it makes
 * and when, who owns what, its cost and its result codes). The guides in
 * `docs/` explain the concepts and show worked examples.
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
 *  - Callbacks, thread functions, once functions, key destructors and the
 *    error hook must return normally: they must not throw an exception or
 *    `longjmp` out of the library, which would leave its state half
 *    changed and, for the threading functions, locks held.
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
 *  - Memory comes from the C runtime's malloc, calloc, realloc and free.
 *  - A build of the library with its invariant checkers (the checked build)
 *    aborts with "kiv: <container> invariant broken: <which>" when a check
 *    fails. The cause may be the library or the caller's callbacks: a
 *    compare that is no consistent order or a hash that changes between
 *    calls breaks an invariant just as well.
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

/**
 * @defgroup version Version
 * The version of the library this header belongs to. It is written here
 * once: the build reads it from these lines, and the packages, the CMake
 * package, the pkg-config files and the Windows DLL's version resource all
 * carry it. A program compares the numbers at compile time; the library
 * exports no function for them.
 *
 * Releases with the same major version keep the binary interface, the 0.x
 * releases included: the shared library's SONAME is `libkiv.so.<major>`.
 * @{
 */

/** The major version: a change of it breaks the binary interface. */
#define KIV_VERSION_MAJOR 0
/** The minor version: additions that keep the binary interface. */
#define KIV_VERSION_MINOR 1
/** The patch version: fixes that change no interface. */
#define KIV_VERSION_PATCH 0
/** The three numbers as one, major * 10000 + minor * 100 + patch (0.1.0 is
 * 100), for comparisons such as `#if KIV_VERSION >= 100`. */
#define KIV_VERSION (KIV_VERSION_MAJOR * 10000 + KIV_VERSION_MINOR * 100 + KIV_VERSION_PATCH)

/** @} */

/**
 * @defgroup macros Declaration macros
 * The macros every declaration of this header is made with, and the one a
 * program may define before including it:
 *
 * - **KIV_STATIC**: define it (`-DKIV_STATIC`) in a program that links the
 *   static library; the CMake target `kiv::kiv_static` and `kiv-static.pc`
 *   define it for their users. Windows then declares the functions without
 *   `__declspec(dllimport)`. Leave it undefined to use the shared library or
 *   the DLL; this header never defines it.
 * - **KIV_BUILDING** is defined by the library's own build only.
 * @{
 */

/**
 * @def KIV_CALL
 * The calling convention of every exported function and of every callback
 * type: `__cdecl` on 32-bit Windows, nothing elsewhere. Mark each callback a
 * program passes to the library with it, as in
 * `static int32_t KIV_CALL compare(void *context, void *a, void *b)`: a
 * 32-bit Windows program compiled with another default convention (`/Gz`,
 * `/Gr`, `/Gv`) would otherwise pass the library functions that it calls
 * the wrong way.
 */
#if defined(_WIN32) && !defined(_WIN64)
#define KIV_CALL __cdecl
#else
#define KIV_CALL
#endif

/**
 * @def KIV_NOEXCEPT
 * Follows every exported function's declaration: `noexcept` when the header
 * is compiled as C++ with exceptions, nothing otherwise. No function of the
 * library throws, so a C++ caller needs no unwinding path around a call.
 * The library itself is built without exceptions, and its definitions carry
 * no specifier; the binary interface is the same either way.
 */
#if defined(__cplusplus) && (defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND))
#define KIV_NOEXCEPT noexcept
#else
#define KIV_NOEXCEPT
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

/**
 * @def KIV_API
 * Marks the declarations of the exported functions: on Windows
 * `__declspec(dllimport)` for programs that use the DLL,
 * `__declspec(dllexport)` while the DLL itself is built and nothing when
 * KIV_STATIC is defined; elsewhere default visibility with GCC and Clang
 * (the library hides everything else).
 */

/** @} */

/* ------------------------------------------------------------------------
 * Result codes and the error hook
 * --------------------------------------------------------------------- */

/**
 * @defgroup result Result codes and the error hook
 * The codes the threading functions return, and the process-wide hook that
 * sees every failure. The values are fixed by the interface on every
 * platform; they are not the build platform's `<errno.h>` numbers.
 * @{
 */

/** No such thread: kiv_thread_join() found no record of the id. */
#define KIV_ESRCH 3
/** The platform refused a resource: a thread, an event or a key. */
#define KIV_EAGAIN 11
/** The mutex is held by another thread (kiv_mutex_trylock()); also a
 * timed-out kiv_cond_timedwait(). Both are returned without the hook. */
#define KIV_EBUSY 16
/** The platform rejected a key, or could not store a thread's first value
 * under one; or the wait for a thread's end failed. */
#define KIV_EINVAL 22
/** A thread tried to join itself. */
#define KIV_EDEADLK 36

/**
 * The process-wide error hook: called with each non-zero code that passes
 * through kiv_result(), on the failing thread, before the failing call
 * returns, with no library lock held (so it may call any function of the
 * library). Several threads may run it at once.
 */
typedef void(KIV_CALL *kiv_error_func)(int32_t code);

/**
 * Reports a code to the error hook.
 *
 * @param code  any value; the library passes its KIV_E* codes, and programs
 *              may pass their own.
 * @return code, unchanged. When code is not 0 and a hook is installed, the
 *         hook is called with code first; what it does never changes the
 *         result. kiv_result(0) does not look at the hook. The hook pointer
 *         is read once, so a concurrent kiv_set_error_func() makes this call
 *         either the old hook or the new one, never a null pointer. O(1),
 *         any thread.
 */
KIV_API int32_t KIV_CALL kiv_result(int32_t code) KIV_NOEXCEPT;

/**
 * Installs the error hook.
 *
 * @param func      the new hook; null removes the hook.
 * @param previous  optional: receives the hook installed so far (null when
 *                  none) before func is installed.
 *
 * The read and the store are two separate steps, without a lock: two threads
 * changing the hook at once may both get the same previous hook. The library
 * never resets the hook, not even when it is unloaded. Install it before
 * starting the threads whose failures it should see. O(1), any thread.
 */
KIV_API void KIV_CALL kiv_set_error_func(kiv_error_func func, kiv_error_func *previous) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Ring-buffer array
 * --------------------------------------------------------------------- */

/**
 * @defgroup array Ring-buffer array
 * A double-ended sequence of records, addressed by index from 0 (the front)
 * to size - 1 (the back), in one circular buffer of 8 x 2^k slots: allocated
 * at the first insertion, doubled when an insertion finds it full, halved
 * when a removal leaves a third or less in use (never below 8 slots). Only
 * clear and free give the last buffer back. Null is a valid record; the
 * functions that return a record also return null when there is none, and
 * kiv_array_size() tells the two apart. An index names the same record
 * until a record is inserted or erased at that index or a smaller one.
 * @{
 */

/** An array handle; its fields are private. */
typedef struct kiv_array kiv_array;

/** The array's callbacks; both slots are optional. */
typedef struct kiv_array_ops {
    /** Called each time a record enters the array (the insertions and a
     * replacing kiv_array_set()), after its slot has been reserved; the
     * result is stored. Null: the record itself is stored. */
    void *(KIV_CALL *copy)(void *context, void *record);
    /** Called with each stored record the array discards (the erasures, a
     * replacing kiv_array_set(), clear and free); never by the pops. Null:
     * nothing is called. */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_array_ops;

/**
 * Creates an empty array without a buffer.
 *
 * @param ops      the callbacks, held by reference until the array is freed.
 * @param context  passed first to every callback; held by reference.
 * @return the array, or null when the handle cannot be allocated. Calls no
 *         callback.
 */
KIV_API kiv_array *KIV_CALL kiv_array_create(const kiv_array_ops *ops, void *context) KIV_NOEXCEPT;

/**
 * Passes every record to destroy (when set), front to back, then frees the
 * buffer and the handle, which must not be used afterwards. O(n).
 *
 * @param array  the array.
 */
KIV_API void KIV_CALL kiv_array_free(kiv_array *array) KIV_NOEXCEPT;

/**
 * Passes every record to destroy (when set), front to back, and gives the
 * buffer back. The array is then as after kiv_array_create() and stays
 * usable with the same callbacks and context. O(n).
 *
 * @param array  the array.
 */
KIV_API void KIV_CALL kiv_array_clear(kiv_array *array) KIV_NOEXCEPT;

/**
 * @param array  the array.
 * @return the number of records. O(1), no callback.
 */
KIV_API int32_t KIV_CALL kiv_array_size(const kiv_array *array) KIV_NOEXCEPT;

/**
 * @param array  the array.
 * @return 1 when the array holds no record, else 0. O(1), no callback.
 */
KIV_API int32_t KIV_CALL kiv_array_empty(const kiv_array *array) KIV_NOEXCEPT;

/**
 * Inserts a record at an index; the records from that index on follow it.
 *
 * The slot is reserved first (doubling a full buffer), then copy(record) is
 * called once and its result stored (the record itself without copy). An
 * index below 0 or above the size, or no memory for the buffer: no effect,
 * and copy is not called. Moves min(index, size - index) records: only the
 * shorter side of the index moves.
 *
 * @param array   the array.
 * @param index   0 <= index <= size.
 * @param record  the record to copy in.
 */
KIV_API void KIV_CALL kiv_array_insert(kiv_array *array, int32_t index, void *record) KIV_NOEXCEPT;

/**
 * Removes the record at an index, passing it to destroy (when set) before
 * any record moves; the records after it move down one index. May halve the
 * buffer. Another index: no effect, no callback. Moves
 * min(index, size - 1 - index) records.
 *
 * @param array  the array.
 * @param index  0 <= index < size.
 */
KIV_API void KIV_CALL kiv_array_erase(kiv_array *array, int32_t index) KIV_NOEXCEPT;

/**
 * @param array  the array.
 * @param index  0 <= index < size.
 * @return the record at index; null when the index is out of range. O(1), no
 *         callback.
 */
KIV_API void *KIV_CALL kiv_array_get(const kiv_array *array, int32_t index) KIV_NOEXCEPT;

/**
 * Replaces the record at an index.
 *
 * When the stored record is the very value given (compared as pointers,
 * before any copy), nothing happens and no callback is called. Otherwise
 * destroy(old) is called (when set) and then copy(record) is stored. The old
 * record is destroyed before the new one is copied: a record that points
 * into the stored one, or that destroy of it would release, must not be
 * given here with a destroying copy/destroy pair. Out of range: no effect,
 * no callback. The size and the buffer do not change. O(1).
 *
 * @param array   the array.
 * @param index   0 <= index < size.
 * @param record  the new record.
 */
KIV_API void KIV_CALL kiv_array_set(kiv_array *array, int32_t index, void *record) KIV_NOEXCEPT;

/**
 * @param array  the array.
 * @return the record at index 0; null when the array is empty. O(1).
 */
KIV_API void *KIV_CALL kiv_array_get_front(const kiv_array *array) KIV_NOEXCEPT;

/**
 * @param array  the array.
 * @return the record at index size - 1; null when the array is empty. O(1).
 */
KIV_API void *KIV_CALL kiv_array_get_back(const kiv_array *array) KIV_NOEXCEPT;

/**
 * kiv_array_insert() at index 0: no record moves except when a full buffer
 * doubles; no effect and no copy when memory for the buffer cannot be had.
 * Amortised O(1).
 *
 * @param array   the array.
 * @param record  the record to copy in.
 */
KIV_API void KIV_CALL kiv_array_insert_front(kiv_array *array, void *record) KIV_NOEXCEPT;

/**
 * kiv_array_insert() at index size: no record moves except when a full
 * buffer doubles; no effect and no copy when memory for the buffer cannot
 * be had. Amortised O(1).
 *
 * @param array   the array.
 * @param record  the record to copy in.
 */
KIV_API void KIV_CALL kiv_array_insert_back(kiv_array *array, void *record) KIV_NOEXCEPT;

/**
 * Removes the first record, passing it to destroy (when set); no effect on
 * an empty array. May halve the buffer. Amortised O(1).
 *
 * @param array  the array.
 */
KIV_API void KIV_CALL kiv_array_erase_front(kiv_array *array) KIV_NOEXCEPT;

/**
 * Removes the last record, passing it to destroy (when set); no effect on
 * an empty array. May halve the buffer. Amortised O(1).
 *
 * @param array  the array.
 */
KIV_API void KIV_CALL kiv_array_erase_back(kiv_array *array) KIV_NOEXCEPT;

/**
 * Removes the first record and hands it back without destroy: the caller
 * owns it now. May halve the buffer. Amortised O(1).
 *
 * @param array  the array.
 * @return the record; null, with no effect, when the array is empty.
 */
KIV_API void *KIV_CALL kiv_array_pop_front(kiv_array *array) KIV_NOEXCEPT;

/**
 * Removes the last record and hands it back without destroy: the caller
 * owns it now. May halve the buffer. Amortised O(1).
 *
 * @param array  the array.
 * @return the record; null, with no effect, when the array is empty.
 */
KIV_API void *KIV_CALL kiv_array_pop_back(kiv_array *array) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Ordered dictionary
 * --------------------------------------------------------------------- */

/**
 * @defgroup dict Ordered dictionary
 * An AVL tree with parent links that keeps every record inserted, equal
 * ones in insertion order; its height stays within about 1.44 log2(n).
 * A node is a stable position: it keeps its record, and stays valid, until
 * it is itself erased or the dictionary is cleared or freed. Every value
 * stored reaches destroy exactly once (erase, clear or free); there is no
 * pop: read a record with kiv_dict_record() before erasing its node. Nothing
 * recurses.
 * @{
 */

/** A dictionary handle; its fields are private. */
typedef struct kiv_dict kiv_dict;
/** A node: one record's stable position in a dictionary. */
typedef struct kiv_dict_node kiv_dict_node;

/**
 * The dictionary's callbacks. Both comparisons return a negative value when
 * the first value (the key, or the record being inserted) orders before the
 * stored record, 0 when equal, positive after; only the sign is used. They
 * must describe one order.
 */
typedef struct kiv_dict_ops {
    /** Required for the searches: one call per tree level. A key need not
     * be a record. */
    int32_t(KIV_CALL *compare_key)(void *context, const void *key, void *record);
    /** Required for insertion: one call per tree level, with the record as
     * the caller passed it (not what copy returns). */
    int32_t(KIV_CALL *compare)(void *context, void *record, void *stored);
    /** Optional: called once per insertion, after the descent; the result
     * is stored. */
    void *(KIV_CALL *copy)(void *context, void *record);
    /** Optional: called once per erased or cleared record. */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_dict_ops;

/**
 * Creates an empty dictionary.
 *
 * @param ops      the callbacks, held by reference until it is freed.
 * @param context  passed first to every callback; held by reference.
 * @return the dictionary, or null when the handle cannot be allocated.
 *         Calls no callback.
 */
KIV_API kiv_dict *KIV_CALL kiv_dict_create(const kiv_dict_ops *ops, void *context) KIV_NOEXCEPT;

/**
 * Adds a node holding copy(record) after every record equal to it. Never
 * replaces or refuses a record. Calls compare once per level of the descent
 * (none in an empty dictionary), then copy once. One allocation and at most
 * one rotation; O(log n).
 *
 * @param dict    the dictionary.
 * @param record  the record to insert.
 * @return the new node; null only when the node cannot be allocated, in
 *         which case nothing changed and copy was not called.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_insert(kiv_dict *dict, void *record) KIV_NOEXCEPT;

/**
 * The first node in order whose record equals key (compare_key returns 0).
 * compare_key is called once per level down to a missing child: the search
 * goes on past a match to the start of the equal run. O(log n).
 *
 * @param dict  the dictionary.
 * @param key   what compare_key understands.
 * @return the node, or null when none matches.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_find_first(kiv_dict *dict, const void *key) KIV_NOEXCEPT;

/**
 * The last node in order whose record equals key; as kiv_dict_find_first()
 * otherwise.
 *
 * @param dict  the dictionary.
 * @param key   what compare_key understands.
 * @return the node, or null when none matches.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_find_last(kiv_dict *dict, const void *key) KIV_NOEXCEPT;

/**
 * The first node whose record does not order before key (compare_key <= 0).
 * [lower_bound, upper_bound) is the run equal to key. One compare_key call
 * per level; O(log n).
 *
 * @param dict  the dictionary.
 * @param key   what compare_key understands.
 * @return the node, or null when there is none.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_lower_bound(kiv_dict *dict, const void *key) KIV_NOEXCEPT;

/**
 * The first node whose record orders after key (compare_key < 0). One
 * compare_key call per level; O(log n).
 *
 * @param dict  the dictionary.
 * @param key   what compare_key understands.
 * @return the node, or null when there is none.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_upper_bound(kiv_dict *dict, const void *key) KIV_NOEXCEPT;

/**
 * @param dict  the dictionary.
 * @return the first node in order; null when the dictionary is empty.
 *         O(log n), no callback.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_first(kiv_dict *dict) KIV_NOEXCEPT;

/**
 * @param dict  the dictionary.
 * @return the last node in order; null when the dictionary is empty.
 *         O(log n), no callback.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_last(kiv_dict *dict) KIV_NOEXCEPT;

/**
 * The node that follows a node in order. No stack is used: O(log n) at
 * worst, and a whole walk costs O(n). No callback.
 *
 * @param node  a node still in a dictionary (not null).
 * @return the next node; null after the last.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_next(kiv_dict_node *node) KIV_NOEXCEPT;

/**
 * The node that precedes a node in order; as kiv_dict_next() otherwise.
 *
 * @param node  a node still in a dictionary (not null).
 * @return the previous node; null before the first.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_prev(kiv_dict_node *node) KIV_NOEXCEPT;

/**
 * @param node  a node still in a dictionary.
 * @return the record the node holds: what copy returned at insertion, or
 *         the record itself. The dictionary keeps owning it. O(1).
 */
KIV_API void *KIV_CALL kiv_dict_record(const kiv_dict_node *node) KIV_NOEXCEPT;

/**
 * @param dict  the dictionary.
 * @return the number of records. O(1).
 */
KIV_API int32_t KIV_CALL kiv_dict_size(const kiv_dict *dict) KIV_NOEXCEPT;

/**
 * @param dict  the dictionary.
 * @return 1 when the dictionary holds no record, else 0. O(1).
 */
KIV_API int32_t KIV_CALL kiv_dict_empty(const kiv_dict *dict) KIV_NOEXCEPT;

/**
 * Removes a node, passing its record to destroy (when set), and rebalances.
 * Every other node stays valid and keeps its record. O(log n), no
 * allocation.
 *
 * @param dict  the dictionary.
 * @param node  a node of dict, not erased before.
 * @return the node that followed it (what kiv_dict_next() gave before the
 *         call), so a walk can go on from there; null after the last.
 */
KIV_API kiv_dict_node *KIV_CALL kiv_dict_erase(kiv_dict *dict, kiv_dict_node *node) KIV_NOEXCEPT;

/**
 * Passes every record to destroy (when set), in pre-order (a node before
 * its left subtree, then its right one), and frees every node, with
 * constant extra memory however deep the tree. The dictionary stays usable;
 * none of its nodes may be used again. O(n).
 *
 * @param dict  the dictionary.
 */
KIV_API void KIV_CALL kiv_dict_clear(kiv_dict *dict) KIV_NOEXCEPT;

/**
 * kiv_dict_clear(), then frees the handle.
 *
 * @param dict  the dictionary.
 */
KIV_API void KIV_CALL kiv_dict_free(kiv_dict *dict) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Hash table
 * --------------------------------------------------------------------- */

/**
 * @defgroup table Hash table
 * A set of records found by key or by record, at most one of each group of
 * equal records. Buckets and entries share one array of 4 x 2^k entries,
 * obtained at the first insertion, doubled before a new record goes into a
 * full table, halved when a removal leaves a third or less in use (never
 * below 4); only clear and free give the last array back. The bucket of a
 * record is its hash AND (entries - 1): the low bits of the hash choose it.
 * Iteration follows insertion order until erasures leave holes; a record
 * inserted then takes the most recently released entry's place. Replacing
 * a record by an equal one keeps its place, and a resize keeps the order.
 * Records must not be null; a stored record must not change in a way that
 * changes its hash or equality.
 * @{
 */

/** A table handle; its fields are private. */
typedef struct kiv_table kiv_table;

/** The table's callbacks. The hash of a record must equal hash_key of every
 * key that matches it, and equal records must have equal hashes. */
typedef struct kiv_table_ops {
    /** Required: hash of a key, for find and erase by key. */
    uint32_t(KIV_CALL *hash_key)(void *context, const void *key);
    /** Required: hash of a record, for insertion, erase_record, next and
     * resizing. */
    uint32_t(KIV_CALL *hash_record)(void *context, void *record);
    /** Required: non-zero when key matches the stored record. */
    int32_t(KIV_CALL *key_equals)(void *context, const void *key, void *stored);
    /** Required: non-zero when the two records are equal. */
    int32_t(KIV_CALL *record_equals)(void *context, void *record, void *stored);
    /** Optional: called once per insertion, first; the result is stored. A
     * null result refuses the insertion. */
    void *(KIV_CALL *copy)(void *context, void *record);
    /** Optional: called with each stored record the table discards (erased,
     * replaced, cleared, freed), and with what copy acquired for a record
     * already stored (see kiv_table_insert()). */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_table_ops;

/**
 * Creates an empty table without an array.
 *
 * @param ops      the callbacks, held by reference until it is freed.
 * @param context  passed first to every callback; held by reference.
 * @return the table, or null when the handle cannot be allocated. Calls no
 *         callback.
 */
KIV_API kiv_table *KIV_CALL kiv_table_create(const kiv_table_ops *ops, void *context) KIV_NOEXCEPT;

/**
 * Passes every record to destroy (when set) in reverse iteration order (the
 * last record a walk returns first), then frees the array and the handle.
 * O(n).
 *
 * @param table  the table.
 */
KIV_API void KIV_CALL kiv_table_free(kiv_table *table) KIV_NOEXCEPT;

/**
 * Passes every record to destroy (when set) in reverse iteration order and
 * gives the array back; the table stays usable with its callbacks and
 * context. O(n).
 *
 * @param table  the table.
 */
KIV_API void KIV_CALL kiv_table_clear(kiv_table *table) KIV_NOEXCEPT;

/**
 * Stores a record, replacing an equal stored one in place.
 *
 * In order:
 *  1. copy(record) is called first, when set; its result is the value
 *     stored (the record itself without copy). A null result refuses the
 *     insertion: nothing is stored, no other callback runs, the table is
 *     unchanged.
 *  2. The value is looked up with hash_record and record_equals along its
 *     chain. When an equal record is stored and it is a different value,
 *     destroy(stored) is called (when set) and the value takes its entry:
 *     same place in the iteration order, same size. When it is the very
 *     same value, it stays; if copy made it (a retaining copy hands back
 *     its argument), it is passed to destroy (when set) once, releasing
 *     what copy acquired, so each copy is matched by one destroy.
 *  3. Otherwise the value takes a new entry, doubling a full array first
 *     (one hash_record call per record moved; no copy or destroy).
 *
 * When the array cannot be obtained or grown, the table is unchanged and a
 * value that copy made is passed to destroy (when set); without copy the
 * record stays the caller's. Amortised O(1) with a fair hash.
 *
 * @param table   the table.
 * @param record  the record to store; not null.
 */
KIV_API void KIV_CALL kiv_table_insert(kiv_table *table, void *record) KIV_NOEXCEPT;

/**
 * Finds a record by key: one hash_key call, then one key_equals call per
 * entry of the key's chain passed. O(1) expected.
 *
 * @param table  the table.
 * @param key    what hash_key and key_equals understand.
 * @return the stored record matching key; null when none.
 */
KIV_API void *KIV_CALL kiv_table_find(kiv_table *table, const void *key) KIV_NOEXCEPT;

/**
 * Removes the record matching key, passing it to destroy (when set); may
 * halve the array (a halving that cannot get memory keeps the larger one).
 * No effect when none matches. O(1) expected.
 *
 * @param table  the table.
 * @param key    what hash_key and key_equals understand.
 */
KIV_API void KIV_CALL kiv_table_erase(kiv_table *table, const void *key) KIV_NOEXCEPT;

/**
 * Removes the stored record equal to record (hash_record, record_equals),
 * passing the stored one, not the argument, to destroy (when set); may halve
 * the array. No effect when none is equal. O(1) expected.
 *
 * @param table   the table.
 * @param record  a record equal to the one to remove.
 */
KIV_API void KIV_CALL kiv_table_erase_record(kiv_table *table, void *record) KIV_NOEXCEPT;

/**
 * Steps through the records in iteration order. A whole walk is O(n): it
 * passes at most as many entries as the array has, which is fewer than
 * three per record except in the smallest array of 4 entries (or after a
 * halving that could not get memory). To erase while walking, take the next
 * record before erasing the current one. A record inserted during a walk may
 * or may not be visited.
 *
 * @param table   the table.
 * @param record  null for the first record; else a record equal to a stored
 *                one (found with one hash_record call and a lookup).
 * @return the first record, or the one after the stored record equal to
 *         record; null after the last, or when record is not stored.
 */
KIV_API void *KIV_CALL kiv_table_next(kiv_table *table, void *record) KIV_NOEXCEPT;

/**
 * @param table  the table.
 * @return the number of records. O(1).
 */
KIV_API int32_t KIV_CALL kiv_table_size(const kiv_table *table) KIV_NOEXCEPT;

/**
 * @param table  the table.
 * @return 1 when the table holds no record, else 0. O(1).
 */
KIV_API int32_t KIV_CALL kiv_table_empty(const kiv_table *table) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Hash functions
 * --------------------------------------------------------------------- */

/**
 * @defgroup hash Hash functions
 * Pure, seedless functions: one pass over exactly length bytes, read as
 * little-endian words from any alignment, so a value is the same on every
 * platform; data is not read when length is 0. No state, no allocation, no
 * callback, no code; any thread at any time. All three return 0x9E3779B9
 * for an empty input, and all three mix into the low bits a table's bucket
 * choice uses. Not meant for input an attacker chooses, and not
 * cryptographic.
 * @{
 */

/**
 * FNV-1a from 0x9E3779B9: one multiply per byte; the simplest, good for
 * short strings.
 *
 * @param data    the first byte; need not be aligned; unread when length is 0.
 * @param length  the number of bytes.
 * @return the hash.
 */
KIV_API uint32_t KIV_CALL kiv_hash_fnv(const void *data, uint32_t length) KIV_NOEXCEPT;

/**
 * Three-word mixing over 12-byte blocks: the better choice for longer keys.
 *
 * @param data    the first byte; need not be aligned; unread when length is 0.
 * @param length  the number of bytes.
 * @return the hash.
 */
KIV_API uint32_t KIV_CALL kiv_hash_jenkins(const void *data, uint32_t length) KIV_NOEXCEPT;

/**
 * One-word mixing over 4-byte words: good for integers and pointers hashed
 * through their bytes, kiv_hash_wang(&value, sizeof value).
 *
 * @param data    the first byte; need not be aligned; unread when length is 0.
 * @param length  the number of bytes.
 * @return the hash.
 */
KIV_API uint32_t KIV_CALL kiv_hash_wang(const void *data, uint32_t length) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Binary heap
 * --------------------------------------------------------------------- */

/**
 * @defgroup heap Binary heap
 * A priority queue whose top is a record compare ranks lowest, in one array
 * of 8 x 2^k slots: allocated at the first insertion, doubled when full,
 * halved when a removal leaves a third or less in use (never below 8); only
 * clear and free give the last array back. Equal records leave in no
 * promised order: a sift stops at an equal record, but a removal moves the
 * last record to the top, past any equal ones. For first-in first-out order
 * among equals, break ties with a sequence number in compare. Null is a
 * valid record; kiv_heap_empty() tells it from an empty heap.
 * @{
 */

/** A heap handle; its fields are private. */
typedef struct kiv_heap kiv_heap;

/** The heap's callbacks. */
typedef struct kiv_heap_ops {
    /** Required: negative when a ranks before b (comes out first), 0 when
     * equal, positive after; only the sign is used. */
    int32_t(KIV_CALL *compare)(void *context, void *a, void *b);
    /** Optional: the record to store for the record given (insert, shift). */
    void *(KIV_CALL *copy)(void *context, void *record);
    /** Optional: called with each stored record the heap discards
     * (erase_top, clear, free); never by pop or shift. */
    void(KIV_CALL *destroy)(void *context, void *record);
} kiv_heap_ops;

/**
 * Creates an empty heap without an array.
 *
 * @param ops      the callbacks, held by reference until it is freed.
 * @param context  passed first to every callback; held by reference.
 * @return the heap, or null when the handle cannot be allocated. Calls no
 *         callback.
 */
KIV_API kiv_heap *KIV_CALL kiv_heap_create(const kiv_heap_ops *ops, void *context) KIV_NOEXCEPT;

/**
 * Passes every record to destroy (when set), last slot first, then frees
 * the array and the handle. O(n).
 *
 * @param heap  the heap.
 */
KIV_API void KIV_CALL kiv_heap_free(kiv_heap *heap) KIV_NOEXCEPT;

/**
 * Passes every record to destroy (when set), last slot first, and gives the
 * array back; the heap stays usable. O(n).
 *
 * @param heap  the heap.
 */
KIV_API void KIV_CALL kiv_heap_clear(kiv_heap *heap) KIV_NOEXCEPT;

/**
 * Makes room first (the first array, or a doubling), then stores
 * copy(record) and sifts it up: one compare call per level climbed, plus
 * one; O(log n). When the array cannot be obtained or grown: no effect and
 * copy is not called.
 *
 * @param heap    the heap.
 * @param record  the record to copy in.
 */
KIV_API void KIV_CALL kiv_heap_insert(kiv_heap *heap, void *record) KIV_NOEXCEPT;

/**
 * @param heap  the heap.
 * @return the top record, which stays in the heap; null when the heap is
 *         empty. O(1), no callback.
 */
KIV_API void *KIV_CALL kiv_heap_top(const kiv_heap *heap) KIV_NOEXCEPT;

/**
 * Removes the top and hands it back without destroy: the caller owns it
 * now. The last record moves to the top and sifts down (at most two compare
 * calls per level); the array may halve. O(log n).
 *
 * @param heap  the heap.
 * @return the old top; null, with no effect, when the heap is empty.
 */
KIV_API void *KIV_CALL kiv_heap_pop(kiv_heap *heap) KIV_NOEXCEPT;

/**
 * Removes the top as kiv_heap_pop() does, then passes it to destroy (when
 * set). No effect and no callback on an empty heap. O(log n).
 *
 * @param heap  the heap.
 */
KIV_API void KIV_CALL kiv_heap_erase_top(kiv_heap *heap) KIV_NOEXCEPT;

/**
 * Replaces the top with copy(record) in one sift-down ("pop, then insert")
 * and returns the old top without destroy, even when the new record ranks
 * before it. The size stays; the array never grows or shrinks. O(log n).
 *
 * @param heap    the heap.
 * @param record  the record to copy in.
 * @return the old top, now the caller's. On an empty heap: copy(record),
 *         not stored, which the caller owns.
 */
KIV_API void *KIV_CALL kiv_heap_shift(kiv_heap *heap, void *record) KIV_NOEXCEPT;

/**
 * @param heap  the heap.
 * @return the number of records. O(1).
 */
KIV_API int32_t KIV_CALL kiv_heap_size(const kiv_heap *heap) KIV_NOEXCEPT;

/**
 * @param heap  the heap.
 * @return 1 when the heap holds no record, else 0. O(1).
 */
KIV_API int32_t KIV_CALL kiv_heap_empty(const kiv_heap *heap) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Mutex and condition variable
 * --------------------------------------------------------------------- */

/**
 * @defgroup sync Mutex and condition variable
 * Objects in the caller's storage. Between init and destroy an object must
 * not be moved or copied. The mutex is recursive and not fair; a thread that
 * ends holding one leaves it locked.
 * @{
 */

/** Storage for one platform critical section; its layout is private. */
typedef struct kiv_mutex {
    void *opaque[6]; /**< private */
} kiv_mutex;

/** A condition variable: an internal lock, the queue of waiting threads
 * and their count. Its fields are private. */
typedef struct kiv_cond {
    kiv_mutex lock;  /**< private */
    void *event;     /**< private */
    int32_t waiters; /**< private */
    int32_t state;   /**< private */
} kiv_cond;

/**
 * Prepares a free recursive mutex.
 *
 * @param mutex  the caller's storage.
 * @return 0, always.
 */
KIV_API int32_t KIV_CALL kiv_mutex_init(kiv_mutex *mutex) KIV_NOEXCEPT;

/**
 * Releases what init obtained; the storage stays the caller's. No thread may
 * hold or wait for the mutex.
 *
 * @param mutex  an initialised mutex.
 */
KIV_API void KIV_CALL kiv_mutex_destroy(kiv_mutex *mutex) KIV_NOEXCEPT;

/**
 * Blocks until the calling thread holds the mutex (at once when it holds it
 * already: ownership is counted). No deadlock detection.
 *
 * @param mutex  an initialised mutex.
 * @return 0, always.
 */
KIV_API int32_t KIV_CALL kiv_mutex_lock(kiv_mutex *mutex) KIV_NOEXCEPT;

/**
 * Takes the mutex without blocking.
 *
 * @param mutex  an initialised mutex.
 * @return 0 when the calling thread now holds it (also when it held it
 *         already: one more unlock is then needed); KIV_EBUSY, directly,
 *         without the error hook, when another thread holds it.
 */
KIV_API int32_t KIV_CALL kiv_mutex_trylock(kiv_mutex *mutex) KIV_NOEXCEPT;

/**
 * Drops one level of the calling thread's ownership; the mutex is free for
 * other threads when the count reaches zero. Only the holder may unlock.
 *
 * @param mutex  a mutex the calling thread holds.
 */
KIV_API void KIV_CALL kiv_mutex_unlock(kiv_mutex *mutex) KIV_NOEXCEPT;

/**
 * Prepares a condition variable.
 *
 * @param cond  the caller's storage.
 * @return 0 when ready; KIV_EAGAIN through kiv_result() when there is no
 *         memory for its queue of waiters (the object must then not be used
 *         or destroyed).
 */
KIV_API int32_t KIV_CALL kiv_cond_init(kiv_cond *cond) KIV_NOEXCEPT;

/**
 * Releases the queue and the internal lock. No thread may still be waiting
 * on it unchosen; threads that a signal or broadcast has chosen may still be
 * returning (a woken waiter never touches the condition variable again), so
 * "lock; done = 1; broadcast; destroy; unlock" is safe, and so is destroying
 * after the unlock; the storage may be reused once this returns. Waits for
 * waiters whose time ran out just before and that still leave the queue
 * (they need the internal lock only, not the mutex, so the caller may hold
 * the mutex).
 *
 * @param cond  an initialised condition variable.
 */
KIV_API void KIV_CALL kiv_cond_destroy(kiv_cond *cond) KIV_NOEXCEPT;

/**
 * Wakes the thread that has waited longest, if one is waiting; the wake-up
 * reaches that thread and no other, so two signals wake two waiters. No
 * waiter: no effect (a wake-up is not remembered for a later waiter). O(1).
 * May be called with or without the mutex held.
 *
 * @param cond  an initialised condition variable.
 */
KIV_API void KIV_CALL kiv_cond_signal(kiv_cond *cond) KIV_NOEXCEPT;

/**
 * Wakes every thread waiting when it is made, each once; the broadcasting
 * thread wakes them itself, O(waiters). A thread that starts waiting
 * afterwards is not woken by it. No waiter: no effect. May be called with or
 * without the mutex held.
 *
 * @param cond  an initialised condition variable.
 */
KIV_API void KIV_CALL kiv_cond_broadcast(kiv_cond *cond) KIV_NOEXCEPT;

/**
 * kiv_cond_timedwait() without a time limit.
 *
 * @param cond   an initialised condition variable.
 * @param mutex  held once by the calling thread.
 * @return 0, which may be a spurious return: re-test the condition; or
 *         KIV_EAGAIN, as from kiv_cond_timedwait().
 */
KIV_API int32_t KIV_CALL kiv_cond_wait(kiv_cond *cond, kiv_mutex *mutex) KIV_NOEXCEPT;

/**
 * Releases one level of the held mutex, waits for a wake-up, and takes the
 * mutex again before returning, in every case. Hold the mutex exactly once:
 * a level still held keeps other threads out while this one waits. A
 * return ends the wait; a caller with a deadline computes the time left
 * before each call.
 *
 * @param cond     an initialised condition variable.
 * @param mutex    held once by the calling thread.
 * @param timeout  the most to wait, in milliseconds from the call, measured
 *                 on a monotonic clock; 0xFFFFFFFF: no limit; 0 lets the
 *                 mutex go for a moment and answers KIV_EBUSY, or 0 when a
 *                 signal or broadcast chose the waiter in that moment.
 * @return KIV_EBUSY, directly, without the error hook, when the time ran
 *         out; KIV_EAGAIN through kiv_result() when the thread had
 *         nothing to sleep on (on Windows, no event could be made for it),
 *         the mutex let go and taken again all the same; 0 otherwise,
 *         which may also be a spurious return: re-test the condition
 *         after every return.
 */
KIV_API int32_t KIV_CALL kiv_cond_timedwait(kiv_cond *cond, kiv_mutex *mutex, uint32_t timeout) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Threads and one-time initialisation
 * --------------------------------------------------------------------- */

/**
 * @defgroup thread Threads and one-time initialisation
 * The library keeps a record of each thread it started while the thread
 * runs or a joiner waits for it. A result therefore reaches only joiners
 * that began waiting before the thread's function returned; a thread that
 * ends with nobody waiting leaves nothing behind, and a later join reports
 * KIV_ESRCH. There is no detach. End a library thread only by returning
 * from its function. kiv_ready_thread in the header-only kiv_ready.h keeps
 * a result for a join that comes at any time.
 * @{
 */

/** A thread id, never 0, unique among the threads that exist at the same
 * time; an ended thread's id may be reused. */
typedef uint32_t kiv_thread;
/** A thread's function: its result is what a joiner receives. */
typedef void *(KIV_CALL *kiv_thread_func)(void *arg);
/** A once word: set to 0 before first use; 1 while init runs, 2 when done. */
typedef int32_t kiv_once;
/** A once function. */
typedef void(KIV_CALL *kiv_once_func)(void);

/**
 * Starts a thread running func(arg) at once, with the platform's default
 * stack size. The thread may run, and even end, before this call returns;
 * it learns its own id from kiv_thread_self(), not from *thread. arg and the
 * result stay the caller's. Takes the library lock briefly.
 *
 * @param thread  receives the new thread's id.
 * @param func    the thread's function.
 * @param arg     passed to func.
 * @return 0; KIV_EAGAIN through kiv_result() when the thread or its
 *         bookkeeping cannot be had, with *thread not written and nothing
 *         left behind.
 */
KIV_API int32_t KIV_CALL kiv_thread_create(kiv_thread *thread, kiv_thread_func func, void *arg) KIV_NOEXCEPT;

/**
 * Waits, without a time limit and without the library lock, for a thread to
 * end. Several threads may join one thread at once; each gets the result.
 * A join that returns 0 returns only after the thread's key destructors
 * have run.
 *
 * KIV_ESRCH for a thread the caller started means its function has
 * returned, but its key destructors may still be running on it: state those
 * destructors use must outlive them. A C caller that needs the result
 * whenever the join starts has the function write it into a slot of its
 * argument before returning, and reads it there after a join that answers
 * 0 or KIV_ESRCH:
 * @code
 * struct job { int input; int output; };
 * static void *KIV_CALL run(void *arg)
 * {
 *     struct job *job = arg;
 *     job->output = job->input * 2;   // written before the function returns
 *     return NULL;
 * }
 * // ...
 * int32_t rc = kiv_thread_join(id, NULL);
 * if (rc == 0 || rc == KIV_ESRCH)
 *     use(job.output);
 * @endcode
 *
 * @param thread  the thread to wait for.
 * @param result  optional: receives what the thread's function returned
 *                (only on 0).
 * @return 0 when the thread has ended. Through kiv_result(), with *result
 *         not written: KIV_EDEADLK, at once, when thread is the caller;
 *         KIV_ESRCH when the library keeps no record of it (never started
 *         by the library, already joined and gone, or ended with nobody
 *         waiting); KIV_EINVAL when the wait failed.
 */
KIV_API int32_t KIV_CALL kiv_thread_join(kiv_thread thread, void **result) KIV_NOEXCEPT;

/**
 * The calling thread's id; works on any thread, also on threads the library
 * did not start (a join of those reports KIV_ESRCH). No lock; cannot fail.
 *
 * @return the id; for a library thread, the one kiv_thread_create() stored.
 */
KIV_API kiv_thread KIV_CALL kiv_thread_self(void) KIV_NOEXCEPT;

/**
 * Runs init exactly once per word, however many threads call at once: the
 * first caller runs it, and every caller returns only once it has finished.
 * A word holding any value but 0 and 1 counts as done. The other callers
 * block while init runs, without using the processor, and are woken once
 * it has finished. init must return, and must not call kiv_thread_once on
 * the same word.
 *
 * @param once  the word, 0 before its first use.
 * @param init  the function to run.
 * @return 0, always, directly.
 */
KIV_API int32_t KIV_CALL kiv_thread_once(kiv_once *once, kiv_once_func init) KIV_NOEXCEPT;

/** @} */

/* ------------------------------------------------------------------------
 * Thread-local keys
 * --------------------------------------------------------------------- */

/**
 * @defgroup key Thread-local keys
 * A key names one pointer-sized slot that every thread has for itself, null
 * until set. When a thread ends normally while the library is loaded
 * (whether the library started it or not), each non-null value it holds
 * under a key with a destructor is reset to null and then passed to the
 * destructor, on that thread, with the library lock held, in one pass over
 * the keys in creation order. A destructor must not start, join or wait for
 * threads, nor create or delete keys with destructors. Process exit,
 * killed threads, unloading the library and kiv_key_delete() destroy no
 * value.
 * @{
 */

/** A thread-local key. */
typedef uint32_t kiv_key;
/** A key's destructor, called with a thread's non-null value at its end. */
typedef void(KIV_CALL *kiv_key_destructor)(void *value);

/**
 * Makes a key whose value is null in every thread. The destructor is in
 * force before *key is written. Keys are a limited resource of the process.
 *
 * @param key         receives the key.
 * @param destructor  optional: called at each thread's end as above.
 * @return 0; KIV_EAGAIN through kiv_result() when none can be had, with
 *         *key not written.
 */
KIV_API int32_t KIV_CALL kiv_key_create(kiv_key *key, kiv_key_destructor destructor) KIV_NOEXCEPT;

/**
 * Gives a key back, calling no destructor, now or later: values still held
 * under it are the caller's to dispose of. Call it when no thread uses the
 * key any more. A thread ending at the same time has its destructor call
 * for this key before the deletion or none at all. Thread-safe.
 *
 * @param key  a key from kiv_key_create().
 * @return 0, or KIV_EINVAL through kiv_result() for anything that is not
 *         a key the library made and has not yet given back (a key deleted
 *         before, an index of the platform's that another part of the
 *         program took); the destructor is no longer in force either way.
 */
KIV_API int32_t KIV_CALL kiv_key_delete(kiv_key key) KIV_NOEXCEPT;

/**
 * The calling thread's value under a key. No lock. While the key's
 * destructor runs for this thread, the value reads null.
 *
 * @param key  a key from kiv_key_create().
 * @return the value; null when this thread never stored one.
 */
KIV_API void *KIV_CALL kiv_key_get(kiv_key key) KIV_NOEXCEPT;

/**
 * Stores the calling thread's value under a key. No lock.
 *
 * @param key    a key from kiv_key_create().
 * @param value  the value; may be null ("nothing to destroy").
 * @return 0; KIV_EINVAL through kiv_result(), with the value unchanged, when
 *         the platform refuses the key, or when the thread's first store
 *         cannot get the memory it needs.
 */
KIV_API int32_t KIV_CALL kiv_key_set(kiv_key key, void *value) KIV_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KIV_H */
