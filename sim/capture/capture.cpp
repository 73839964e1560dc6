// Capture of the host as a whole: its kind and driver state, MTD support,
// the tools' device nodes, the network interfaces, and each adapter's
// identity, ports and VPD. Flash goes through capture_partitions.cpp.
#include "capture/capture.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/utils.h"
#include "capture/capture_partitions.h"
#include "device/sysfs_line.h"
#include "device/zqu_device.h"
#include "device/zqx_ioctl.h"
#include "nv/mtd.h"
#include "nv/nv.h"
#include "sys/os.h"

namespace sim {

namespace {

constexpr const char *vmware_proc = "/proc/vmware";

bool exists(const char *path, struct ::stat *st = nullptr) {
  struct ::stat ignored;
  return sys::host().stat(path, st ? st : &ignored) == 0;
}

bool has_line(const std::string &text, const std::string &line) {
  size_t at = 0;
  while ((at = text.find(line, at)) != std::string::npos) {
    bool starts = at == 0 || text[at - 1] == '\n';
    bool ends = at + line.size() == text.size() || text[at + line.size()] == '\n';
    if (starts && ends) return true;
    at += line.size();
  }
  return false;
}

// Host kind as the tools tell it: the service console has "/proc/vmware",
// ESXi's kernel calls itself VMkernel.
bool capture_kind(host *h, std::string *err) {
  struct utsname uts;
  if (sys::host().uname(&uts) < 0) {
    *err = std::string("cannot tell the host's kernel: ") + std::strerror(errno);
    return false;
  }
  h->kernel_release = uts.release;
  if (exists(vmware_proc)) h->kind = host_kind::esx;
  else if (std::strcmp(uts.sysname, "VMkernel") == 0) h->kind = host_kind::esxi;
  else h->kind = host_kind::linux_host;
  return true;
}

// MTD support, read before the first partition is opened: opening one may
// load a module, as any tool run would. Whether a module that is not loaded
// could be loaded cannot be seen without loading it; a kernel with MTD is
// taken to have both as modules, as distribution kernels do.
void capture_mtd(host *h) {
  if (h->kind != host_kind::linux_host) return;
  mtd_support &m = h->mtd;
  m.proc_mtd = exists(MTD_PROC_FILE);
  std::string devices = read_host_text("/proc/devices");
  std::string blocks;
  size_t split = devices.find("Block devices:");
  if (split != std::string::npos) blocks = devices.substr(split), devices.resize(split);
  m.mtdchar_loaded = has_line(devices, " 90 mtd");
  m.mtdblock_loaded = has_line(blocks, " 31 mtdblock");
  m.mtdchar_available = m.mtdchar_loaded || m.proc_mtd;
  m.mtdblock_available = m.mtdblock_loaded || m.proc_mtd;
  // udev makes the nodes of a loaded module; without one loaded, assume it would.
  m.dev_nodes = m.proc_mtd;
  if (m.mtdchar_loaded && read_host_text(MTD_PROC_FILE).find("\nmtd0:") != std::string::npos)
    m.dev_nodes = exists("/dev/mtd0");
}

// What the tools themselves left on the host: the control device node on
// an ESX service console and the MTD nodes they make in their state
// directory.
void capture_nodes(host *h) {
  auto take = [&](const std::string &path) {
    struct ::stat st;
    if (!exists(path.c_str(), &st) || !(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return;
    h->nodes.push_back({path, st.st_mode, major(st.st_rdev), minor(st.st_rdev)});
  };
  if (h->kind == host_kind::esx) take(ZQX_CONTROL_DEVICE);
  if (h->kind == host_kind::esxi) return;
  std::vector<std::string> names;
  if (sys::host().list_dir(MTD_OWN_NODE_DIR, &names) < 0) return;
  std::sort(names.begin(), names.end());
  for (const auto &n : names)
    if (n != "." && n != "..") take(std::string(MTD_OWN_NODE_DIR) + "/" + n);
}

// The service console's module listing and control device number, read
// with the commands the tools run.
void capture_vmware(host *h) {
  sys::os &os = sys::host();
  if (h->kind == host_kind::esx) {
    std::string out;
    if (os.run_shell_output("vmkload_mod -l", &out) == 0) h->module_listing = out;
    int major_num;
    if (os.run_shell_output("grep zqc_control /proc/devices", &out) == 0 && std::sscanf(out.c_str(), "%d", &major_num) == 1)
      h->control_major = static_cast<unsigned>(major_num);
  } else if (h->kind == host_kind::esxi) {
    struct ::stat st;
    if (exists(ZQX_CONTROL_DEVICE, &st)) h->control_major = major(st.st_rdev);
  }
}

int interface_flags(const run_context *run, const char *name, unsigned *flags) {
  int fd = open_netdev_fd(run, name);
  if (fd < 0) return -1;
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ);
  int rc = sys::host().ioctl(fd, SIOCGIFFLAGS, &ifr);
  sys::host().close(fd);
  if (rc == 0) *flags = static_cast<unsigned short>(ifr.ifr_flags);
  return rc;
}

std::array<uint8_t, 6> interface_mac(const run_context *run, const char *name) {
  char text[MAC_ADDR_TEXT_SIZE];
  std::array<uint8_t, 6> mac{};
  if (netif_mac_addr(run, name, text)) mac_from_text(text, &mac);
  return mac;
}

// The interface names the tools look at: "/sys/class/net", or ESXi's
// "/dev/vmnicN" device files.
std::vector<std::string> interface_names(const host &h) {
  std::vector<std::string> all, names;
  bool esxi = h.kind == host_kind::esxi;
  if (sys::host().list_dir(esxi ? "/dev" : "/sys/class/net", &all) < 0) return names;
  for (const auto &n : all) {
    if (n == "." || n == "..") continue;
    if (esxi) {
      if (n.compare(0, 5, "vmnic") != 0 || n.size() == 5) continue;
      if (n.find_first_not_of("0123456789", 5) != std::string::npos) continue;
    }
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The kernel numbers interfaces in the order they came; that is the order a
// captured host lists them in. Without the number, name order.
long interface_index(const std::string &name) {
  char path[SYSFS_PATH_SIZE], line[32];
  if (read_first_line(netif_attr_path(path, name.c_str(), "ifindex"), line) != 1) return LONG_MAX;
  return std::strtol(line, nullptr, 10);
}

void capture_interfaces(const run_context *run, const std::vector<std::string> &port_names, host *h) {
  std::vector<std::pair<long, interface>> found;
  for (const auto &name : interface_names(*h)) {
    if (std::find(port_names.begin(), port_names.end(), name) != port_names.end()) continue;
    interface x;
    x.name = name;
    std::string vlan = read_host_text("/proc/net/vlan/" + name);
    size_t device = vlan.find("Device: ");
    ethtool_drvinfo info;
    if (device != std::string::npos) {
      x.kind = iface_kind::vlan;
      x.vlan_of = vlan.substr(device + 8, vlan.find_first_of(" \t\n", device + 8) - (device + 8));
    } else if (netif_get_drvinfo(run, &info, name.c_str()) < 0) {
      x.kind = iface_kind::no_ethtool;
    } else {
      x.kind = iface_kind::other_driver;
      x.driver.assign(info.driver, strnlen(info.driver, sizeof info.driver));
    }
    x.mac = interface_mac(run, name.c_str());
    interface_flags(run, name.c_str(), &x.flags);
    found.emplace_back(interface_index(name), std::move(x));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &f : found) h->interfaces.push_back(std::move(f.second));
}

port capture_port(const zqu_device *dev) {
  port p;
  p.name = dev->netif_name;
  mac_from_text(dev->mac_addr, &p.mac);
  if (std::optional<pci_addr_nums> n = get_pci_addr_nums(dev->pci_addr)) {
    p.device = n->device;
    p.function = n->function;
  }
  p.phy_type = dev->phy_type;
  interface_flags(dev->run, dev->netif_name, &p.flags);
  ethtool_drvinfo info;
  if (netif_get_drvinfo(dev->run, &info, dev->netif_name) == 0)
    p.driver_version.assign(info.version, strnlen(info.version, sizeof info.version));
  return p;
}

// How the function's configuration space exposes VPD: the capability list
// bit, the VPD capability, and how many reads of its address register show
// "busy" after a read is started, as the tools start one.
void probe_config_space(const zqu_device *dev, vpd_options *o) {
  sys::os &os = sys::host();
  char path[SYSFS_PATH_SIZE];
  int fd = os.open(netif_attr_path(path, dev->netif_name, "device/config"), O_RDWR | O_SYNC, 0);
  if (fd < 0) return;
  if (os.flock(fd, LOCK_EX) < 0) {
    os.close(fd);
    return;
  }
  auto at = [&](off_t offset, void *buf, size_t len) {
    return os.lseek(fd, offset, SEEK_SET) == offset && os.read(fd, buf, len) == static_cast<ssize_t>(len);
  };
  uint8_t status[2], pos = 0;
  if (at(0x06, status, 2) && at(0x34, &pos, 1)) {
    o->cap_list = get_le16(status) & 0x10;
    o->config_cap = false;
    for (int ttl = 48; pos && ttl > 0; ttl--) {
      uint8_t cap[2];
      if (!at(pos, cap, 2)) break;
      if (cap[0] == 3) {
        o->config_cap = true;
        break;
      }
      pos = cap[1];
    }
  }
  if (o->config_cap && pos) {
    uint8_t reg[2] = {0, 0};
    if (os.lseek(fd, pos + 2, SEEK_SET) == pos + 2 && os.write(fd, reg, 2) == 2) {
      for (unsigned polls = 0; polls < 126; polls++) {
        os.sleep_us(1000);
        if (!at(pos + 2, reg, 2)) break;
        if (get_le16(reg) & 0x8000) {
          o->ready_polls = polls;
          break;
        }
      }
    }
  }
  os.flock(fd, LOCK_UN);
  os.close(fd);
}

void capture_vpd(zqu_device *dev, adapter *a) {
  char path[SYSFS_PATH_SIZE];
  a->vpd_opts.sysfs_file = exists(netif_attr_path(path, dev->netif_name, "device/vpd"));
  if (a->vpd_opts.sysfs_file) {
    int fd = sys::host().open(path, O_RDONLY, 0);
    a->vpd_opts.sysfs_readable = fd >= 0;
    if (fd >= 0) sys::host().close(fd);
  }
  probe_config_space(dev, &a->vpd_opts);
  zqu_vpd vpd = zqu_device_get_vpd(dev);
  if (vpd.err == 0 && vpd.data) a->vpd.assign(vpd.bytes().begin(), vpd.bytes().end());
}

// One adapter: the ports the tools grouped together on one PCI bus.
bool same_adapter(const zqu_device *a, const zqu_device *b) {
  // An address that does not parse reads as zeros rather than as whatever
  // the stack held.
  pci_addr_nums na = get_pci_addr_nums(a->pci_addr).value_or(pci_addr_nums{});
  pci_addr_nums nb = get_pci_addr_nums(b->pci_addr).value_or(pci_addr_nums{});
  return na.domain == nb.domain && na.bus == nb.bus && a->pci_device_id == b->pci_device_id &&
         a->pci_subsystem_id == b->pci_subsystem_id && std::strcmp(a->serial_number, b->serial_number) == 0;
}

adapter capture_adapter(const host &h, const std::vector<zqu_device *> &ports, bool flash) {
  adapter a;
  zqu_device *first = ports.front();
  if (std::optional<pci_addr_nums> n = get_pci_addr_nums(first->pci_addr)) {
    a.domain = n->domain;
    a.bus = n->bus;
  }
  a.vendor_id = static_cast<uint16_t>(first->pci_device_id >> 16);
  a.device_id = static_cast<uint16_t>(first->pci_device_id);
  a.subsys_vendor_id = static_cast<uint16_t>(first->pci_subsystem_id >> 16);
  a.subsys_device_id = static_cast<uint16_t>(first->pci_subsystem_id);
  for (const zqu_device *d : ports) a.ports.push_back(capture_port(d));
  if (h.kind != host_kind::esxi) capture_vpd(first, &a);
  std::vector<const zqu_device *> reach(ports.begin(), ports.end());
  capture_partitions(reach, h.kind == host_kind::linux_host && h.mtd.proc_mtd, flash, &a);
  if (a.vpd.empty()) a.vpd = static_cfg_vpd(a, 0);
  return a;
}

struct device_array {
  zqu_device *devs = nullptr;
  ~device_array() { std::free(devs); }
};

}  // namespace

bool capture_host(const capture_options &o, host *out, std::string *err) {
  sys::os &os = sys::host();
  host h;
  h.clock.start = os.now();
  h.euid = os.geteuid();
  if (h.euid != 0) {
    *err = "capture needs root, as the tools do";
    return false;
  }
  if (!capture_kind(&h, err)) return false;
  capture_vmware(&h);
  capture_mtd(&h);
  capture_nodes(&h);

  // Capture keeps no host facts: each read shows the host as it is then.
  run_context run(run_facts::read_afresh);
  if (zqu_device_init(&run) < 0) {
    *err = "the zqc driver is not loaded: the adapters cannot be read without it; nothing captured";
    return false;
  }
  device_array enumerated;
  int count = zqu_device_enum(&run, &enumerated.devs);
  if (count < 0) {
    *err = std::string("cannot list the adapter ports: ") + std::strerror(errno);
    return false;
  }
  if (nv_init(&run) < 0) {
    *err = "cannot reach the adapters' flash";
    return false;
  }

  std::vector<std::string> port_names;
  for (int i = 0; i < count; i++) port_names.push_back(enumerated.devs[i].netif_name);
  capture_interfaces(&run, port_names, &h);

  std::vector<bool> taken(static_cast<size_t>(count), false);
  for (int i = 0; i < count; i++) {
    if (taken[static_cast<size_t>(i)]) continue;
    std::vector<zqu_device *> ports;
    for (int j = i; j < count; j++)
      if (!taken[static_cast<size_t>(j)] && same_adapter(&enumerated.devs[i], &enumerated.devs[j])) {
        taken[static_cast<size_t>(j)] = true;
        ports.push_back(&enumerated.devs[j]);
      }
    h.adapters.push_back(capture_adapter(h, ports, o.flash));
  }
  h.driver_mcdi = run.nv_use_mcdi_request;
  *out = std::move(h);
  return true;
}

}  // namespace sim
