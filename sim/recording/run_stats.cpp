/*
 * Collects and formats a run's figures: measure_process samples the process's CPU time and memory,
 * and run_stats writes the host's size, the seam call counts, each partition's flash traffic and
 * times, the device time and the process's CPU time and peak memory as text lines.
 */
#include "recording/run_stats.h"

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <unistd.h>

#include "model/describe.h"

namespace sim {

process_figures measure_process() {
  process_figures f;
  struct timespec ts {};
  // Each figure stays 0 when its system call or file read fails.
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0)
    f.cpu_ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  struct rusage ru {};
  // On Linux ru_maxrss is already in kilobytes.
  if (::getrusage(RUSAGE_SELF, &ru) == 0) f.peak_rss_kb = static_cast<uint64_t>(ru.ru_maxrss);
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // The second statm field is resident pages; 2500 pages of 4096 bytes give 2500 × 4096 / 1024 =
  // 10000 kB.
  if (statm >> size >> resident) f.rss_kb = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
  return f;
}

std::string run_stats(const host &h, const seam_recorder &calls, const flash_traffic &traffic,
                      const device_figures &device, const process_figures &spent) {
  std::string out;
  char line[256];
  size_t ports = 0;
  for (const auto &a : h.adapters) ports += a.ports.size();
  std::snprintf(line, sizeof line, "adapters %zu\nports %zu\ncalls %llu\n", h.adapters.size(), ports,
                static_cast<unsigned long long>(calls.calls()));
  out += line;
  // One line per seam operation, zero counts included, named by seam_op_name.
  for (size_t i = 0; i < seam_op_count; i++) {
    seam_op op = static_cast<seam_op>(i);
    std::snprintf(line, sizeof line, "calls.%s %llu\n", seam_op_name(op),
                  static_cast<unsigned long long>(calls.calls(op)));
    out += line;
  }
  // Two passes over the same traffic lines, so every flash line comes before any flash_time line.
  for (const auto &l : traffic.lines(h)) {
    const adapter &a = h.adapters[l.adapter];
    const partition &p = a.partitions[l.partition];
    std::string routes;
    // Routes are joined with "+", with none before the first.
    for (flash_route r : l.routes) routes += std::string(routes.empty() ? "" : "+") + flash_route_name(r);
    // Domain and bus print as four and two hex digits; the four counts are commands, bytes and
    // their least values.
    std::snprintf(line, sizeof line, "flash %04x:%02x %s %s:%02x 0x%x %s %s %llu %llu %llu %llu\n", a.domain, a.bus,
                  generation_name(a.device_id), partition_kind_name(p.kind), p.subtype, p.mcdi_type, flash_op_name(l.op),
                  routes.c_str(), static_cast<unsigned long long>(l.cost.commands),
                  static_cast<unsigned long long>(l.cost.bytes), static_cast<unsigned long long>(l.cost.least_commands),
                  static_cast<unsigned long long>(l.cost.least_bytes));
    out += line;
  }
  for (const auto &l : traffic.lines(h)) {
    const adapter &a = h.adapters[l.adapter];
    const partition &p = a.partitions[l.partition];
    // Nanoseconds are cut to microseconds by integer division, so 1999 ns reports as 1.
    std::snprintf(line, sizeof line, "flash_time %04x:%02x %s %s:%02x 0x%x %s %llu %llu\n", a.domain, a.bus,
                  generation_name(a.device_id), partition_kind_name(p.kind), p.subtype, p.mcdi_type, flash_op_name(l.op),
                  static_cast<unsigned long long>(l.cost.spent_ns / 1000),
                  static_cast<unsigned long long>(l.cost.least_ns / 1000));
    out += line;
  }
  std::snprintf(line, sizeof line, "device_us %llu\ndevice_limit_us %llu\n",
                static_cast<unsigned long long>(device.spent_ns / 1000),
                static_cast<unsigned long long>(device.least_ns / 1000));
  out += line;
  std::snprintf(line, sizeof line, "cpu_ns %llu\npeak_rss_kb %llu\n", static_cast<unsigned long long>(spent.cpu_ns),
                static_cast<unsigned long long>(spent.peak_rss_kb));
  out += line;
  return out;
}

}  // namespace sim
