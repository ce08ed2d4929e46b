/* A program that uses an installed kiv the way an application does: only
 * the installed header and library. Built once through the CMake package
 * and once with the flags that pkg-config gives. Prints "consumer ok" when
 * every check held, and which library it was compiled for: users of the
 * static library get KIV_STATIC from the package or from kiv-static.pc. */
#include <stdio.h>

#include <kiv.h>

static int32_t hooked;

static void KIV_CALL hook(int32_t code)
{
    hooked = code;
}

int main(void)
{
    int failures = 0;

    kiv_set_error_func(hook, NULL);
    if (kiv_result(KIV_EINVAL) != KIV_EINVAL || hooked != KIV_EINVAL) {
        printf("the error hook was not called through kiv_result\n");
        failures++;
    }
    kiv_set_error_func(NULL, NULL);

    if (failures == 0)
#ifdef KIV_STATIC
        printf("consumer ok (static)\n");
#else
        printf("consumer ok (shared)\n");
#endif
    return failures == 0 ? 0 : 1;
}
