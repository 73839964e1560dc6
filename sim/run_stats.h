// The figures of one run that benchmarks read (docs/benchmark.md): one
// "name value..." line each, written by `zqsim --stats FILE`.
#pragma once

#include <cstdint>
#include <string>

#include "flash_traffic.h"
#include "model.h"
#include "seam_recorder.h"

namespace sim {

// What the process has spent so far.
struct process_figures {
  uint64_t cpu_ns = 0;       // user and system CPU time
  uint64_t peak_rss_kb = 0;  // high-water mark of resident memory
  uint64_t rss_kb = 0;       // resident memory now
};
process_figures measure_process();

// A tool run on a simulated host: the host's size, the tool's calls through
// the seam (all, and by operation), each partition's flash traffic against
// its least, and what the whole zqsim process spent.
std::string run_stats(const host &h, const seam_recorder &calls, const flash_traffic &traffic,
                      const process_figures &spent);

}  // namespace sim
