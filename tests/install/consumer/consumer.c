/* A program that uses an installed kiv the way an application does: only
 * the installed headers and library. Built once through the CMake package
 * and once with the flags that pkg-config gives. Prints "consumer ok" when
 * every check held, and which library it was compiled for: users of the
 * static library get KIV_STATIC from the package or from kiv-static.pc.
 *
 * Besides linking, it checks what a static link could lose: the library's
 * load notification (thread starts and keys with destructors need the
 * library lock it makes) and its thread-end notification (the destructor of
 * a thread-local value runs when the thread ends). */
#include <stdio.h>
#include <string.h>

#include <kiv.h>
#include <kiv_ready.h>

/* The version the header gives: the combined number agrees with its parts,
 * and main() prints them for the test to compare with the package's. */
#if !defined(KIV_VERSION) || KIV_VERSION != KIV_VERSION_MAJOR * 10000 + KIV_VERSION_MINOR * 100 + KIV_VERSION_PATCH
#error "kiv.h gives no version, or KIV_VERSION disagrees with its parts"
#endif
#define KIV_TEXT(x) #x
#define KIV_VERSION_TEXT(major, minor, patch) KIV_TEXT(major) "." KIV_TEXT(minor) "." KIV_TEXT(patch)

static int32_t hooked;

static void KIV_CALL hook(int32_t code)
{
    hooked = code;
}

static kiv_mutex lock;
static kiv_cond ended;
static kiv_key key;
static int destroyed;

static void KIV_CALL destructor(void *value)
{
    kiv_mutex_lock(&lock);
    destroyed += value == (void *)&key;
    kiv_cond_signal(&ended);
    kiv_mutex_unlock(&lock);
}

static void *KIV_CALL thread_main(void *arg)
{
    kiv_key_set(key, &key);
    return arg;
}

int main(void)
{
    int failures = 0, waits = 0;
    kiv_thread thread;
    kiv_table *table;
    char abc[] = "abc";

    kiv_set_error_func(hook, NULL);
    if (kiv_result(KIV_EINVAL) != KIV_EINVAL || hooked != KIV_EINVAL) {
        printf("the error hook was not called through kiv_result\n");
        failures++;
    }
    if (kiv_thread_join(kiv_thread_self(), NULL) != KIV_EDEADLK || hooked != KIV_EDEADLK) {
        printf("joining itself did not report KIV_EDEADLK through the hook\n");
        failures++;
    }
    kiv_set_error_func(NULL, NULL);

    if (kiv_hash_fnv("abc", 3) != 0x58756287u) {
        printf("kiv_hash_fnv(\"abc\") is wrong\n");
        failures++;
    }
    table = kiv_table_create(kiv_ready_str_table(), NULL); /* the installed kiv_ready.h */
    if (table == NULL) {
        printf("no table\n");
        return 1;
    }
    kiv_table_insert(table, abc);
    if (kiv_table_find(table, "abc") != abc) {
        printf("the table lost its record\n");
        failures++;
    }
    kiv_table_free(table);

    kiv_mutex_init(&lock);
    if (kiv_cond_init(&ended) != 0 || kiv_key_create(&key, destructor) != 0) {
        printf("no condition variable or key\n");
        return 1;
    }
    if (kiv_thread_create(&thread, thread_main, NULL) != 0) {
        printf("no thread\n");
        return 1;
    }
    /* A bounded wait: 100 timeouts of 100 ms. */
    kiv_mutex_lock(&lock);
    while (destroyed == 0 && waits < 100)
        waits += kiv_cond_timedwait(&ended, &lock, 100) == KIV_EBUSY;
    kiv_mutex_unlock(&lock);
    if (destroyed != 1) {
        printf("the thread-end destructor ran %d times, not once\n", destroyed);
        failures++;
    }
    /* The thread may be gone already, or about to be: either is fine. */
    {
        int32_t rc = kiv_thread_join(thread, NULL);
        if (rc != 0 && rc != KIV_ESRCH) {
            printf("joining the thread failed: %d\n", (int)rc);
            failures++;
        }
    }

#ifdef KIV_PACKAGE_VERSION
    /* The version of the CMake package that found the library. */
    if (strcmp(KIV_PACKAGE_VERSION, KIV_VERSION_TEXT(KIV_VERSION_MAJOR, KIV_VERSION_MINOR,
                                                     KIV_VERSION_PATCH)) != 0) {
        printf("the package is version %s, the header another\n", KIV_PACKAGE_VERSION);
        failures++;
    }
#endif
    printf("kiv %s (%d)\n",
           KIV_VERSION_TEXT(KIV_VERSION_MAJOR, KIV_VERSION_MINOR, KIV_VERSION_PATCH),
           KIV_VERSION);
    if (failures == 0)
#ifdef KIV_STATIC
        printf("consumer ok (static)\n");
#else
        printf("consumer ok (shared)\n");
#endif
    return failures == 0 ? 0 : 1;
}
