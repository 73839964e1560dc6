// One run of a tool on one host: the host kind, the route the NV layer
// takes to flash, how far MTD support was probed, and what the run keeps of
// what it read. Everything here is learnt or decided during the run and
// holds only for it, so it has one owner: the tool's main routine makes it
// for the run (zqsim's capture, each fuzz input and each test make their
// own) and it is gone when the run ends. Nothing carries over to a second
// run in the same process, however it ended.
//
// Routines that run before the ports are known take it as a parameter;
// every port the run enumerated, and every NV handle opened on one, points
// back at it.
#pragma once

#include "base/owned.h"

// How far the run has gone in making MTD devices reachable; each flag only
// goes from false to true during a run.
struct mtd_probing {
  bool probed_mtdchar = false;
  bool probed_mtdblock = false;
  bool create_dev_nodes = false;
  bool buggy_mtdblock = false;
  bool reported_buggy_mtdblock = false;
};

// Whether a run keeps host facts it read (the MTD listing, the partitions
// it read, the controllers' answers), which depend only on the host and
// which nothing but the run changes while it lasts: without them a wide
// host costs the square of its ports. A tool run keeps them. A caller that
// changes the simulated host between calls (capture, most tests) reads
// afresh every time. A kept fact that the run's own change makes stale (a
// module loaded, a node made, a partition written, an adapter reset) is
// dropped at that change.
enum class run_facts { kept, read_afresh };

// The NV layer's stores of kept facts, made on first use and defined where
// they are used (nv/mtd_table.cpp, nv/partition_cache.cpp,
// nv/mcdi_answers.cpp): the host kind and the route switches sit below the
// NV layer, its stores do not.
struct mtd_listing;
struct partition_store;
struct mcdi_answer_store;

struct run_context {
  explicit run_context(run_facts facts) : facts(facts) {}
  run_context(const run_context &) = delete;
  run_context &operator=(const run_context &) = delete;

  // 1 on VMware ESXi, 0 elsewhere; set by zqu_device_init.
  int run_on_esxi = 0;

  // Route switches, decided at start and latched during the run.
  bool nv_use_char_dev = false;      // MCDI through the control device for every partition
  bool nv_use_mcdi_request = true;   // cleared for good once the driver says it has no MCDI

  mtd_probing mtd;

  const run_facts facts;
  bool keeps_facts() const { return facts == run_facts::kept; }
  slot_owned<mtd_listing> mtd_table;
  slot_owned<partition_store> partition_cache;
  slot_owned<mcdi_answer_store> mcdi_answers;
};
