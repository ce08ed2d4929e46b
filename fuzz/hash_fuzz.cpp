/*
 * Defines the libFuzzer entry point that feeds inputs to run_hash.
 */
#include "hash_driver.h"
#include "target.h"

KIV_FUZZ_TARGET("hash", kiv_fuzz::run_hash)
