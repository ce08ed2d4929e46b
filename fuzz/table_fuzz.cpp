/*
 * Defines the libFuzzer entry point that feeds inputs to run_table.
 */
#include "table_driver.h"
#include "target.h"

KIV_FUZZ_TARGET("table", kiv_fuzz::run_table)
