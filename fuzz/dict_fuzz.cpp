/*
 * Passes the dictionary driver's run function to the fuzz target macro.
 */
#include "dict_driver.h"
#include "target.h"

KIV_FUZZ_TARGET("dict", kiv_fuzz::run_dict)
