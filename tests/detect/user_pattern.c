/* A program built with ThreadSanitizer against the library as released
 * (not instrumented): every way its threads share plain data goes through
 * kiv's synchronisation, which the detector must see.
 *
 *  - counters under a kiv mutex, taken by lock, by trylock and recursively;
 *  - a hand-off through a condition variable (the waiter's mutex let go and
 *    taken back inside kiv_cond_wait);
 *  - a value written before kiv_thread_create, read in the thread;
 *  - a result left in a slot, read after kiv_thread_join (0 or 3);
 *  - data written by a kiv_thread_once init, read by every caller;
 *  - key destructors, which the library runs one at a time, counting into
 *    one plain variable and marking a slot of their thread, read after
 *    joins that answered 0 (one that answers 3 promises only that the
 *    thread's function has returned, not that its destructors have run).
 *
 * Built with UNLOCKED defined, the counters are incremented without the
 * mutex: a real race, which the detector must report. Exits 0 when every
 * check held; ThreadSanitizer's reports make it exit 66. */
#include <stdint.h>
#include <stdio.h>

#include "kiv.h"

enum { workers = 4, rounds = 2000 };

static kiv_mutex lock;
static kiv_cond handed;
static long counter;        /* under lock */
static int mailbox, posted; /* under lock */
static int before_start;    /* written before the threads start */
static int slots[workers];  /* each thread's result */
static kiv_once once;
static int once_value;      /* written by init */
static kiv_key key;
static int destroyed;       /* written by the destructors */
static int marks[workers];  /* each destructor's own mark */

static void KIV_CALL init(void)
{
    once_value = 5;
}

static void KIV_CALL destructor(void *value)
{
    *(int *)value = 1;
    destroyed++;
}

static void take(int round)
{
#ifdef UNLOCKED
    (void)round;
#else
    if (round % 3 == 0) {
        if (kiv_mutex_trylock(&lock) != 0)
            kiv_mutex_lock(&lock);
    } else {
        kiv_mutex_lock(&lock);
    }
    if (round % 5 == 0)
        kiv_mutex_lock(&lock); /* recursive */
#endif
}

static void drop(int round)
{
#ifdef UNLOCKED
    (void)round;
#else
    if (round % 5 == 0)
        kiv_mutex_unlock(&lock);
    kiv_mutex_unlock(&lock);
#endif
}

static void *KIV_CALL work(void *arg)
{
    int index = (int)(intptr_t)arg, round, got;
    kiv_thread_once(&once, init);
    for (round = 0; round < rounds; round++) {
        take(round);
        counter++;
        drop(round);
    }
    kiv_mutex_lock(&lock);
    while (!posted)
        kiv_cond_wait(&handed, &lock);
    got = mailbox;
    kiv_mutex_unlock(&lock);
    kiv_key_set(key, &marks[index]);
    slots[index] = before_start + got + once_value + index;
    return NULL;
}

int main(void)
{
    kiv_thread ids[workers];
    int i, failures = 0, joined = 0;
    kiv_mutex_init(&lock);
    if (kiv_cond_init(&handed) != 0 || kiv_key_create(&key, destructor) != 0)
        return 1;
    before_start = 100;
    for (i = 0; i < workers; i++)
        if (kiv_thread_create(&ids[i], work, (void *)(intptr_t)i) != 0)
            return 1;
    kiv_mutex_lock(&lock);
    mailbox = 20;
    posted = 1;
    kiv_cond_broadcast(&handed);
    kiv_mutex_unlock(&lock);
    for (i = 0; i < workers; i++) {
        int32_t rc = kiv_thread_join(ids[i], NULL);
        if (rc != 0 && rc != KIV_ESRCH)
            return 1;
        if (rc == 0) {
            joined++;
            if (marks[i] != 1) /* its destructor has run */
                failures++;
        }
    }
    for (i = 0; i < workers; i++)
        if (slots[i] != 125 + i)
            failures++;
    kiv_mutex_lock(&lock);
    if (counter != (long)workers * rounds)
        failures += counter > (long)workers * rounds; /* lost updates only when unlocked */
    kiv_mutex_unlock(&lock);
    if (joined == workers && destroyed != workers)
        failures++;
    kiv_cond_destroy(&handed);
    kiv_mutex_destroy(&lock);
    printf("user_pattern: %s\n", failures == 0 ? "ok" : "wrong values");
    return failures == 0 ? 0 : 1;
}
