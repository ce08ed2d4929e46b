/* Thread-local keys with destructors: per-thread statistics that each
 * thread fills without any lock, handed in when the thread ends.
 *
 * Every thread that records an event gets its own struct stats, made on
 * first use and kept under a thread-local key. The key's destructor runs on
 * each thread as it ends: it adds the thread's counts to the totals and
 * frees the struct. kiv_thread_once makes the key, the lock and the
 * condition variable the first time any thread needs them.
 *
 * The threads are not joined: a thread that nobody joins cleans up after
 * itself. main learns that they have ended from their destructors, which
 * report to the totals and signal. main's own statistics are not destroyed by
 * the library (process exit runs no destructor), so main hands them in
 * itself.
 *
 * usage: thread_keys [threads [events]]
 *   starts threads threads (default 4, at most 64) that record events events
 *   each (default 1000, at most 10000).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kiv.h>

struct stats {
    kiv_thread owner;
    unsigned long events;
    unsigned long sum;
};

static kiv_once setup_once = 0;
static int ready;              /* whether setup succeeded */
static kiv_key stats_key;
static kiv_mutex totals_lock;  /* guards the totals */
static kiv_cond thread_done;   /* signalled by each destructor */
static struct {
    unsigned long threads;     /* statistics handed in */
    unsigned long events;
    unsigned long sum;
    unsigned long foreign;     /* destructors that ran on another thread */
    unsigned long not_reset;   /* destructors that found the value still set */
} totals;

static void hand_in(struct stats *stats)
{
    kiv_mutex_lock(&totals_lock);
    totals.threads++;
    totals.events += stats->events;
    totals.sum += stats->sum;
    kiv_cond_signal(&thread_done);
    kiv_mutex_unlock(&totals_lock);
    free(stats);
}

/* Runs on the ending thread, once for its non-null value. The library has
 * already reset the value to null. A destructor runs with the library's
 * lock held: it may lock a mutex and signal, as here, but must not start,
 * join or wait for other threads. */
static void KIV_CALL stats_destructor(void *value)
{
    struct stats *stats = value;
    kiv_mutex_lock(&totals_lock);
    if (stats->owner != kiv_thread_self())
        totals.foreign++;
    if (kiv_key_get(stats_key) != NULL)
        totals.not_reset++;
    kiv_mutex_unlock(&totals_lock);
    hand_in(stats);
}

static void KIV_CALL setup(void)
{
    kiv_mutex_init(&totals_lock);
    if (kiv_cond_init(&thread_done) != 0)
        return;
    if (kiv_key_create(&stats_key, stats_destructor) != 0) {
        kiv_cond_destroy(&thread_done);
        return;
    }
    ready = 1;
}

/* The calling thread's statistics, made on first use; null when out of
 * memory. */
static struct stats *my_stats(void)
{
    struct stats *stats;
    kiv_thread_once(&setup_once, setup);
    if (!ready)
        return NULL;
    stats = kiv_key_get(stats_key);
    if (stats == NULL) {
        stats = calloc(1, sizeof *stats);
        if (stats == NULL)
            return NULL;
        stats->owner = kiv_thread_self();
        if (kiv_key_set(stats_key, stats) != 0) {
            free(stats);
            return NULL;
        }
    }
    return stats;
}

/* Records one event: no lock, each thread touches only its own struct. */
static int record(unsigned long value)
{
    struct stats *stats = my_stats();
    if (stats == NULL)
        return -1;
    stats->events++;
    stats->sum += value;
    return 0;
}

static unsigned long events_per_thread;

static void *KIV_CALL worker(void *arg)
{
    unsigned long i;
    (void)arg;
    for (i = 1; i <= events_per_thread; i++)
        if (record(i) != 0)
            break;
    return NULL;
}

static const char usage[] =
    "usage: thread_keys [threads [events]]\n"
    "  starts threads threads (default 4, at most 64) that record events events\n"
    "  each (default 1000, at most 10000).\n";

/* -h or --help as the first argument asks for the usage text. */
static int asks_for_help(int argc, char **argv)
{
    return argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
}

static unsigned long argument(int argc, char **argv, int i, unsigned long fallback,
                              unsigned long most)
{
    char *end;
    unsigned long value;
    if (argc <= i)
        return fallback;
    value = strtoul(argv[i], &end, 10);
    if (*argv[i] == '\0' || *end != '\0' || value == 0 || value > most) {
        fprintf(stderr, "thread_keys: bad argument '%s'\n", argv[i]);
        exit(2);
    }
    return value;
}

int main(int argc, char **argv)
{
    if (asks_for_help(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    unsigned long threads = argument(argc, argv, 1, 4, 64);
    unsigned long started, expected_sum = 0;
    struct stats *mine;

    events_per_thread = argument(argc, argv, 2, 1000, 10000);

    /* main records too; its statistics are handed in at the end. */
    if (record(0) != 0) {
        fprintf(stderr, "thread_keys: setup failed\n");
        return 1;
    }

    for (started = 0; started < threads; started++) {
        kiv_thread id;
        if (kiv_thread_create(&id, worker, NULL) != 0)
            break;
        expected_sum += events_per_thread * (events_per_thread + 1) / 2;
    }

    /* Wait for every started thread's destructor, and so for its end. */
    kiv_mutex_lock(&totals_lock);
    while (totals.threads < started)
        kiv_cond_wait(&thread_done, &totals_lock);
    kiv_mutex_unlock(&totals_lock);

    printf("%lu threads ended, their destructors handed in %lu events\n", started,
           totals.events);
    printf("sum of the values: %lu (expected %lu)\n", totals.sum, expected_sum);
    printf("destructors on another thread: %lu, with the value not yet reset: %lu\n",
           totals.foreign, totals.not_reset);

    /* main's own value: no destructor will run for it. */
    mine = kiv_key_get(stats_key);
    kiv_key_set(stats_key, NULL);
    printf("main hands in its own: %lu event\n", mine->events);
    hand_in(mine);

    kiv_key_delete(stats_key);
    kiv_cond_destroy(&thread_done);
    kiv_mutex_destroy(&totals_lock);

    if (started != threads || totals.events != threads * events_per_thread + 1
        || totals.sum != expected_sum || totals.foreign != 0 || totals.not_reset != 0) {
        fprintf(stderr, "thread_keys: the totals are wrong\n");
        return 1;
    }
    printf("all %lu statistics handed in, none lost\n", totals.threads);
    return 0;
}
