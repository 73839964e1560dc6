/*
 * Path helpers, plus vtree, which builds the virtual /proc, /sys and /dev nodes from the host
 * model but keeps only what lies at, below or on the way down to a focus path. For each directory
 * made per port, the constructor works out whether the focus reaches every entry, one named entry
 * or none. It parses a named entry into a PCI address or a name, and ports_reached narrows the
 * adapters' ports to those the entries could come from. add, add_dir and add_text drop anything
 * outside the focus and create the missing parent directories. find and list then answer from the
 * sorted nodes_ map.
 */
#include "kernel/vfs.h"

#include <algorithm>
#include <cstdio>

#include "device/zqx_ioctl.h"
#include "kernel/config_space.h"
#include "kernel/mtd_devices.h"
#include "kernel/proc_files.h"
#include "model/host_index.h"

namespace sim {

namespace {

// The character after the prefix must be '/', so "/devx" is not under "/dev".
bool under(const std::string &path, const std::string &root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// Whether `path` lies at or below `top`, every path lying below "/".
bool is_within(std::string_view path, std::string_view top) {
  // "/" needs its own case because the '/'-after-prefix test would fail for it.
  if (top == "/") return true;
  return path.size() >= top.size() && path.substr(0, top.size()) == top &&
         (path.size() == top.size() || path[top.size()] == '/');
}

// Prints at least four hex digits, e.g. 0x1a gives "0x001a\n".
std::string hex_line(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x\n", v);
  return buf;
}

std::string parent_of(const std::string &path) {
  size_t slash = path.rfind('/');
  // For example "/a" gives "/" and "/a/b" gives "/a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel numbers interfaces as they register: the host's own first, in
// model order, then the adapters' ports.
unsigned interface_index(const host &h, const std::string &name) {
  // Numbering starts at 1, so a return of 0 means the name is unknown.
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
  // A relative path is returned unchanged.
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> parts;
  size_t at = 0;
  // The `<=` lets the component after the last slash be read; at = size + 1 ends the loop.
  // Example: "/../a/./b//" gives "/a/b", because ".." at the root is dropped.
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(at, next - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::string out;
  for (const auto &p : parts) out += "/" + p;
  // When every component was dropped, the result is the root.
  return out.empty() ? "/" : out;
}

bool is_virtual_path(const std::string &p) {
  if (under(p, "/sys") || under(p, "/proc")) return true;
  if (!under(p, "/dev")) return false;
  // These paths under /dev are not virtual, so they go to the real filesystem.
  static const char *const real_dev[] = {"/dev/null", "/dev/zero", "/dev/stdin", "/dev/stdout",
                                         "/dev/stderr", "/dev/tty", "/dev/urandom", "/dev/random",
                                         "/dev/fd", "/dev/pts"};
  for (const char *r : real_dev)
    if (under(p, r)) return false;
  return true;
}

bool is_state_path(const std::string &p) { return under(p, state_root); }

std::string state_rel(const std::string &p) {
  size_t root = std::char_traits<char>::length(state_root);
  // Strips state_root and the slash after it, e.g. state_root + "/x/y" gives "x/y"; the root
  // itself gives an empty string.
  return p.size() > root ? p.substr(root + 1) : std::string();
}

namespace {

// Where the focus stands towards a directory whose entries are made per
// port or interface: at or above it (every entry counts), below it (only
// the entry named next in the focus counts), or beside it (none does).
enum class reach { none, every, one };

reach vtree_entries(const std::string &focus, std::string_view dir, std::string_view *entry) {
  // Example: with focus "/sys/class/net/eth0/ifindex" and dir "/sys/class/net", the result is one
  // and the entry is "eth0"; with focus "/sys", it is every.
  if (is_within(dir, focus)) return reach::every;
  // The focus must hold at least one character after dir and '/' to name an entry.
  if (focus.size() <= dir.size() + 1 || focus.compare(0, dir.size(), dir) != 0 || focus[dir.size()] != '/')
    return reach::none;
  std::string_view rest = std::string_view(focus).substr(dir.size() + 1);
  *entry = rest.substr(0, rest.find('/'));
  return reach::one;
}

// Whether an entry made from `name` could be the one named in the focus (a
// name holding "/" makes deeper entries).
bool name_matches(const std::string &name, std::string_view entry) {
  // Name "a/b" matches entry "a", but "ab" does not.
  if (name.size() < entry.size() || name.compare(0, entry.size(), entry) != 0) return false;
  return name.size() == entry.size() || name[entry.size()] == '/';
}

// A focus entry that pci_address (or the procfs bus directory) could have
// made, read back into its numbers; it matches a port when they agree.
struct pci_entry {
  bool valid = false;
  unsigned domain = 0, bus = 0, device = 0, function = 0;
};

// Reads a hexadecimal field (lower case, as the paths are written, at most
// eight digits) up to `stop`, which it consumes; `stop` 0 reads to the end.
bool take_hex(std::string_view *s, char stop, unsigned *out) {
  size_t n = 0;
  unsigned v = 0;
  // Upper-case digits and a ninth digit are rejected, so the value cannot overflow unsigned.
  for (; n < s->size() && (*s)[n] != stop; n++) {
    char c = (*s)[n];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0 || n >= 8) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  // An empty field fails and leaves *out untouched.
  if (n == 0) return false;
  *out = v;
  s->remove_prefix(n);
  if (!stop) return true;
  // A required stop character that never appears fails.
  if (s->empty()) return false;
  s->remove_prefix(1);
  return true;
}

pci_entry parse_pci_address(std::string_view entry) {
  pci_entry e;
  std::string_view s = entry;
  if (!take_hex(&s, ':', &e.domain) || !take_hex(&s, ':', &e.bus) || !take_hex(&s, '.', &e.device) ||
      !take_hex(&s, 0, &e.function))
    return e;
  adapter a;
  port p;
  a.domain = e.domain, a.bus = e.bus, p.device = e.device, p.function = e.function;
  // Only the exact text pci_address writes for these numbers is valid, so a differently padded
  // spelling of the same numbers matches no port.
  e.valid = pci_address(a, p) == entry;
  return e;
}

std::string proc_bus_dir(const adapter &a) {
  char dir[32];
  // Example: domain 0, bus 3 gives "03"; domain 1, bus 3 gives "0001:03".
  if (a.domain == 0) std::snprintf(dir, sizeof dir, "%02x", a.bus);
  else std::snprintf(dir, sizeof dir, "%04x:%02x", a.domain, a.bus);
  return dir;
}

// The procfs bus directory names only domain and bus.
pci_entry parse_proc_bus_dir(std::string_view entry) {
  pci_entry e;
  std::string_view s = entry;
  // A colon selects the domain:bus form.
  bool two = entry.find(':') != std::string_view::npos;
  if (two ? !take_hex(&s, ':', &e.domain) || !take_hex(&s, 0, &e.bus) : !take_hex(&s, 0, &e.bus)) return e;
  adapter a;
  a.domain = e.domain, a.bus = e.bus;
  // "0000:03" parses, but proc_bus_dir writes "03" for domain 0, so it is not valid.
  e.valid = proc_bus_dir(a) == entry;
  return e;
}

bool address_is(const pci_entry &e, const adapter &a, const port &p) {
  return e.valid && e.domain == a.domain && e.bus == a.bus && e.device == p.device && e.function == p.function;
}

bool bus_is(const pci_entry &e, const adapter &a) { return e.valid && e.domain == a.domain && e.bus == a.bus; }

// "mtd3" or "mtdblock3" as the "/dev" node of device 3; -1 otherwise.
long mtd_node_number(std::string_view entry, std::string_view stem) {
  // The entry must be longer than the stem, so "mtd" alone gives -1.
  if (entry.size() <= stem.size() || entry.substr(0, stem.size()) != stem) return -1;
  std::string digits(entry.substr(stem.size()));
  // Nine digits at most keeps stol from overflowing. With stem "mtd", "mtdblock3" leaves "block3"
  // and is rejected here; "mtd03" is rejected by the round trip below.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  long n = std::stol(digits);
  return std::to_string(n) == digits ? n : -1;
}

unsigned ifindex_of(const host &h, host_index *index, const std::string &name) {
  // Without an index, it falls back to the linear scan.
  return index ? index->interface_index(h, name) : interface_index(h, name);
}

// The ports whose entries a path can reach, in model order: every port when
// the path lists a directory made per port (or names no port the index can
// find: a name holding "/"), else only those its entries name.
std::vector<std::pair<int, int>> ports_reached(const host &h, host_index *index, bool any,
                                               std::initializer_list<reach> spans, const pci_entry &proc_bus,
                                               const pci_entry &devices, const pci_entry &bound,
                                               std::string_view dev_entry, std::string_view net_entry) {
  std::vector<std::pair<int, int>> out;
  // When no per-port directory is reached, no port is visited.
  if (!any) return out;
  // Without an index, or with names the index cannot look up, narrowing is impossible and every
  // port is returned.
  bool every = !index || index->odd_port_names(h);
  for (reach r : spans) every = every || r == reach::every;
  if (every) {
    for (int ai = 0; ai < static_cast<int>(h.adapters.size()); ai++)
      for (int pi = 0; pi < static_cast<int>(h.adapters[ai].ports.size()); pi++) out.emplace_back(ai, pi);
    return out;
  }
  // span[i] is read by position, so the constructor's initializer list must keep this order.
  const reach *span = spans.begin();  // proc_bus, dev, devices, bound, net
  auto by_address = [&](const pci_entry &e) {
    int ai, pi;
    // An entry the index cannot find adds nothing.
    if (e.valid && index->find_function(h, e.domain, e.bus, e.device, e.function, &ai, &pi)) out.emplace_back(ai, pi);
  };
  auto by_name = [&](std::string_view name) {
    netdev d;
    host &model = const_cast<host &>(h);  // the lookup hands out pointers it does not write through
    // Only network devices backed by a port count; their indices come from pointer differences,
    // which need d.a and d.p to point into h's own vectors.
    if (index->find_netdev(model, name, &d) && d.p && !d.i)
      out.emplace_back(static_cast<int>(d.a - h.adapters.data()), static_cast<int>(d.p - d.a->ports.data()));
  };
  // A bus directory covers every port of every adapter on that bus.
  if (span[0] == reach::one && proc_bus.valid)
    for (int ai : index->adapters_on_bus(h, proc_bus.domain, proc_bus.bus))
      for (int pi = 0; pi < static_cast<int>(h.adapters[ai].ports.size()); pi++) out.emplace_back(ai, pi);
  if (span[1] == reach::one) by_name(dev_entry);
  if (span[2] == reach::one) by_address(devices);
  if (span[3] == reach::one) by_address(bound);
  if (span[4] == reach::one) by_name(net_entry);
  // Several spans can name the same port, e.g. devices and bound with one address; sorting
  // restores model order and unique drops the repeats.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// Lets callers skip normalize_path. "/a//b", "/a/" and "/a/./b" all fail.
bool is_normalized(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  // Example: for "/a", at = 1 reads "a", then at = 3 exceeds the size and the loop ends.
  for (size_t at = 1; at <= path.size();) {
    size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(at, next - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = next + 1;
  }
  return true;
}

vtree::vtree(const host &h, const std::string &focus, proc_mtd_memo *mtd_text, host_index *index) : focus_(focus) {
  // This host kind has no sysfs, so its /sys directories and per-port sysfs entries are skipped.
  const bool esxi = h.kind == host_kind::esxi;
  add_dir("/proc");
  add_dir("/dev");
  if (!esxi) add_dir("/sys/class/net");
  if (!esxi) add_dir("/sys/bus/pci/devices");
  if (h.kind == host_kind::esx) add_text("/proc/vmware/version", "VMware ESX 4.1.0 [Releasebuild-260247]\n");
  if (is_within("/proc/devices", focus_)) add_text("/proc/devices", proc_devices(h));
  if (h.kind == host_kind::linux_host && h.mtd.proc_mtd && is_within("/proc/mtd", focus_)) {
    vnode n;
    n.role = node_role::text;
    n.mode = S_IFREG | 0444;
    // With a memo, unchanged MTD text is shared instead of rebuilt.
    n.text = mtd_text ? mtd_text->text(h) : std::make_shared<const std::string>(proc_mtd(h));
    add("/proc/mtd", std::move(n));
  }
  std::string_view entry;
  // reaches is true both when the focus is above "/dev" and when it is inside it.
  if (h.mtd.dev_nodes && reaches("/dev")) {
    // udev makes the nodes once the module that serves them is loaded.
    size_t count = index ? index->mtd_device_count(h) : mtd_device_count(h);
    auto add_mtd = [&](unsigned n) {
      if (h.mtd.mtdchar_loaded)
        add("/dev/mtd" + std::to_string(n), vnode{node_role::mtd_dev, S_IFCHR | 0600, nullptr, -1, -1, "", mtd_char_major, 2 * n});
      if (h.mtd.mtdblock_loaded)
        add("/dev/mtdblock" + std::to_string(n), vnode{node_role::mtd_dev, S_IFBLK | 0600, nullptr, -1, -1, "", mtd_block_major, n});
    };
    switch (vtree_entries(focus_, "/dev", &entry)) {
      case reach::every:
        for (unsigned n = 0; n < count; n++) add_mtd(n);
        break;
      case reach::one:
        // Both stems are tried; at most one can parse a given entry, and n < count drops devices
        // that do not exist.
        for (long n : {mtd_node_number(entry, "mtd"), mtd_node_number(entry, "mtdblock")})
          if (n >= 0 && static_cast<size_t>(n) < count) add_mtd(static_cast<unsigned>(n));
        break;
      case reach::none: break;
    }
  }

  // Each port adds entries to these directories; a call looks at the few
  // ports its path names, or at all of them when it lists a directory.
  struct per_port {
    reach span = reach::none;
    std::string_view entry;
    pci_entry address;
  } proc_bus, dev, devices, bound, net;
  proc_bus.span = vtree_entries(focus_, "/proc/bus/pci", &proc_bus.entry);
  if (proc_bus.span == reach::one) proc_bus.address = parse_proc_bus_dir(proc_bus.entry);
  if (esxi && h.driver_loaded) dev.span = vtree_entries(focus_, "/dev", &dev.entry);
  if (!esxi) devices.span = vtree_entries(focus_, "/sys/bus/pci/devices", &devices.entry);
  if (devices.span == reach::one) devices.address = parse_pci_address(devices.entry);
  if (!esxi && h.driver_loaded) bound.span = vtree_entries(focus_, "/sys/bus/pci/drivers/zqc", &bound.entry);
  if (bound.span == reach::one) bound.address = parse_pci_address(bound.entry);
  if (!esxi && h.driver_loaded) net.span = vtree_entries(focus_, "/sys/class/net", &net.entry);
  // When false, ports_reached returns nothing and the loop is skipped.
  const bool any_port = proc_bus.span != reach::none || dev.span != reach::none || devices.span != reach::none ||
                        bound.span != reach::none || net.span != reach::none;

  for (auto [ai, pi] : ports_reached(h, index, any_port, {proc_bus.span, dev.span, devices.span, bound.span, net.span},
                                     proc_bus.address, devices.address, bound.address, dev.entry, net.entry)) {
    const adapter &a = h.adapters[ai];
    {
      const port &p = a.ports[pi];
      // The per-port path is still checked against the focus, which may name a single function
      // file under the bus directory.
      if (proc_bus.span == reach::every || (proc_bus.span == reach::one && bus_is(proc_bus.address, a))) {
        char dd_f[16];
        // Gives "/DD.F": two hex digits for the device, one for the function.
        std::snprintf(dd_f, sizeof dd_f, "/%02x.%x", p.device, p.function);
        std::string path = "/proc/bus/pci/" + proc_bus_dir(a) + dd_f;
        if (is_within(path, focus_)) {
          const auto header = config_header(a, p);
          add_text(path, std::string(header.begin(), header.end()), 0644);
        }
      }
      if (esxi) {
        if (dev.span == reach::every || (dev.span == reach::one && name_matches(p.name, dev.entry))) {
          // The minor is the port's index within its adapter.
          vnode node{node_role::vmnic_dev, S_IFCHR | 0600, nullptr, ai, pi, p.name, 254, static_cast<unsigned>(pi)};
          add("/dev/" + p.name, node);
        }
        // On this host kind, ports have only their /dev nodes.
        continue;
      }
      // The PCI function exists whatever the driver; its network interface
      // and the driver's attributes only while the driver is bound.
      if (devices.span == reach::every || (devices.span == reach::one && address_is(devices.address, a, p)))
        add_pci_function("/sys/bus/pci/devices/" + pci_address(a, p), h, ai, pi);
      // With the driver unloaded, a port has only its PCI function directory.
      if (!h.driver_loaded) continue;
      if (bound.span == reach::every || (bound.span == reach::one && address_is(bound.address, a, p)))
        add_dir("/sys/bus/pci/drivers/zqc/" + pci_address(a, p));
      if (net.span == reach::every || (net.span == reach::one && name_matches(p.name, net.entry))) {
        add_pci_function("/sys/class/net/" + p.name + "/device", h, ai, pi);
        std::string ifindex = "/sys/class/net/" + p.name + "/ifindex";
        // Checked first so the ifindex lookup runs only when the file will be kept.
        if (is_within(ifindex, focus_)) add_text(ifindex, std::to_string(ifindex_of(h, index, p.name)) + "\n");
      }
    }
  }
  // The driver directory exists whenever the driver is loaded, even with no port bound.
  if (!esxi && h.driver_loaded) add_dir("/sys/bus/pci/drivers/zqc");
  if (esxi && h.driver_loaded) {
    vnode ctl{node_role::control_dev, S_IFCHR | 0600, nullptr, -1, -1, "", h.control_major, 1};
    add(ZQX_CONTROL_DEVICE, ctl);
  }

  // Computed again for the host's own interfaces, whose entries do not depend on driver_loaded;
  // the ports loop no longer needs dev.entry or net.entry.
  reach dev_all = vtree_entries(focus_, "/dev", &dev.entry);
  reach net_all = vtree_entries(focus_, "/sys/class/net", &net.entry);
  std::string_view vlan_entry;
  reach vlan = vtree_entries(focus_, "/proc/net/vlan", &vlan_entry);
  bool any_vlan = false;
  for (const auto &i : h.interfaces) {
    if (esxi) {
      if (dev_all == reach::every || (dev_all == reach::one && name_matches(i.name, dev.entry)))
        add("/dev/" + i.name, vnode{node_role::vmnic_dev, S_IFCHR | 0600, nullptr, -1, -1, i.name, 254, 100});
      continue;
    }
    if (net_all == reach::every || (net_all == reach::one && name_matches(i.name, net.entry)))
      add_text("/sys/class/net/" + i.name + "/ifindex", std::to_string(ifindex_of(h, index, i.name)) + "\n");
    if (i.kind == iface_kind::vlan) {
      any_vlan = true;
      if (vlan == reach::every || (vlan == reach::one && name_matches(i.name, vlan_entry)))
        add_text("/proc/net/vlan/" + i.name, proc_vlan_entry(h, i), 0600);
    }
  }
  // The config file is shown only when at least one VLAN interface exists.
  if (any_vlan && is_within("/proc/net/vlan/config", focus_)) add_text("/proc/net/vlan/config", proc_vlan_config(h), 0600);

  for (const auto &n : h.nodes) {
    std::string path = is_normalized(n.path) ? n.path : normalize_path(n.path);
    // Model nodes are added last, so one at a generated path replaces the generated node.
    if (!is_virtual_path(path)) continue;  // state-directory nodes live beside real files
    add(path, vnode{node_role::model_node, n.mode, nullptr, -1, -1, "", n.major, n.minor});
  }
}

bool vtree::reaches(std::string_view head, std::string_view tail) const {
  std::string path = std::string(head) + std::string(tail);
  // Example: focus "/" reaches "/dev", and so does focus "/dev/mtd0".
  return is_within(path, focus_) || is_within(focus_, path);
}

void vtree::add_pci_function(const std::string &dir, const host &h, int ai, int pi) {
  const adapter &a = h.adapters[ai];
  const port &p = a.ports[pi];
  add_text(dir + "/vendor", hex_line(a.vendor_id));
  add_text(dir + "/device", hex_line(a.device_id));
  add_text(dir + "/subsystem_vendor", hex_line(a.subsys_vendor_id));
  add_text(dir + "/subsystem_device", hex_line(a.subsys_device_id));
  add(dir + "/config", vnode{node_role::config, S_IFREG | 0644, nullptr, ai, pi, "", 0, 0});
  // The vpd file appears only when the adapter's vpd options ask for a sysfs file.
  if (a.vpd_opts.sysfs_file)
    add(dir + "/vpd", vnode{node_role::vpd_file, S_IFREG | 0600, nullptr, ai, pi, "", 0, 0});
  // Attributes below this line exist only while the driver is loaded.
  if (!h.driver_loaded) return;
  if (p.phy_type >= 0) add_text(dir + "/phy_type", std::to_string(p.phy_type) + "\n");
  // Write-only, mode 0200.
  add(dir + "/phy_flash_cfg", vnode{node_role::phy_flash_cfg, S_IFREG | 0200, nullptr, ai, pi, "", 0, 0});
}

// Nodes beside the focus are left out; a node below it makes its
// directories down from the focus, as the whole tree would.
void vtree::add(const std::string &path, vnode node) {
  if (!is_within(path, focus_)) return;
  // Parents are made first; a later add at the same path replaces the earlier node.
  add_dir(parent_of(path));
  nodes_[path] = std::move(node);
}

void vtree::add_dir(const std::string &path) {
  // Climbs until "/", which is never stored, or until a parent lies above the focus, or until a
  // directory already exists, whose own parents were made before it.
  for (std::string p = path; p != "/" && is_within(p, focus_); p = parent_of(p)) {
    if (nodes_.count(p)) break;
    nodes_[p] = vnode{};
  }
}

void vtree::add_text(const std::string &path, std::string text, mode_t perm) {
  if (!is_within(path, focus_)) return;
  vnode n;
  n.role = node_role::text;
  n.mode = S_IFREG | perm;
  n.text = std::make_shared<const std::string>(std::move(text));
  add(path, std::move(n));
}

const vnode *vtree::find(const std::string &path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

bool vtree::list(const std::string &path, std::vector<std::string> *names) const {
  const vnode *n = find(path);
  if (!n || n->role != node_role::dir) return false;
  // "." and ".." come first, then direct children only.
  names->assign({".", ".."});
  std::string prefix = path + "/";
  // The map is sorted, so every path with this prefix is contiguous from lower_bound; deeper paths
  // are skipped by the next-slash test.
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    if (it->first.find('/', prefix.size()) == std::string::npos) names->push_back(it->first.substr(prefix.size()));
  return true;
}

}  // namespace sim
