/* kiv_ready.h as a program uses it: each ready table in its containers,
 * find-or-insert, the clock and the deadline it computes, and thread
 * results collected after the threads have ended. Compiles as C99 and as
 * C++; exits 1 with a message at the first failed check. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv.h"
#include "kiv_ready.h"

static int failures;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "ready_test.c:%d: check failed: %s\n", __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

static int hook_calls;

static void KIV_CALL count_hook(int32_t code)
{
    (void)code;
    ++hook_calls; /* only the main thread runs calls that may fail here */
}

/* Borrowed strings in a dictionary: strcmp's order, equal ones kept in
 * insertion order, searches by a key that is another pointer to the same
 * bytes, and null before every string. */
static void test_str_dict(void)
{
    const char *words[] = {"pear", "apple", "fig", "apple", "", "banana"};
    const char *order[] = {NULL, "", "apple", "apple", "banana", "fig", "pear"};
    char key[8];
    kiv_dict *dict = kiv_dict_create(kiv_ready_str_dict(), NULL);
    kiv_dict_node *node;
    size_t i;
    kiv_dict_node *first_apple = NULL;
    for (i = 0; i < sizeof words / sizeof words[0]; ++i) {
        node = kiv_dict_insert(dict, (void *)words[i]);
        if (i == 1)
            first_apple = node;
    }
    kiv_dict_insert(dict, NULL);
    i = 0;
    for (node = kiv_dict_first(dict); node != NULL; node = kiv_dict_next(node), ++i) {
        const char *got = (const char *)kiv_dict_record(node);
        CHECK(i < 7);
        if (i < 7)
            CHECK(order[i] == NULL ? got == NULL : got != NULL && strcmp(got, order[i]) == 0);
    }
    CHECK(i == 7);
    strcpy(key, "apple");
    CHECK(kiv_dict_find_first(dict, key) == first_apple);
    CHECK(kiv_dict_record(kiv_dict_find_last(dict, key)) == words[3]);
    strcpy(key, "cherry");
    CHECK(kiv_dict_find_first(dict, key) == NULL);
    CHECK(strcmp((const char *)kiv_dict_record(kiv_dict_lower_bound(dict, key)), "fig") == 0);
    kiv_dict_free(dict);
}

/* Owned strings in a dictionary: each insertion stores a copy, so one
 * buffer reused for every word still gives a sorted walk; erase, clear and
 * free release the copies (LeakSanitizer checks that in the sanitizer leg). */
static void test_str_dict_owned(void)
{
    const char *words[] = {"kiwi", "date", "lime", "date", "apricot"};
    const char *order[] = {"apricot", "date", "date", "kiwi", "lime"};
    char buffer[16];
    size_t i;
    kiv_dict_node *node;
    kiv_dict *dict = kiv_dict_create(kiv_ready_str_dict_owned(), NULL);
    for (i = 0; i < sizeof words / sizeof words[0]; ++i) {
        strcpy(buffer, words[i]);
        node = kiv_dict_insert(dict, buffer);
        CHECK(node != NULL && kiv_dict_record(node) != (void *)buffer);
    }
    strcpy(buffer, "zzz");
    i = 0;
    for (node = kiv_dict_first(dict); node != NULL; node = kiv_dict_next(node), ++i)
        CHECK(i < 5 && strcmp((const char *)kiv_dict_record(node), order[i]) == 0);
    CHECK(i == 5);
    kiv_dict_erase(dict, kiv_dict_find_last(dict, "date"));
    CHECK(kiv_dict_size(dict) == 4 && kiv_dict_find_first(dict, "date") != NULL);
    kiv_dict_clear(dict);
    CHECK(kiv_dict_empty(dict));
    kiv_dict_free(dict);
}

/* Borrowed strings and pointers in heaps: the least first. */
static void test_heaps(void)
{
    const char *words[] = {"m", "b", "x", "a"};
    int cells[3];
    size_t i;
    kiv_heap *strings = kiv_heap_create(kiv_ready_str_heap(), NULL);
    kiv_heap *pointers = kiv_heap_create(kiv_ready_ptr_heap(), NULL);
    for (i = 0; i < 4; ++i)
        kiv_heap_insert(strings, (void *)words[i]);
    for (i = 3; i-- > 0;)
        kiv_heap_insert(pointers, &cells[i]);
    CHECK(kiv_heap_pop(strings) == (void *)words[3]);
    CHECK(kiv_heap_pop(strings) == (void *)words[1]);
    for (i = 0; i < 3; ++i)
        CHECK(kiv_heap_pop(pointers) == (void *)&cells[i]);
    kiv_heap_free(strings);
    kiv_heap_free(pointers);
}

/* Owned strings in a table: the table keeps its own copy, so the caller's
 * buffer can change at once; find and erase take any pointer to the same
 * bytes; erase and free release the copies (LeakSanitizer checks that in
 * the sanitizer leg). */
static void test_str_table_owned(void)
{
    char buffer[16];
    void *stored;
    int n;
    kiv_table *table = kiv_table_create(kiv_ready_str_table_owned(), NULL);
    for (n = 0; n < 100; ++n) {
        snprintf(buffer, sizeof buffer, "word%d", n);
        kiv_table_insert(table, buffer);
    }
    strcpy(buffer, "word7");
    kiv_table_insert(table, buffer); /* equal: replaces the stored copy */
    CHECK(kiv_table_size(table) == 100);
    strcpy(buffer, "word42");
    stored = kiv_table_find(table, buffer);
    CHECK(stored != NULL && stored != (void *)buffer && strcmp((const char *)stored, "word42") == 0);
    buffer[0] = 'x';
    CHECK(kiv_table_find(table, "word42") == stored);
    CHECK(kiv_table_find(table, "word100") == NULL);
    kiv_table_erase(table, "word42");
    CHECK(kiv_table_find(table, "word42") == NULL);
    CHECK(kiv_table_size(table) == 99);
    kiv_table_free(table);
}

/* find-or-insert counting words: one stored copy per distinct word, the
 * same copy returned for every later occurrence. */
static void test_find_or_insert(void)
{
    const char *text[] = {"to", "be", "or", "not", "to", "be"};
    void *first_to = NULL;
    size_t i;
    kiv_table *table = kiv_table_create(kiv_ready_str_table_owned(), NULL);
    for (i = 0; i < sizeof text / sizeof text[0]; ++i) {
        char word[8];
        void *stored;
        strcpy(word, text[i]);
        stored = kiv_ready_table_find_or_insert(table, word, word);
        CHECK(stored != NULL && stored != (void *)word && strcmp((const char *)stored, text[i]) == 0);
        if (i == 0)
            first_to = stored;
        if (i == 4)
            CHECK(stored == first_to);
    }
    CHECK(kiv_table_size(table) == 4);
    kiv_table_free(table);
}

/* Owned strings in the array and the heap: pops hand the copy back to the
 * caller, who frees it; clear and free release the rest. */
static void test_str_array_heap_owned(void)
{
    char buffer[8];
    char *popped;
    kiv_array *array = kiv_array_create(kiv_ready_str_array_owned(), NULL);
    kiv_heap *heap = kiv_heap_create(kiv_ready_str_heap_owned(), NULL);
    strcpy(buffer, "b");
    kiv_array_insert_back(array, buffer);
    kiv_heap_insert(heap, buffer);
    strcpy(buffer, "a");
    kiv_array_insert_back(array, buffer);
    kiv_heap_insert(heap, buffer);
    strcpy(buffer, "c");
    kiv_heap_insert(heap, buffer);
    CHECK(strcmp((const char *)kiv_array_get(array, 0), "b") == 0);
    popped = (char *)kiv_heap_pop(heap);
    CHECK(popped != NULL && popped != buffer && strcmp(popped, "a") == 0);
    free(popped);
    CHECK(strcmp((const char *)kiv_heap_top(heap), "b") == 0);
    kiv_array_free(array);
    kiv_heap_free(heap);
}

/* Integers in the record slot: signed order in the dictionary and the heap,
 * a set in the table. */
static void test_int(void)
{
    const intptr_t values[] = {5, -3, 0, 2, -40, 7};
    const intptr_t sorted[] = {-40, -3, 0, 2, 5, 7};
    kiv_dict *dict = kiv_dict_create(kiv_ready_int_dict(), NULL);
    kiv_heap *heap = kiv_heap_create(kiv_ready_int_heap(), NULL);
    kiv_table *set = kiv_table_create(kiv_ready_word_table(), NULL);
    kiv_dict_node *node;
    size_t i;
    for (i = 0; i < 6; ++i) {
        kiv_dict_insert(dict, kiv_ready_int(values[i]));
        kiv_heap_insert(heap, kiv_ready_int(values[i]));
        if (values[i] != 0) /* a table takes no null record */
            kiv_table_insert(set, kiv_ready_int(values[i]));
    }
    i = 0;
    for (node = kiv_dict_first(dict); node != NULL; node = kiv_dict_next(node), ++i)
        CHECK(i < 6 && kiv_ready_int_value(kiv_dict_record(node)) == sorted[i]);
    CHECK(kiv_dict_find_first(dict, kiv_ready_int(-3)) != NULL);
    for (i = 0; i < 6; ++i)
        CHECK(kiv_ready_int_value(kiv_heap_pop(heap)) == sorted[i]);
    CHECK(kiv_table_size(set) == 5);
    CHECK(kiv_table_find(set, kiv_ready_int(-40)) == kiv_ready_int(-40));
    CHECK(kiv_table_find(set, kiv_ready_int(40)) == NULL);
    kiv_dict_free(dict);
    kiv_heap_free(heap);
    kiv_table_free(set);
}

/* The table's bucket is the hash's low bits. Values that differ only above
 * bit 12 (page-aligned addresses, multiples of 4096) all share their low
 * bits; after the mix, 1000 of them fall into most of 1024 buckets (a fair
 * hash fills about 630), where the value itself would fill one. */
static void test_mix_low_bits(void)
{
    static unsigned char used[1024];
    int distinct = 0;
    uint64_t k;
    for (k = 1; k <= 1000; ++k) {
        uint32_t bucket = kiv_ready_word_hash(NULL, kiv_ready_int((intptr_t)(k << 12))) & 1023u;
        distinct += !used[bucket];
        used[bucket] = 1;
    }
    CHECK(distinct > 550);
    /* A value's hash is the same on every target, and -1 hashes apart from 1. */
    CHECK(kiv_ready_word_hash(NULL, kiv_ready_int(-1)) == kiv_ready_mix(UINT64_MAX));
    CHECK(kiv_ready_word_hash(NULL, kiv_ready_int(-1)) != kiv_ready_word_hash(NULL, kiv_ready_int(1)));
}

/* Pointers by address: the dictionary walks an array's elements in address
 * order whatever the insertion order; the table finds each by address. */
static void test_ptr(void)
{
    int cells[8];
    int i;
    kiv_dict *dict = kiv_dict_create(kiv_ready_ptr_dict(), NULL);
    kiv_table *set = kiv_table_create(kiv_ready_word_table(), NULL);
    kiv_dict_node *node;
    for (i = 7; i >= 0; --i) {
        kiv_dict_insert(dict, &cells[i]);
        kiv_table_insert(set, &cells[i]);
    }
    i = 0;
    for (node = kiv_dict_first(dict); node != NULL; node = kiv_dict_next(node), ++i)
        CHECK(kiv_dict_record(node) == (void *)&cells[i]);
    CHECK(i == 8);
    for (i = 0; i < 8; ++i)
        CHECK(kiv_table_find(set, &cells[i]) == (void *)&cells[i]);
    kiv_dict_free(dict);
    kiv_table_free(set);
}

/* The clock goes forwards; the time left is 0 once a deadline has passed,
 * and stops short of "no limit"; a wait with it ends at the deadline. */
static void test_clock(void)
{
    kiv_mutex mutex;
    kiv_cond cond;
    uint64_t start = kiv_ready_now_ms(), deadline, now;
    int waits = 0;
    CHECK(kiv_ready_now_ms() >= start);
    CHECK(kiv_ready_ms_left(start) == 0);
    CHECK(kiv_ready_ms_left(start + 1000000000000ull) == 0xFFFFFFFEu);
    CHECK(kiv_ready_ms_left(start + 60000) > 0 && kiv_ready_ms_left(start + 60000) <= 60000);

    kiv_mutex_init(&mutex);
    CHECK(kiv_cond_init(&cond) == 0);
    deadline = kiv_ready_now_ms() + 20;
    kiv_mutex_lock(&mutex);
    while ((now = kiv_ready_now_ms()) < deadline) {
        kiv_cond_timedwait(&cond, &mutex, kiv_ready_ms_left(deadline));
        ++waits;
    }
    kiv_mutex_unlock(&mutex);
    CHECK(now >= deadline && waits >= 1);
    kiv_cond_destroy(&cond);
    kiv_mutex_destroy(&mutex);
}

/* Thread results collected after each thread has ended. The threads return
 * at once; each leaves a key value whose destructor runs after the thread's
 * function has returned, and main waits for all six destructors before it
 * joins. kiv_thread_join would answer KIV_ESRCH to each join now; the
 * ready threads still hand over every result, and the error hook stays
 * silent. */
enum { thread_count = 6 };

static kiv_mutex ended_lock;
static kiv_cond ended_cond;
static int ended_count; /* destructors run, under ended_lock */
static kiv_key end_key;

static void KIV_CALL note_end(void *value)
{
    (void)value;
    kiv_mutex_lock(&ended_lock);
    ++ended_count;
    kiv_cond_broadcast(&ended_cond);
    kiv_mutex_unlock(&ended_lock);
}

static void *KIV_CALL times_ten(void *arg)
{
    intptr_t n = kiv_ready_int_value(arg);
    kiv_key_set(end_key, arg != NULL ? arg : (void *)&end_key); /* any non-null value */
    return kiv_ready_int(n * 10);
}

static void test_thread_results(void)
{
    kiv_ready_thread threads[thread_count];
    int started[thread_count];
    int i, round;
    kiv_mutex_init(&ended_lock);
    CHECK(kiv_cond_init(&ended_cond) == 0);
    CHECK(kiv_key_create(&end_key, note_end) == 0);
    kiv_set_error_func(count_hook, NULL);
    for (round = 0; round < 20; ++round) {
        int expected = 0;
        uint64_t deadline = kiv_ready_now_ms() + 60000; /* a bound for no progress */
        ended_count = 0;
        for (i = 0; i < thread_count; ++i) {
            started[i] = kiv_ready_thread_start(&threads[i], times_ten, kiv_ready_int(i)) == 0;
            expected += started[i];
        }
        CHECK(expected == thread_count);
        kiv_mutex_lock(&ended_lock);
        while (ended_count < expected && kiv_ready_now_ms() < deadline)
            kiv_cond_timedwait(&ended_cond, &ended_lock, kiv_ready_ms_left(deadline));
        CHECK(ended_count == expected);
        kiv_mutex_unlock(&ended_lock);
        for (i = 0; i < thread_count; ++i) {
            if (started[i])
                CHECK(kiv_ready_int_value(kiv_ready_thread_join(&threads[i])) == i * 10);
        }
    }
    CHECK(hook_calls == 0);
    kiv_set_error_func(NULL, NULL);
    kiv_key_delete(end_key);
    kiv_cond_destroy(&ended_cond);
    kiv_mutex_destroy(&ended_lock);
}

int main(void)
{
    test_str_dict();
    test_str_dict_owned();
    test_heaps();
    test_str_table_owned();
    test_find_or_insert();
    test_str_array_heap_owned();
    test_int();
    test_mix_low_bits();
    test_ptr();
    test_clock();
    test_thread_results();
    if (failures != 0) {
        fprintf(stderr, "ready_test: %d checks failed\n", failures);
        return 1;
    }
    printf("ready_test: all checks passed\n");
    return 0;
}
