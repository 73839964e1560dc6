#include "kernel/faults.h"

#include <cstdio>

#include "kernel/errno_names.h"

namespace sim {

const fault *fault_injector::check(std::string_view op, std::initializer_list<std::string_view> targets) {
  // Tests may add faults after the kernel was made.
  if (seen_.size() < faults_.size()) seen_.resize(faults_.size(), 0);
  const fault *fired = nullptr;
  for (size_t i = 0; i < faults_.size(); i++) {
    const fault &f = faults_[i];
    if (f.op != op) continue;
    bool match = f.target.empty();
    for (const auto &t : targets) match = match || f.target == t;
    if (!match) continue;
    unsigned n = ++seen_[i];
    bool in_window = n >= f.nth && (f.times == 0 || n < f.nth + f.times);
    if (in_window && !fired) fired = &f;
  }
  return fired;
}

std::string fault_effect(const fault &f) {
  if (!f.reshapes()) return errno_name(f.error);
  std::string out;
  auto add = [&](const std::string &part) { out += (out.empty() ? "" : " ") + part; };
  if (f.short_len >= 0) add("short " + std::to_string(f.short_len));
  if (f.word_at >= 0) {
    char word[16];
    std::snprintf(word, sizeof word, "0x%x", f.word);
    add("word " + std::to_string(f.word_at) + " " + word);
  }
  if (f.bus_info) add("bus_info \"" + *f.bus_info + "\"");
  return out;
}

namespace {

// The driver-information sub-command of SIOCETHTOOL, alone or after an
// interface name.
bool names_drvinfo(const std::string &target) {
  const std::string request = "0x8946:0x3";
  if (target == request) return true;
  return target.size() > request.size() + 1 && target.ends_with(":" + request);
}

}  // namespace

bool fault_shape_fits(const fault &f, std::string *why) {
  if (f.short_len >= 0 && f.op != "read" && f.op != "write" && f.op != "mcdi") {
    *why = "short applies to read, write and mcdi faults only";
    return false;
  }
  if (f.word_at >= 0 && f.op != "mcdi") {
    *why = "word applies to mcdi faults only";
    return false;
  }
  // The largest response is the version-2 payload of 1020 bytes.
  if (f.word_at > 1016) {
    *why = "word_at " + std::to_string(f.word_at) + " lies beyond the largest MCDI response";
    return false;
  }
  if (f.bus_info && (f.op != "ioctl" || !names_drvinfo(f.target))) {
    *why = "bus_info applies to ioctl faults with target 0x8946:0x3 (or IFNAME:0x8946:0x3) only";
    return false;
  }
  // The driver's field holds 32 bytes; a text of 32 fills it without a NUL.
  if (f.bus_info && f.bus_info->size() > 32) {
    *why = "bus_info of more than 32 characters does not fit the driver's field";
    return false;
  }
  return true;
}

}  // namespace sim
