#include "kernel/faults.h"

#include <cstdio>
#include <cstdlib>

#include "kernel/errno_names.h"
#include "kernel/vfs.h"

namespace sim {

const fault *fault_injector::check(std::string_view op, std::initializer_list<std::string_view> targets) {
  // Tests may add faults after the kernel was made.
  if (seen_.size() < faults_.size()) {
    // A host file's faults were checked when it loaded; one that a test put
    // into the model itself is checked here, where every fault passes, so
    // that a misspelt op or target stops the test instead of letting it
    // pass without injecting anything.
    for (size_t i = seen_.size(); i < faults_.size(); i++) {
      std::string why;
      if (!fault_fits(faults_[i], &why)) {
        std::fprintf(stderr, "zqsim: faults[%zu] can never fire: %s\n", i, why.c_str());
        std::abort();
      }
    }
    seen_.resize(faults_.size(), 0);
  }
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

const fault_op *find_fault_op(std::string_view name) {
  for (const auto &op : fault_ops)
    if (op.name == name) return &op;
  return nullptr;
}

std::string fault_op_names() {
  std::string out;
  for (const auto &op : fault_ops) out += (out.empty() ? "" : ", ") + std::string(op.name);
  return out;
}

namespace {

bool all_hex_digits(std::string_view digits) {
  return !digits.empty() && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A number as the kernel writes a request or sub-command ("0x%lx").
bool request_hex(std::string_view s) {
  if (s.substr(0, 2) != "0x") return false;
  std::string_view digits = s.substr(2);
  return all_hex_digits(digits) && digits.size() <= 16 && (digits.size() == 1 || digits[0] != '0');
}

// A 16-bit MCDI command as the controller writes it ("0x%02x").
bool command_hex(std::string_view s) {
  if (s.substr(0, 2) != "0x") return false;
  std::string_view digits = s.substr(2);
  return all_hex_digits(digits) && digits.size() >= 2 && digits.size() <= 4 && (digits.size() == 2 || digits[0] != '0');
}

// The part after the last ':': the request, sub-command or command. What
// stands before it is free, as an interface name a tool hands over may be.
std::string_view last_part(std::string_view target) {
  size_t colon = target.rfind(':');
  return colon == std::string_view::npos ? target : target.substr(colon + 1);
}

// A path the kernel normalises before it offers it; a relative one is
// offered as the tool gave it.
bool offered_path(std::string_view target) { return target[0] != '/' || is_normalized(target); }

}  // namespace

bool fault_target_fits(const fault_op &op, const std::string &target, std::string *why) {
  const std::string op_name(op.name);
  if (target.empty()) return true;  // every call of the op
  switch (op.form) {
    case fault_target_form::path:
    case fault_target_form::descriptor:
      if (offered_path(target)) return true;
      *why = "must be a normalised path for op " + op_name + " (no \"//\", \".\" or \"..\" part, no \"/\" at the end)";
      return false;
    case fault_target_form::request:
      if (target[0] == '/' ? is_normalized(target) : request_hex(last_part(target))) return true;
      *why = "must be an ioctl request in hexadecimal as the kernel writes it (\"0x8946\", \"0x8946:0x3\", "
             "\"eth0:0x8946:0x3\": lower case, no leading zeros) or an MTD device's normalised path";
      return false;
    case fault_target_form::command:
      if (command_hex(last_part(target))) return true;
      *why = "must be an MCDI command in hexadecimal as the controller writes it (\"0x3a\", \"eth0:0x3a\": "
             "lower case, two digits at least, no further leading zeros)";
      return false;
    case fault_target_form::socket:
      if (target == "socket") return true;
      *why = "must be \"socket\" or empty for op socket";
      return false;
    case fault_target_form::none:
      *why = "must be empty for op " + op_name;
      return false;
    case fault_target_form::text:
      return true;
  }
  return true;
}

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

bool fault_fits(const fault &f, std::string *why) {
  const fault_op *op = find_fault_op(f.op);
  if (!op) {
    *why = "op: must be one of " + fault_op_names() + ", not \"" + f.op + "\"";
    return false;
  }
  if (!fault_target_fits(*op, f.target, why)) {
    *why = "target: " + *why + ", not \"" + f.target + "\"";
    return false;
  }
  return fault_shape_fits(f, why);
}

}  // namespace sim
