/* A timer queue on the binary heap: one-shot and periodic timers, timers
 * that schedule other timers, and cancellation.
 *
 * The heap's top is always the timer due first. Timers due at the same
 * time fire in the order they were scheduled: the comparison breaks ties
 * with a sequence number, since the heap alone promises no order among
 * equal records. A periodic timer is re-armed in place: its due time moves
 * on and kiv_heap_shift sifts it down from the top in one step. The heap
 * cannot remove a record from the middle, so cancelling only marks the
 * timer; it is dropped when it reaches the top.
 *
 * The clock is simulated, so that a run is the same every time: the loop
 * jumps from one due time to the next instead of sleeping. A real loop would
 * wait for kiv_heap_top's due time, for instance with kiv_cond_timedwait.
 *
 * usage: timer_queue [end]   runs the simulated clock up to end ms (1500)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kiv.h>

struct scheduler;
typedef void (*timer_func)(struct scheduler *s, void *data);

struct timer {
    uint32_t due;    /* simulated milliseconds */
    uint32_t seq;    /* order of scheduling, the tie-break */
    uint32_t period; /* 0: fires once */
    int cancelled;
    const char *name;
    timer_func func;
    void *data;
};

struct scheduler {
    kiv_heap *heap; /* of struct timer *, owned: the heap's destroy frees them */
    uint32_t now;
    uint32_t next_seq;
};

static int32_t KIV_CALL timer_compare(void *context, void *a, void *b)
{
    const struct timer *x = a, *y = b;
    (void)context;
    if (x->due != y->due)
        return x->due < y->due ? -1 : 1;
    return x->seq < y->seq ? -1 : x->seq > y->seq;
}

static void KIV_CALL timer_free(void *context, void *record)
{
    (void)context;
    free(record);
}

static const kiv_heap_ops timer_ops = {timer_compare, NULL, timer_free};

/* Schedules func to run delay ms from now, and every period ms after that
 * when period is not 0. The timer stays valid until it has fired for the
 * last time or, once cancelled, until the scheduler drops it. */
static struct timer *schedule(struct scheduler *s, const char *name, uint32_t delay,
                              uint32_t period, timer_func func, void *data)
{
    int32_t before = kiv_heap_size(s->heap);
    struct timer *t = malloc(sizeof *t);
    if (t == NULL)
        return NULL;
    t->due = s->now + delay;
    t->seq = s->next_seq++;
    t->period = period;
    t->cancelled = 0;
    t->name = name;
    t->func = func;
    t->data = data;
    kiv_heap_insert(s->heap, t);
    if (kiv_heap_size(s->heap) == before) { /* the heap could not grow */
        free(t);
        return NULL;
    }
    return t;
}

static void cancel(struct timer *t)
{
    t->cancelled = 1;
}

/* Fires every timer due up to end, in order, then sets the clock to end. */
static void run_until(struct scheduler *s, uint32_t end)
{
    while (!kiv_heap_empty(s->heap)) {
        struct timer *t = kiv_heap_top(s->heap);
        if (t->cancelled) {
            kiv_heap_erase_top(s->heap); /* destroy frees it */
            continue;
        }
        if (t->due > end)
            break;
        s->now = t->due;
        if (t->period != 0) {
            /* Re-arm first, so that the callback may cancel it. The top's
             * key only grew: shifting it back in restores the order. */
            t->due += t->period;
            t->seq = s->next_seq++;
            kiv_heap_shift(s->heap, t);
            printf("%5lu ms  %s\n", (unsigned long)s->now, t->name);
            t->func(s, t->data);
        } else {
            kiv_heap_pop(s->heap); /* ours now */
            printf("%5lu ms  %s\n", (unsigned long)s->now, t->name);
            t->func(s, t->data);
            free(t);
        }
    }
    s->now = end;
}

/* ---- what the timers do ---------------------------------------------- */

static void nothing(struct scheduler *s, void *data)
{
    (void)s;
    (void)data;
}

/* Tries again 200 ms later, until the count in data runs out. */
static void retry(struct scheduler *s, void *data)
{
    int *left = data;
    if (--*left > 0)
        schedule(s, "retry", 200, 0, retry, left);
}

/* Cancels the timer in data. */
static void stop(struct scheduler *s, void *data)
{
    (void)s;
    cancel(data);
}

static const char usage[] =
    "usage: timer_queue [end]\n"
    "  runs the simulated clock up to end ms (default 1500).\n";

/* -h or --help as the first argument asks for the usage text. */
static int asks_for_help(int argc, char **argv)
{
    return argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
}

int main(int argc, char **argv)
{
    if (asks_for_help(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    struct scheduler s;
    struct timer *tick, *never = NULL;
    int retries = 3, ok = 1;
    uint32_t end = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : 1500;

    s.heap = kiv_heap_create(&timer_ops, NULL);
    if (s.heap == NULL)
        return 1;
    s.now = 0;
    s.next_seq = 0;

    tick = schedule(&s, "tick", 250, 250, nothing, NULL);
    ok = ok && tick != NULL && schedule(&s, "stop tick", 1100, 0, stop, tick) != NULL;
    ok = ok && schedule(&s, "save", 600, 0, nothing, NULL) != NULL;
    ok = ok && schedule(&s, "retry", 300, 0, retry, &retries) != NULL;
    /* Three timers due at once fire in the order they were scheduled. */
    ok = ok && schedule(&s, "first at 1000", 1000, 0, nothing, NULL) != NULL;
    ok = ok && schedule(&s, "second at 1000", 1000, 0, nothing, NULL) != NULL;
    ok = ok && schedule(&s, "third at 1000", 1000, 0, nothing, NULL) != NULL;
    ok = ok && (never = schedule(&s, "never: cancelled", 900, 0, nothing, NULL)) != NULL;
    ok = ok && schedule(&s, "after the end", 2000, 0, nothing, NULL) != NULL;
    if (!ok) {
        fprintf(stderr, "timer_queue: out of memory\n");
        kiv_heap_free(s.heap);
        return 1;
    }
    cancel(never);

    run_until(&s, end);
    printf("at %lu ms: %d timer(s) still pending\n", (unsigned long)s.now,
           (int)kiv_heap_size(s.heap));
    kiv_heap_free(s.heap); /* frees the pending ones */
    return 0;
}
