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

// What a fault's target names, for each call that fires faults. A target of
// another form can never equal what the call offers, so a fault with one
// would never fire: the host file refuses it.
enum class fault_target_form {
  path,        // a normalised absolute path, or a relative one as the tool gave it
  descriptor,  // the path its descriptor was opened with, or "socket"
  request,     // an ioctl request ("0x8946", "0x8946:0x3", "eth0:0x8946:0x3") or an MTD device's path
  command,     // an MCDI command ("0x3a", "eth0:0x3a")
  socket,      // "socket"
  none,        // no target: the call offers none
  text,        // a shell command, as the tool wrote it
};

struct fault_op {
  std::string_view name;
  fault_target_form form;
};

// Every call of the virtual kernel and the controller that fires faults.
inline constexpr fault_op fault_ops[] = {
    {"open", fault_target_form::path},          {"stat", fault_target_form::path},
    {"list_dir", fault_target_form::path},      {"mkdir", fault_target_form::path},
    {"mknod", fault_target_form::path},         {"unlink", fault_target_form::path},
    {"read", fault_target_form::descriptor},    {"write", fault_target_form::descriptor},
    {"lseek", fault_target_form::descriptor},   {"flock", fault_target_form::descriptor},
    {"close", fault_target_form::descriptor},   {"reopen_stream", fault_target_form::path},
    {"rename", fault_target_form::path},        {"fsync", fault_target_form::descriptor},
    {"lstat", fault_target_form::path},         {"ioctl", fault_target_form::request},
    {"socket", fault_target_form::socket},      {"uname", fault_target_form::none},
    {"mcdi", fault_target_form::command},       {"shell", fault_target_form::text},
};

// The op of that name, or null.
const fault_op *find_fault_op(std::string_view name);
// "open, stat, ...": the names of fault_ops in their order, for messages.
std::string fault_op_names();

// Whether a call of `op` can offer this target; `why` says what it must be.
bool fault_target_fits(const fault_op &op, const std::string &target, std::string *why);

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

// A known op, a target of its form and a shape it can take: a fault that can
// fire. `why` says what is wrong, naming the member.
bool fault_fits(const fault &f, std::string *why);

}  // namespace sim
