/* The public header must stand alone in C99 and in C++; so must the
 * header-only kiv_ready.h after it, strict, without a POSIX feature macro
 * (its clock is then left out on glibc). */
#include "kiv.h"
#include "kiv_ready.h"

/* Each typedef turns a size the code relies on into an array bound, so a wrong size gives a bound
   of -1 and stops compilation, and the function then uses the header's types. */
typedef char kiv_check_mutex_words[sizeof(kiv_mutex) == 6 * sizeof(void *) ? 1 : -1];
typedef char kiv_check_id_width[sizeof(kiv_thread) == 4 && sizeof(kiv_key) == 4 ? 1 : -1];
typedef char kiv_check_once_width[sizeof(kiv_once) == 4 ? 1 : -1];

static void *KIV_CALL copy_record(void *context, void *record)
{
    (void)context;
    return record;
}

int kiv_header_compiles(void);
int kiv_header_compiles(void)
{
    kiv_array_ops ops = {copy_record, NULL};
    kiv_check_mutex_words *a = NULL;
    kiv_check_id_width *b = NULL;
    kiv_check_once_width *c = NULL;
    (void)a;
    (void)b;
    (void)c;
    return ops.copy != NULL;
}
