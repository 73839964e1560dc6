// Fault injection: counts the calls that match each of the model's faults
// and says when one must fail. Counting is per kernel (per run), not
// persisted, so a host file's fault fires in every run at the same call.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace sim {

class fault_injector {
 public:
  explicit fault_injector(const std::vector<fault> &faults) : faults_(faults) {}

  // The fault that fires on this call of `op`, or null. A call matches a
  // fault whose target is empty or equal to one of `targets`. Views, not
  // strings: every register access of a VPD window passes through here, and
  // copying the path at every call was most of the window's cost.
  const fault *check(std::string_view op, std::initializer_list<std::string_view> targets);

 private:
  const std::vector<fault> &faults_;
  std::vector<unsigned> seen_;
};

// What a fault that fired did, as its event says it: the errno name, or the
// shape it gave the answer ("short 5", "word 8 0x10014", "bus_info \"0000:zz\"").
std::string fault_effect(const fault &f);

// A shape belongs to the calls that can take it: `short` to read, write and
// mcdi, a word to mcdi, bus information to the ethtool driver-information
// ioctl. A fault that asks for one elsewhere would silently do nothing, so
// the host file refuses it; `why` says what is wrong.
bool fault_shape_fits(const fault &f, std::string *why);

}  // namespace sim
