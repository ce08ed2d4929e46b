// Thread-local storage on Windows: plain calls of the kernel's (tls.cpp).
#ifndef KIV_PLATFORM_WIN32_TLS_H
#define KIV_PLATFORM_WIN32_TLS_H

#include <cstdint>

namespace kiv::platform {

void *tls_get(std::uint32_t index);
bool tls_set(std::uint32_t index, void *value);

} // namespace kiv::platform

#endif
