// The run's event log: what the tools did to the host, in order, as short
// stable text lines that tests assert on and benchmarks count.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct event {
  std::string kind;  // "ioctl", "ifflags", "vpd", "sleep", "sysfs", "shell", "flock", "mknod", "unlink", "fault",
                     // "syslog"
  std::string text;
};

class event_log {
 public:
  void add(std::string kind, std::string text) {
    if (keep_) events_.push_back({std::move(kind), std::move(text)});
  }
  // A run whose log nobody reads (a fuzz input) stops keeping it: reading a
  // VPD window through the registers logs thousands of events, and keeping
  // them cost more than the reads.
  void keep(bool on) { keep_ = on; }
  bool keeping() const { return keep_; }
  const std::vector<event> &all() const { return events_; }
  void clear() { events_.clear(); }
  size_t count(const std::string &kind) const;
  // One "KIND TEXT" line per event.
  std::string render() const;

 private:
  std::vector<event> events_;
  bool keep_ = true;
};

}  // namespace sim
