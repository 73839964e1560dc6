// What a tool run reads once about its host and keeps: facts that depend
// only on the host or on an adapter and that nothing but the run itself
// changes while it lasts (the MTD listing, the partitions each port
// reaches, configurations read from flash). Without them a wide host costs
// the square of its ports.
//
// They are kept only while a run_cache_scope lives. The tools open one for
// the length of their run; library callers outside a tool run (capture,
// tests that change the simulated host between calls) read afresh every
// time. A cache that a run's own change could make stale (a module loaded,
// a node made, a partition written) is dropped at that change.
#pragma once

class run_cache_scope {
 public:
  run_cache_scope();
  ~run_cache_scope();
  run_cache_scope(const run_cache_scope &) = delete;
  run_cache_scope &operator=(const run_cache_scope &) = delete;
};

bool run_cache_active();

// Drops every cache kept so far (they fill again on demand).
void run_cache_forget_all();

// Tests only: no scope open, nothing kept.
void run_cache_reset_for_tests();
