// Thread-local storage on Windows: the kernel's own indices.
#include <windows.h>

#include "common/fault.h"
#include "platform/platform.h"

namespace kiv::platform {

// Forwards to the kernel's TLS calls; tls_alloc returns TlsAlloc's result unconverted, so both
// failure values must be equal.
static_assert(TLS_OUT_OF_INDEXES == tls_out_of_indexes);

std::uint32_t tls_alloc()
{
    if (fault_inject(fault_site::tls_index))
        return tls_out_of_indexes;
    return TlsAlloc();
}

bool tls_free(std::uint32_t index)
{
    return TlsFree(index) != 0;
}

void *tls_get(std::uint32_t index)
{
    // Null can mean failure or a slot this thread never set; success also resets the thread's last
    // error.
    return TlsGetValue(index);
}

bool tls_set(std::uint32_t index, void *value)
{
    return TlsSetValue(index, value) != 0;
}

} // namespace kiv::platform
