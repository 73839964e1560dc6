// "/proc/mtd" read once per tool run: every catalogue probe and partition
// open looks its name up here instead of reading and parsing the whole
// listing again.
#pragma once

#include "base/run_context.h"
#include "nv/nv.h"

// As mtd_find, the same results and errno, from the listing as this run
// first read it (afresh when the run keeps no host facts).
int mtd_table_find(run_context *run, const char *name, unsigned *dev_num, nv_context *nv);

// The run loaded a module or made a device node: read the listing again.
void mtd_table_forget(run_context *run);
