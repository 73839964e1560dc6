#include "nv/run_cache.h"

#include "nv/mcdi_answers.h"
#include "nv/mtd_table.h"

namespace {
bool active = false;
}

// Each run starts with nothing kept: a process may run the tools more than
// once (the fuzzers do), on hosts that differ.
run_cache_scope::run_cache_scope() {
  run_cache_forget_all();
  active = true;
}

run_cache_scope::~run_cache_scope() {
  run_cache_forget_all();
  active = false;
}

bool run_cache_active() { return active; }

void run_cache_forget_all() {
  mtd_table_forget();
  mcdi_answers_forget();
}

void run_cache_reset_for_tests() {
  run_cache_forget_all();
  active = false;
}
