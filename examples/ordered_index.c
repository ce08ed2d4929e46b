/* An ordered index with range queries: a day's log of events indexed by
 * time of day, in an ordered dictionary.
 *
 * Several events may share a minute; the dictionary keeps them all, in the
 * order they were added. The searches take a key that is not a record (a
 * pointer to a minute of the day), and the bounds give half-open runs of
 * nodes:
 *   from lower_bound(a) up to lower_bound(b)   the events at a <= t < b
 *   from lower_bound(a) up to upper_bound(b)   the events at a <= t <= b
 * Nodes are stable positions: the end of a run is found once, before the
 * walk, and kiv_dict_erase hands back the next node, so a run can be erased
 * while walking it.
 *
 * usage: ordered_index   (the log is built in; the output is the same
 *                         on every run)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kiv.h>

#include "day_log.h"

struct event {
    int32_t minute; /* minutes since midnight */
    char text[40];
};

static int32_t compare_minutes(int32_t a, int32_t b)
{
    return (a > b) - (a < b);
}

/* Both comparisons describe one order: by minute. */
static int32_t KIV_CALL event_compare(void *context, void *record, void *stored)
{
    (void)context;
    return compare_minutes(((struct event *)record)->minute, ((struct event *)stored)->minute);
}

static int32_t KIV_CALL minute_compare(void *context, const void *key, void *stored)
{
    (void)context;
    return compare_minutes(*(const int32_t *)key, ((struct event *)stored)->minute);
}

/* The index owns its events: they are allocated by add() and freed by the
 * dictionary whenever it drops one. */
static void KIV_CALL event_free(void *context, void *record)
{
    (void)context;
    free(record);
}

static const kiv_dict_ops index_ops = {minute_compare, event_compare, NULL, event_free};

static int32_t at(int hours, int minutes)
{
    return (int32_t)(hours * 60 + minutes);
}

static int add(kiv_dict *index, int hours, int minutes, const char *text)
{
    struct event *e = malloc(sizeof *e);
    if (e == NULL)
        return -1;
    e->minute = at(hours, minutes);
    strncpy(e->text, text, sizeof e->text - 1);
    e->text[sizeof e->text - 1] = '\0';
    if (kiv_dict_insert(index, e) == NULL) {
        free(e); /* not stored: still ours */
        return -1;
    }
    return 0;
}

static void show(const kiv_dict_node *node)
{
    const struct event *e = kiv_dict_record(node);
    printf("  %02d:%02d  %s\n", (int)(e->minute / 60), (int)(e->minute % 60), e->text);
}

/* Prints the events from first up to, not including, end (null: to the
 * last) and returns how many there were. */
static int show_run(kiv_dict_node *first, const kiv_dict_node *end)
{
    int count = 0;
    kiv_dict_node *node;
    for (node = first; node != end; node = kiv_dict_next(node)) {
        show(node);
        count++;
    }
    return count;
}

static const char usage[] =
    "usage: ordered_index\n"
    "  indexes a built-in log of a day's events and prints range queries;\n"
    "  the output is the same on every run.\n";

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
    kiv_dict *index = kiv_dict_create(&index_ops, NULL);
    kiv_dict_node *node, *end;
    int32_t from, to, key;
    size_t i;
    int count;

    if (index == NULL)
        return 1;
    for (i = 0; i < sizeof day_log / sizeof day_log[0]; i++) {
        if (add(index, day_log[i].hours, day_log[i].minutes, day_log[i].text) != 0) {
            fprintf(stderr, "ordered_index: out of memory\n");
            kiv_dict_free(index);
            return 1;
        }
    }

    printf("the whole day, %d events:\n", (int)kiv_dict_size(index));
    show_run(kiv_dict_first(index), NULL);

    /* 9:00 <= t < 12:00 */
    from = at(9, 0);
    to = at(12, 0);
    printf("from 09:00 up to noon:\n");
    count = show_run(kiv_dict_lower_bound(index, &from), kiv_dict_lower_bound(index, &to));
    printf("  (%d events)\n", count);

    /* 13:15 <= t <= 16:00: the upper bound of 16:00 ends the run after
     * the events at 16:00 */
    from = at(13, 15);
    to = at(16, 0);
    printf("from 13:15 to 16:00, both included:\n");
    show_run(kiv_dict_lower_bound(index, &from), kiv_dict_upper_bound(index, &to));

    /* All the events of one minute: first and last of an equal run */
    key = at(9, 0);
    printf("at 09:00 the first was \"%s\" and the last \"%s\"\n",
           ((struct event *)kiv_dict_record(kiv_dict_find_first(index, &key)))->text,
           ((struct event *)kiv_dict_record(kiv_dict_find_last(index, &key)))->text);
    key = at(14, 0);
    printf("at 14:00: %s\n", kiv_dict_find_first(index, &key) == NULL ? "nothing" : "something");

    /* Walking backwards: the two latest events before 13:00 */
    key = at(13, 0);
    node = kiv_dict_lower_bound(index, &key);
    node = node != NULL ? kiv_dict_prev(node) : kiv_dict_last(index);
    printf("the two latest before 13:00, latest first:\n");
    for (count = 0; count < 2 && node != NULL; count++, node = kiv_dict_prev(node))
        show(node);

    /* The first event after 13:15 (not at 13:15) */
    key = at(13, 15);
    node = kiv_dict_upper_bound(index, &key);
    printf("next after 13:15:\n");
    if (node != NULL)
        show(node);

    /* Erase the morning while walking it: kiv_dict_erase returns the next
     * node. end stays valid: only the nodes before it are erased. */
    key = at(12, 0);
    end = kiv_dict_lower_bound(index, &key);
    count = 0;
    for (node = kiv_dict_first(index); node != end; count++)
        node = kiv_dict_erase(index, node);
    printf("erased %d morning events; %d left, the first now:\n", count, (int)kiv_dict_size(index));
    show(kiv_dict_first(index));

    kiv_dict_free(index); /* frees the rest */
    return 0;
}
