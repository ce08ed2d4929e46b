// A library that uses kiv from its constructor, before main starts (see
// threads_exit.cpp).
#include "kiv.h"

namespace {

kiv_key early_key;

__attribute__((constructor)) void use_before_main()
{
    if (kiv_key_create(&early_key, nullptr) == 0)
        kiv_key_set(early_key, &early_key);
}

} // namespace
