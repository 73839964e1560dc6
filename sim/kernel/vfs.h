// The virtual trees ("/sys", "/proc", "/dev") generated from the model. A
// tree is made for every path call, so it always shows the model as it is
// now; it is made only as far as the path asked for reaches (the node at
// that path and the nodes below it), so that a call costs little however
// many adapters the host has.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace sim {

class proc_mtd_memo;
class host_index;

enum class node_role {
  dir,
  text,           // read-only contents fixed at open
  vpd_file,       // sysfs VPD file of a port
  config,         // a port's configuration space
  phy_flash_cfg,  // write-only driver attribute of a port
  control_dev,    // the driver's control device
  vmnic_dev,      // ESXi interface device file
  model_node,     // a device node from the model (made with mknod)
  mtd_dev,        // "/dev/mtdN" or "/dev/mtdblockN"
};

struct vnode {
  node_role role = node_role::dir;
  mode_t mode = S_IFDIR | 0755;
  std::shared_ptr<const std::string> text;  // text: contents
  int adapter = -1;         // vpd_file, config, phy_flash_cfg
  int port = -1;
  std::string ifname;       // vmnic_dev
  unsigned major = 0, minor = 0;  // device nodes
};

class vtree {
 public:
  // The whole tree.
  explicit vtree(const host &h) : vtree(h, "/") {}
  // The part of the tree at and below `focus` (a normalised absolute path):
  // enough for find(focus) and list(focus), which answer as the whole tree
  // would. "/proc/mtd" comes from `mtd_text` when given.
  // `index`, when given, finds the ports a path names without a walk over
  // every port.
  vtree(const host &h, const std::string &focus, proc_mtd_memo *mtd_text = nullptr, host_index *index = nullptr);

  const vnode *find(const std::string &path) const;
  // Names directly under a directory, "." and ".." first; false when the
  // path is no directory of the tree.
  bool list(const std::string &path, std::vector<std::string> *names) const;

 private:
  // Whether a node at `head` + `tail` would lie at or below the focus, or
  // hold it below itself.
  bool reaches(std::string_view head, std::string_view tail = {}) const;
  void add(const std::string &path, vnode node);
  void add_dir(const std::string &path);
  void add_text(const std::string &path, std::string text, mode_t perm = 0444);
  void add_pci_function(const std::string &dir, const host &h, int ai, int pi);
  void add_port(const host &h, int ai, int pi);
  std::string focus_;
  std::map<std::string, vnode> nodes_;
};

// Lexical form of an absolute path: no empty, "." or ".." components, no
// trailing slash. Relative paths come back unchanged.
std::string normalize_path(const std::string &path);
// Whether normalize_path would give the path back as it is.
bool is_normalized(std::string_view path);

// True for paths under "/sys", "/proc" or "/dev" that the simulator answers
// itself (a few "/dev" entries such as "/dev/null" stay real).
bool is_virtual_path(const std::string &normalized);

// The tools' state directory, which maps into the host directory.
constexpr const char *state_root = "/var/lib/zqutils";
// The directory that holds the state directory's entry.
constexpr const char *state_parent = "/var/lib";
bool is_state_path(const std::string &normalized);
// The part of a state path below the state directory ("journal/x"), or ""
// for the directory itself.
std::string state_rel(const std::string &normalized);

}  // namespace sim
