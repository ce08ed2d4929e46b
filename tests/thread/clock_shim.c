/* Preloaded (LD_PRELOAD) under a test program: the wall clock, as the
 * program and the libraries it loads read it, is KIV_TEST_CLOCK_SHIFT
 * seconds off (3600 when unset), as if the system time had been set that
 * far just after every reading. The kernel's own clock, which a condition
 * variable's absolute deadline is measured against, is left alone, and so
 * is the monotonic clock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static long shift(void)
{
    const char *text = getenv("KIV_TEST_CLOCK_SHIFT");
    return text != NULL ? strtol(text, NULL, 10) : 3600;
}

static int is_wall(clockid_t id)
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

int clock_gettime(clockid_t id, struct timespec *ts)
{
    int (*real)(clockid_t, struct timespec *) =
        (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    int r = real(id, ts);
    if (r == 0 && is_wall(id))
        ts->tv_sec += shift();
    return r;
}

int gettimeofday(struct timeval *tv, void *tz)
{
    int (*real)(struct timeval *, void *) =
        (int (*)(struct timeval *, void *))dlsym(RTLD_NEXT, "gettimeofday");
    int r = real(tv, tz);
    if (r == 0 && tv != NULL)
        tv->tv_sec += shift();
    return r;
}

time_t time(time_t *out)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != NULL)
        *out = now.tv_sec;
    return now.tv_sec;
}
