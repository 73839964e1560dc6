/*
 * Builds the simulated /proc, /sys and /dev tree for a host model and answers lookups and
 * directory listings on it. The vtree constructor adds nodes through add, add_text and
 * add_pci_function, and add_dir first enters every missing parent, so each node's ancestors exist
 * as entries. normalize_path, is_virtual_path and is_state_path sort the caller's paths into those
 * this tree answers and those it leaves alone.
 */
#include "vfs.h"

#include <cstdio>

#include "config_space.h"
#include "mtd_devices.h"
#include "proc_files.h"
#include "zqx_ioctl.h"

namespace sim {

namespace {

// True for root itself or a path below it: "/sys/x" is under "/sys", "/sysfoo" is not.
bool under(const std::string &path, const std::string &root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string hex_line(unsigned v) {
  char buf[16];
  // Four hex digits at least, with the newline sysfs files end in: 0x1924 gives "0x1924\n".
  std::snprintf(buf, sizeof buf, "0x%04x\n", v);
  return buf;
}

std::string parent_of(const std::string &path) {
  size_t slash = path.rfind('/');
  // "/a" gives "/" and "/a/b" gives "/a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel numbers interfaces as they register: the host's own first, in
// model order, then the adapters' ports.
unsigned interface_index(const host &h, const std::string &name) {
  // Numbering starts at 1 and 0 means the name is unknown; with two host interfaces the first
  // adapter's first port gets 3.
  unsigned n = 1;
  for (const auto &i : h.interfaces) {
    if (i.name == name) return n;
    n++;
  }
  for (const auto &a : h.adapters)
    for (const auto &p : a.ports) {
      if (p.name == name) return n;
      n++;
    }
  return 0;
}

}  // namespace

std::string normalize_path(const std::string &path) {
  // Relative paths are returned untouched.
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(at, next - at);
    // ".." above the root stays at the root; "/a/./b/../c//" keeps a, then c, and gives "/a/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::string out;
  for (const auto &p : parts) out += "/" + p;
  // A path that reduces to nothing, such as "/..", becomes "/".
  return out.empty() ? "/" : out;
}

bool is_virtual_path(const std::string &p) {
  if (under(p, "/sys") || under(p, "/proc")) return true;
  if (!under(p, "/dev")) return false;
  static const char *const real_dev[] = {"/dev/null", "/dev/zero", "/dev/stdin", "/dev/stdout",
                                         "/dev/stderr", "/dev/tty", "/dev/urandom", "/dev/random",
                                         "/dev/fd", "/dev/pts"};
  // The listed real devices, and anything below /dev/fd or /dev/pts, are not part of the simulated
  // tree.
  for (const char *r : real_dev)
    if (under(p, r)) return false;
  return true;
}

bool is_state_path(const std::string &p) { return under(p, state_root); }

vtree::vtree(const host &h) {
  const bool esxi = h.kind == host_kind::esxi;
  add_dir("/proc");
  add_dir("/dev");
  // ESXi hosts get no /sys; /proc/vmware/version appears only on ESX.
  if (!esxi) add_dir("/sys/class/net");
  if (!esxi) add_dir("/sys/bus/pci/devices");
  if (h.kind == host_kind::esx) add_text("/proc/vmware/version", "VMware ESX 4.1.0 [Releasebuild-260247]\n");
  add_text("/proc/devices", proc_devices(h));
  if (h.kind == host_kind::linux_host && h.mtd.proc_mtd) add_text("/proc/mtd", proc_mtd(h));
  if (h.mtd.dev_nodes) {
    // udev makes the nodes once the module that serves them is loaded.
    size_t count = mtd_devices(h).size();
    for (unsigned n = 0; n < count; n++) {
      if (h.mtd.mtdchar_loaded)
        add("/dev/mtd" + std::to_string(n), vnode{node_role::mtd_dev, S_IFCHR | 0600, "", -1, -1, "", mtd_char_major, 2 * n});
      if (h.mtd.mtdblock_loaded)
        add("/dev/mtdblock" + std::to_string(n), vnode{node_role::mtd_dev, S_IFBLK | 0600, "", -1, -1, "", mtd_block_major, n});
    }
  }

  for (int ai = 0; ai < static_cast<int>(h.adapters.size()); ai++) {
    const adapter &a = h.adapters[ai];
    for (int pi = 0; pi < static_cast<int>(a.ports.size()); pi++) {
      const port &p = a.ports[pi];
      std::string addr = pci_address(a, p);
      char proc[64];
      // The domain enters the path only when nonzero: domain 0, bus 3, device 0, function 1 gives
      // "/proc/bus/pci/03/00.1".
      if (a.domain == 0)
        std::snprintf(proc, sizeof proc, "/proc/bus/pci/%02x/%02x.%x", a.bus, p.device, p.function);
      else
        std::snprintf(proc, sizeof proc, "/proc/bus/pci/%04x:%02x/%02x.%x", a.domain, a.bus, p.device,
                      p.function);
      std::vector<uint8_t> header = config_header(a, p);
      add_text(proc, std::string(header.begin(), header.end()), 0644);
      if (esxi) {
        if (h.driver_loaded) {
          // Port character devices use major 254 and the port's index within its adapter as minor.
          vnode dev{node_role::vmnic_dev, S_IFCHR | 0600, "", ai, pi, p.name, 254, static_cast<unsigned>(pi)};
          add("/dev/" + p.name, dev);
        }
        continue;
      }
      // The PCI function exists whatever the driver; its network interface
      // and the driver's attributes only while the driver is bound.
      add_pci_function("/sys/bus/pci/devices/" + addr, h, ai, pi);
      if (h.driver_loaded) {
        add_dir("/sys/bus/pci/drivers/zqc/" + addr);
        add_pci_function("/sys/class/net/" + p.name + "/device", h, ai, pi);
        add_text("/sys/class/net/" + p.name + "/ifindex", std::to_string(interface_index(h, p.name)) + "\n");
      }
    }
  }
  if (!esxi && h.driver_loaded) add_dir("/sys/bus/pci/drivers/zqc");
  if (esxi && h.driver_loaded) {
    vnode ctl{node_role::control_dev, S_IFCHR | 0600, "", -1, -1, "", h.control_major, 1};
    add(ZQX_CONTROL_DEVICE, ctl);
  }

  bool any_vlan = false;
  for (const auto &i : h.interfaces) {
    if (esxi) {
      // On ESXi a host interface is a character device with minor 100 and gets no ifindex file.
      add("/dev/" + i.name, vnode{node_role::vmnic_dev, S_IFCHR | 0600, "", -1, -1, i.name, 254, 100});
      continue;
    }
    add_text("/sys/class/net/" + i.name + "/ifindex", std::to_string(interface_index(h, i.name)) + "\n");
    if (i.kind == iface_kind::vlan) {
      any_vlan = true;
      add_text("/proc/net/vlan/" + i.name, proc_vlan_entry(h, i), 0600);
    }
  }
  // The VLAN config file is made only when at least one VLAN interface exists.
  if (any_vlan) add_text("/proc/net/vlan/config", proc_vlan_config(h), 0600);

  for (const auto &n : h.nodes) {
    // The same normalized path is both tested and used as the key, so "/dev//x" and "/dev/x" name
    // one node.
    if (!is_virtual_path(normalize_path(n.path))) continue;  // state-directory nodes live beside real files
    add(normalize_path(n.path), vnode{node_role::model_node, n.mode, "", -1, -1, "", n.major, n.minor});
  }
}

void vtree::add_pci_function(const std::string &dir, const host &h, int ai, int pi) {
  const adapter &a = h.adapters[ai];
  const port &p = a.ports[pi];
  add_text(dir + "/vendor", hex_line(a.vendor_id));
  add_text(dir + "/device", hex_line(a.device_id));
  add_text(dir + "/subsystem_vendor", hex_line(a.subsys_vendor_id));
  add_text(dir + "/subsystem_device", hex_line(a.subsys_device_id));
  add(dir + "/config", vnode{node_role::config, S_IFREG | 0644, "", ai, pi, "", 0, 0});
  // The VPD file exists only when the model says sysfs offers it, and phy_type only when the
  // driver is bound and the value is not negative.
  if (a.vpd_opts.sysfs_file)
    add(dir + "/vpd", vnode{node_role::vpd_file, S_IFREG | 0600, "", ai, pi, "", 0, 0});
  if (!h.driver_loaded) return;
  if (p.phy_type >= 0) add_text(dir + "/phy_type", std::to_string(p.phy_type) + "\n");
  // Mode 0200: the file can be written but not read.
  add(dir + "/phy_flash_cfg", vnode{node_role::phy_flash_cfg, S_IFREG | 0200, "", ai, pi, "", 0, 0});
}

void vtree::add(const std::string &path, vnode node) {
  add_dir(parent_of(path));
  // A later node at the same path replaces the earlier one.
  nodes_[path] = std::move(node);
}

void vtree::add_dir(const std::string &path) {
  // Climbing stops at the first existing entry, since its ancestors were entered with it; "/"
  // itself is never entered.
  for (std::string p = path; p != "/"; p = parent_of(p)) {
    if (nodes_.count(p)) break;
    nodes_[p] = vnode{};
  }
}

void vtree::add_text(const std::string &path, std::string text, mode_t perm) {
  vnode n;
  n.role = node_role::text;
  n.mode = S_IFREG | perm;
  n.text = std::move(text);
  add(path, std::move(n));
}

// Takes normalized paths exactly; null when no node has that path.
const vnode *vtree::find(const std::string &path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

bool vtree::list(const std::string &path, std::vector<std::string> *names) const {
  const vnode *n = find(path);
  if (!n || n->role != node_role::dir) return false;
  // "." and ".." come first, then the children in the map's sorted order.
  names->assign({".", ".."});
  std::string prefix = path + "/";
  // Entries from the prefix onward share it until the first that does not; a further '/' marks a
  // deeper descendant, which is skipped, so "/dev/net/tun" lists as "net" in /dev only through its
  // own "/dev/net" entry.
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    if (it->first.find('/', prefix.size()) == std::string::npos) names->push_back(it->first.substr(prefix.size()));
  return true;
}

}  // namespace sim
