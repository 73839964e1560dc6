/*
 * Counts the kept events of one kind and renders them in order as "kind text" lines.
 */
#include "kernel/event_log.h"

namespace sim {

size_t event_log::count(const std::string &kind) const {
  size_t n = 0;
  for (const auto &e : events_)
    if (e.kind == kind) n++;
  return n;
}

std::string event_log::render() const {
  std::string out;
  for (const auto &e : events_) out += e.kind + " " + e.text + "\n";
  return out;
}

}  // namespace sim
