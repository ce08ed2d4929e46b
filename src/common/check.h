// The checked build (KIV_CHECKED) runs a container's invariant checker after
// every call that changes it and aborts with a message naming the container
// and the broken invariant. Each family's checker returns null when every
// invariant holds, else a short description of the first one broken. In
// other builds KIV_CHECK costs nothing: the checker is not called, and the
// library is built without the checkers and check_failed (the test library
// keeps them for its white-box tests).
//
// A broken invariant is not always the library's fault: a compare that is
// not a consistent order, or a hash that changes between calls, breaks one
// just as well, so the message says it may be either.
#ifndef KIV_COMMON_CHECK_H
#define KIV_COMMON_CHECK_H

namespace kiv {

[[noreturn]] void check_failed(const char *container, const char *problem);

} // namespace kiv

#if defined(KIV_CHECKED)
#define KIV_CHECK(container, checker, handle)                                  \
    do {                                                                       \
        if (const char *kiv_problem_ = (checker)(handle))                      \
            ::kiv::check_failed((container), kiv_problem_);                    \
    } while (0)
#else
#define KIV_CHECK(container, checker, handle) ((void)0)
#endif

#endif
