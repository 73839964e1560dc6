// The few shell commands the tools run, answered from the model. Anything
// else is "command not found" (exit status 127).
#include <regex>
#include <sstream>

#include "kernel/kernel.h"
#include "kernel/vfs.h"

namespace sim {

namespace {

constexpr const char *module_check =
    "vmkload_mod -l | grep -q '^zqc\\b.*\\(\\bYes\\|[0-9]\\)[[:blank:]]*$'";

// The module check's pattern, in the regex dialect at hand.
bool module_loaded(const std::string &listing) {
  static const std::regex line_re(R"(^zqc\b.*(\bYes|[0-9])[[:blank:]]*$)");
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line))
    if (std::regex_search(line, line_re)) return true;
  return false;
}

// `grep WORD FILE` over a generated file: matching lines, status 0 when
// there was one, 1 when none, 2 when the file is missing.
int grep_virtual(const host &h, const std::string &word, const std::string &path, std::string *out) {
  std::string p = normalize_path(path);
  vtree tree(h, p);
  const vnode *n = tree.find(p);
  if (!n || n->role != node_role::text) return 2;
  std::istringstream in(*n->text);
  std::string line;
  int status = 1;
  while (std::getline(in, line))
    if (line.find(word) != std::string::npos) {
      *out += line + "\n";
      status = 0;
    }
  return status;
}

int modprobe(bool available, bool *loaded) {
  if (*loaded) return 0;
  if (!available) return 1;
  *loaded = true;
  return 0;
}

}  // namespace

int kernel::load_module(bool available, bool *loaded) {
  bool was = *loaded;
  int status = modprobe(available, loaded);
  if (*loaded != was) note_change();
  return status;
}

int kernel::shell(const std::string &command, std::string *output) {
  int status = 127;
  const bool esx = h_.kind == host_kind::esx;
  std::istringstream words(command);
  std::string w0, w1, w2, rest;
  words >> w0 >> w1 >> w2;
  std::getline(words, rest);

  if (command == module_check) {
    if (esx) status = module_loaded(h_.module_listing) ? 0 : 1;
  } else if (command == "vmkload_mod -l") {
    if (esx) {
      *output = h_.module_listing;
      status = 0;
    }
  } else if (w0 == "grep" && !w1.empty() && w2.rfind("/proc/", 0) == 0 && rest.empty()) {
    status = grep_virtual(h_, w1, w2, output);
  } else if (command == "modprobe mtdchar >/dev/null 2>&1") {
    if (h_.kind == host_kind::linux_host) status = load_module(h_.mtd.mtdchar_available, &h_.mtd.mtdchar_loaded);
  } else if (command == "modprobe mtdblock >/dev/null 2>&1") {
    if (h_.kind == host_kind::linux_host) status = load_module(h_.mtd.mtdblock_available, &h_.mtd.mtdblock_loaded);
  }
  log_.add("shell", command + " -> " + std::to_string(status));
  return status;
}

}  // namespace sim
