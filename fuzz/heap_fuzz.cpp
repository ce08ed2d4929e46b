/*
 * Defines the libFuzzer entry point that feeds inputs to run_heap.
 */
#include "heap_driver.h"
#include "target.h"

KIV_FUZZ_TARGET("heap", kiv_fuzz::run_heap)
