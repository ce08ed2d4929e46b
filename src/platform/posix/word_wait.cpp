// Word waits on POSIX: the backend's own futex waits (futex.h), on the
// caller's word seen as the unsigned word they take.
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/futex.h"

namespace kiv::platform {
namespace {

static_assert(sizeof(futex::word) == sizeof(std::int32_t) && alignof(futex::word) <= alignof(std::int32_t));

futex::word &as_futex(std::int32_t *word)
{
    return *reinterpret_cast<futex::word *>(word);
}

} // namespace

void word_wait(std::int32_t *word, std::int32_t expected)
{
    futex::wait(as_futex(word), static_cast<std::uint32_t>(expected));
}

void word_wake_all(std::int32_t *word)
{
    futex::wake_all(as_futex(word));
}

} // namespace kiv::platform
