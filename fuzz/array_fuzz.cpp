/*
 * Passes the array driver's run function to the fuzz target macro.
 */
#include "array_driver.h"
#include "target.h"

KIV_FUZZ_TARGET("array", kiv_fuzz::run_array)
