/*
 * Decides which injected fault, if any, a simulated operation meets, and names a fault's effect
 * for messages.
 */
#include "faults.h"

#include "errno_names.h"

namespace sim {

const fault *fault_injector::check(const std::string &op, std::initializer_list<std::string> targets) {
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
    // With nth 2 and times 1 only the second matching call fires; with times 0 every call from the
    // nth on fires.
    bool in_window = n >= f.nth && (f.times == 0 || n < f.nth + f.times);
    // Every matching fault still counts this call, but the earliest listed fault in its window
    // wins.
    if (in_window && !fired) fired = &f;
  }
  return fired;
}

std::string fault_effect(const fault &f) {
  if (!f.reshapes()) return errno_name(f.error);
  return "short " + std::to_string(f.short_len);
}

}  // namespace sim
