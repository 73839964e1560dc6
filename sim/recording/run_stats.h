// The figures of one run that benchmarks read (docs/benchmark.md): one
// "name value..." line each, written by `zqsim --stats FILE`.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/flash_traffic.h"
#include "model/model.h"
#include "recording/seam_recorder.h"

namespace sim {

// What the process has spent so far.
struct process_figures {
  uint64_t cpu_ns = 0;       // user and system CPU time
  uint64_t peak_rss_kb = 0;  // high-water mark of resident memory
  uint64_t rss_kb = 0;       // resident memory now
};
process_figures measure_process();

// The run's time on the virtual clock (sleeps and modelled device work)
// and the least a run could spend on the same work (kernel.h).
struct device_figures {
  uint64_t spent_ns = 0;
  uint64_t least_ns = 0;
};

// A tool run on a simulated host: the host's size, the tool's calls through
// the seam (all, and by operation), each partition's flash traffic against
// its least, the run's device time against its least, and what the whole
// zqsim process spent.
std::string run_stats(const host &h, const seam_recorder &calls, const flash_traffic &traffic,
                      const device_figures &device, const process_figures &spent);

}  // namespace sim
