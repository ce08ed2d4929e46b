/* A pool of worker threads fed through a bounded job queue.
 *
 * The queue is a kiv_array used first in, first out: the producer (main)
 * appends jobs at the back, the workers take them from the front. One mutex
 * guards the queue and the pool's state, and two condition variables say
 * "there is work" (the workers wait on it) and "there is room" (the
 * producer waits on it while the queue is full). Each job counts the primes
 * in a range of numbers; each worker keeps its own tally and hands it back as
 * its thread's result. main collects the results with kiv_ready.h's
 * kiv_ready_thread, which keeps a result however long before the join the
 * worker returned (kiv_thread_join hands it only to a joiner already
 * waiting).
 *
 * usage: worker_pool [workers [limit [chunk [queue]]]]
 *   counts the primes below limit (default 2000000) with the given number
 *   of workers (4), in jobs of chunk numbers (20000), through a queue that
 *   holds at most queue jobs (8).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kiv.h>
#include <kiv_ready.h>

struct job {
    uint32_t from; /* the numbers from, from + 1, ..., to - 1 */
    uint32_t to;
};

struct pool {
    kiv_mutex lock;     /* guards everything below */
    kiv_cond has_work;  /* the queue is not empty, or the pool is closing */
    kiv_cond has_room;  /* the queue is not full */
    kiv_array *queue;   /* of struct job *, oldest first */
    int32_t capacity;   /* most jobs the queue holds */
    int closed;         /* no more jobs will come */
};

struct worker {
    struct pool *pool;
    kiv_ready_thread thread;
    uint32_t jobs;   /* jobs done, */
    uint32_t primes; /* and the primes they found: written under pool->lock */
};

static int is_prime(uint32_t n)
{
    uint32_t d;
    if (n < 4)
        return n >= 2;
    if (n % 2 == 0)
        return 0;
    for (d = 3; d <= n / d; d += 2)
        if (n % d == 0)
            return 0;
    return 1;
}

static uint32_t count_primes(const struct job *job)
{
    uint32_t n, count = 0;
    for (n = job->from; n < job->to; n++)
        count += (uint32_t)is_prime(n);
    return count;
}

static void *KIV_CALL work(void *arg)
{
    struct worker *self = arg;
    struct pool *pool = self->pool;

    kiv_mutex_lock(&pool->lock);
    for (;;) {
        struct job *job;
        uint32_t primes;

        /* Re-test after every return: a wake-up may be spurious, or another
         * worker may have taken the job first. */
        while (kiv_array_empty(pool->queue) && !pool->closed)
            kiv_cond_wait(&pool->has_work, &pool->lock);
        if (kiv_array_empty(pool->queue))
            break; /* closed, and nothing left */

        job = kiv_array_pop_front(pool->queue);
        kiv_cond_signal(&pool->has_room);
        /* At most one wake-up is pending at a time, so several jobs queued
         * in quick succession may have woken only this worker: pass the
         * wake-up on while work is left. */
        if (!kiv_array_empty(pool->queue))
            kiv_cond_signal(&pool->has_work);
        kiv_mutex_unlock(&pool->lock);

        primes = count_primes(job);

        kiv_mutex_lock(&pool->lock);
        self->jobs++;
        self->primes += primes;
    }
    kiv_mutex_unlock(&pool->lock);
    return self;
}

/* Appends a job, waiting while the queue is full. */
static void submit(struct pool *pool, struct job *job)
{
    kiv_mutex_lock(&pool->lock);
    while (kiv_array_size(pool->queue) >= pool->capacity)
        kiv_cond_wait(&pool->has_room, &pool->lock);
    kiv_array_insert_back(pool->queue, job);
    kiv_cond_signal(&pool->has_work);
    kiv_mutex_unlock(&pool->lock);
}

/* Ends the pool: the workers finish the jobs left and return. Returns the
 * number of workers whose result was not their own record. */
static int collect(struct pool *pool, struct worker *workers, int count)
{
    int i, lost = 0;

    kiv_mutex_lock(&pool->lock);
    pool->closed = 1;
    kiv_cond_broadcast(&pool->has_work);
    kiv_mutex_unlock(&pool->lock);

    /* However early a worker returned, its result is kept for this join. */
    for (i = 0; i < count; i++)
        lost += kiv_ready_thread_join(&workers[i].thread) != &workers[i];
    return lost;
}

static const char usage[] =
    "usage: worker_pool [workers [limit [chunk [queue]]]]\n"
    "  counts the primes below limit (default 2000000) with the given number\n"
    "  of workers (4), in jobs of chunk numbers (20000), through a queue that\n"
    "  holds at most queue jobs (8).\n";

/* -h or --help as the first argument asks for the usage text. */
static int asks_for_help(int argc, char **argv)
{
    return argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
}

static unsigned long argument(int argc, char **argv, int i, unsigned long fallback)
{
    char *end;
    unsigned long value;
    if (argc <= i)
        return fallback;
    value = strtoul(argv[i], &end, 10);
    if (*argv[i] == '\0' || *end != '\0' || value == 0 || value > 0x7FFFFFFFUL) {
        fprintf(stderr, "worker_pool: bad argument '%s'\n", argv[i]);
        exit(2);
    }
    return value;
}

static const kiv_array_ops queue_ops = {NULL, NULL}; /* the jobs are main's */

int main(int argc, char **argv)
{
    if (asks_for_help(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    int workers_wanted = (int)argument(argc, argv, 1, 4);
    uint32_t limit = (uint32_t)argument(argc, argv, 2, 2000000);
    uint32_t chunk = (uint32_t)argument(argc, argv, 3, 20000);
    int32_t capacity = (int32_t)argument(argc, argv, 4, 8);
    uint32_t job_count = (limit + chunk - 1) / chunk;
    struct pool pool;
    struct worker *workers;
    struct job *jobs;
    uint32_t i, total_jobs = 0, total_primes = 0;
    int started = 0, lost, status = 0;

    workers = calloc((size_t)workers_wanted, sizeof *workers);
    jobs = calloc(job_count, sizeof *jobs);
    pool.queue = kiv_array_create(&queue_ops, NULL);
    if (workers == NULL || jobs == NULL || pool.queue == NULL) {
        fprintf(stderr, "worker_pool: out of memory\n");
        return 1;
    }
    pool.capacity = capacity;
    pool.closed = 0;
    kiv_mutex_init(&pool.lock);
    if (kiv_cond_init(&pool.has_work) != 0)
        return 1;
    if (kiv_cond_init(&pool.has_room) != 0)
        return 1;

    printf("%d workers count the primes below %lu in %lu jobs, queue of %d\n",
           workers_wanted, (unsigned long)limit, (unsigned long)job_count, (int)capacity);

    for (started = 0; started < workers_wanted; started++) {
        struct worker *w = &workers[started];
        w->pool = &pool;
        if (kiv_ready_thread_start(&w->thread, work, w) != 0) {
            fprintf(stderr, "worker_pool: could not start worker %d\n", started);
            status = 1;
            break;
        }
    }

    if (started > 0) {
        for (i = 0; i < job_count; i++) {
            jobs[i].from = i * chunk;
            jobs[i].to = limit - jobs[i].from < chunk ? limit : jobs[i].from + chunk;
            submit(&pool, &jobs[i]);
        }
    }

    lost = collect(&pool, workers, started);
    if (lost != 0)
        status = 1;

    /* Every worker has returned: the tallies are final. */
    for (i = 0; i < (uint32_t)started; i++) {
        printf("worker %lu: %lu jobs, %lu primes\n", (unsigned long)i,
               (unsigned long)workers[i].jobs, (unsigned long)workers[i].primes);
        total_jobs += workers[i].jobs;
        total_primes += workers[i].primes;
    }
    if (started > 0 && total_jobs != job_count) {
        fprintf(stderr, "worker_pool: %lu of %lu jobs done\n", (unsigned long)total_jobs,
                (unsigned long)job_count);
        status = 1;
    }
    printf("primes below %lu: %lu (%lu jobs)\n", (unsigned long)limit,
           (unsigned long)total_primes, (unsigned long)total_jobs);

    kiv_cond_destroy(&pool.has_room);
    kiv_cond_destroy(&pool.has_work);
    kiv_mutex_destroy(&pool.lock);
    kiv_array_free(pool.queue);
    free(jobs);
    free(workers);
    return status;
}
