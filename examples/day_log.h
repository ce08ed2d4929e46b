/* The day's log that the ordered index examples (ordered_index.c and
 * ordered_index.cpp) build their index from, in the order it was written:
 * several events share a minute. C99 and C++. */
#ifndef KIV_EXAMPLE_DAY_LOG_H
#define KIV_EXAMPLE_DAY_LOG_H

struct log_entry {
    int hours, minutes;
    const char *text;
};

static const struct log_entry day_log[] = {
    {12, 30, "lunch"},
    {9, 0, "stand-up"},
    {17, 40, "backup started"},
    {9, 0, "coffee"},
    {10, 15, "review: parser"},
    {8, 5, "first login"},
    {13, 15, "deploy to staging"},
    {11, 0, "call with the printer vendor"},
    {13, 15, "deploy: smoke tests"},
    {15, 45, "release notes"},
    {9, 0, "mail"},
    {13, 15, "deploy: rollback"},
    {16, 0, "retrospective"},
};

#endif
