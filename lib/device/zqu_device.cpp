/*
 * Checks that the zqc driver is present for this host kind, then turns network interfaces into
 * port records. Interface names come from /sys/class/net, or on ESXi from the vmnicN files in
 * /dev, and each is kept only when its driver reports zqc and it is no VLAN. A kept port takes its
 * PCI IDs from sysfs, or on ESXi from the control device with procfs as fallback, then its serial.
 * The array is sorted by packed PCI address and grouped into adapters; zqu_device_init must run
 * first, as it sets the run_on_esxi flag that scanning and filling read.
 */
#include "device/zqu_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/owned.h"
#include "base/utils.h"
#include "device/sysfs_line.h"
#include "device/zqu_device_shared.h"
#include "device/zqx_ioctl.h"
#include "sys/os.h"

namespace {

// Exit status 0 only when vmkload_mod lists a zqc line ending in Yes or a digit, apart from
// trailing blanks.
constexpr const char *ESX_MODULE_CHECK =
    R"(vmkload_mod -l | grep -q '^zqc\b.*\(\bYes\|[0-9]\)[[:blank:]]*$')";

bool path_exists(const char *path) {
  struct stat st;
  return sys::host().stat(path, &st) == 0;
}

// A /proc/vmware host needs root and the module check, a VMkernel host the control device, any
// other host the zqc sysfs driver directory; every failure but the root check ends in the
// not-loaded message.
bool driver_loaded(run_context *run) {
  sys::os &os = sys::host();
  if (path_exists("/proc/vmware")) {
    if (os.geteuid() != 0) {
      std::fputs(zq_text("You must run this utility as root.\n"), stderr);
      return false;
    }
    if (os.run_shell(ESX_MODULE_CHECK) == 0) return true;
  } else {
    struct utsname uts;
    if (os.uname(&uts) == 0 && std::strcmp(uts.sysname, "VMkernel") == 0) {
      // Only here is the host marked ESXi; a /proc/vmware host keeps the Linux paths.
      run->run_on_esxi = 1;
      if (path_exists(ZQX_CONTROL_DEVICE)) return true;
    } else if (path_exists("/sys/bus/pci/drivers/zqc")) {
      return true;
    }
  }
  std::fprintf(stderr,
               zq_text("The %s network adapter driver (zqc) is not loaded.\n"
                       "You must install and load the driver before running this utility.\n"),
               "Veltra");
  return false;
}

int parse_pci_addr(const char *addr, uint32_t *parsed_addr) {
  std::optional<pci_addr_nums> n = get_pci_addr_nums(addr);
  if (!n) return -1;
  *parsed_addr = (n->domain << 16) | (n->bus << 8) | (n->device << 3) | n->function;
  return 0;
}

int zqu_dev_pci_cmp(const void *a, const void *b) {
  // An address that does not parse packs to 0xFFFFFFFF and sorts last; comparing rather than
  // subtracting avoids a uint32 difference an int cannot hold.
  uint32_t pa = zqu_parse_pci_addr(static_cast<const zqu_device *>(a));
  uint32_t pb = zqu_parse_pci_addr(static_cast<const zqu_device *>(b));
  return pa > pb ? 1 : pa < pb ? -1 : 0;
}

// On ESXi the ports are the vmnicN device files; the rest of /dev is not.
bool netif_dir_filter(const run_context *run, const std::string &name) {
  if (name == "." || name == "..") return false;
  if (!run->run_on_esxi) return true;
  // "vmnic3" passes; "vmnic3a" fails on the trailing character and "vmnic-1" on the sign check.
  if (name.compare(0, 5, "vmnic") != 0) return false;
  const char *digits = name.c_str() + 5;
  char *end;
  errno = 0;
  long n = std::strtol(digits, &end, 10);
  return *end == '\0' && errno == 0 && n >= 0;
}

int get_phy_type_sysfs(const char *pci_addr) {
  char path[SYSFS_PATH_SIZE];
  char line[100];
  if (read_first_line(pci_attr_path(path, pci_addr, "phy_type"), line) != 1) return -1;
  // Base 0 accepts both "16" and "0x10"; an unreadable file gives -1.
  return static_cast<int>(std::strtol(line, nullptr, 0));
}

// False when the control device or the request fails, which lets device_fill fall back to procfs.
bool get_pci_ids_sioczqx(zqu_device *dev) {
  sys::os &os = sys::host();
  int fd = os.open(ZQX_CONTROL_DEVICE, O_RDWR, 0);
  if (fd < 0) return false;
  zqx_ioctl req;
  std::memset(&req, 0, sizeof req);
  std::strncpy(req.if_name, dev->netif_name, sizeof req.if_name);
  req.cmd = ZQX_DEVICE_IDS;
  int rc = os.ioctl(fd, SIOCZQX, &req);
  os.close(fd);
  if (rc < 0) return false;
  const zqx_device_ids &ids = req.u.device_ids;
  dev->pci_device_id = (static_cast<uint32_t>(ids.vendor_id) << 16) + ids.device_id;
  dev->pci_subsystem_id = (static_cast<uint32_t>(ids.subsys_vendor_id) << 16) + ids.subsys_device_id;
  dev->phy_type = static_cast<int>(ids.phy_type);
  return true;
}

int get_pci_conf_procfs(const char *path, uint8_t *header, size_t len) {
  sys::os &os = sys::host();
  int fd = os.open(path, O_RDONLY, 0);
  if (fd < 0) return -1;
  ssize_t got = os.read(fd, header, len);
  os.close(fd);
  return got == static_cast<ssize_t>(len) ? 0 : -1;
}

int get_pci_ids_procfs(zqu_device *dev) {
  std::optional<pci_addr_nums> n = get_pci_addr_nums(dev->pci_addr);
  if (!n) return -1;
  char path[64];
  // Procfs leaves the domain out when it is 0: 0000:04:00.1 reads /proc/bus/pci/04/00.1, domain 1
  // reads /proc/bus/pci/0001:04/00.1.
  if (n->domain)
    std::snprintf(path, sizeof path, "/proc/bus/pci/%.4x:%.2x/%.2x.%.1x", n->domain, n->bus, n->device, n->function);
  else
    std::snprintf(path, sizeof path, "/proc/bus/pci/%.2x/%.2x.%.1x", n->bus, n->device, n->function);
  // The configuration header holds vendor and device at 0 and 2, subsystem vendor and subsystem at
  // 0x2C and 0x2E; 48 bytes reach past them. This path gives no PHY type, hence -1.
  uint8_t header[48];
  if (get_pci_conf_procfs(path, header, sizeof header) != 0) return -1;
  dev->pci_device_id = (static_cast<uint32_t>(get_le16(header + 0x00)) << 16) + get_le16(header + 0x02);
  dev->pci_subsystem_id = (static_cast<uint32_t>(get_le16(header + 0x2C)) << 16) + get_le16(header + 0x2E);
  dev->phy_type = -1;
  return 0;
}

// The driver's bus information as it came, up to its NUL or the field's
// end, with bytes a terminal would act on shown as \xNN.
std::string quoted_bus_info(const ethtool_drvinfo &info) {
  std::string text;
  for (size_t i = 0; i < sizeof info.bus_info && info.bus_info[i]; ++i) {
    auto c = static_cast<unsigned char>(info.bus_info[i]);
    // The backslash is escaped too, so a literal "\x1b" in the text cannot be mistaken for the
    // escape of byte 0x1b.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

// A port whose PCI address cannot be taken from the driver's answer stops
// the enumeration; the operator needs to know which port, and what it said.
void report_bus_info(const char *netif_name, const ethtool_drvinfo &info) {
  std::fprintf(stderr, zq_text("%1$s: Could not parse the bus information \"%2$s\" that the driver gives\n"),
               netif_name, quoted_bus_info(info).c_str());
}

// 1 when the record was filled, 0 for an interface to pass over (not zqc, a VLAN, or one of the
// listed drvinfo errors), -1 with errno to stop the whole enumeration.
int device_fill(run_context *run, zqu_device *dev, const char *netif_name) {
  ethtool_drvinfo info;
  if (netif_get_drvinfo(run, &info, netif_name) < 0)
    return (errno == ENODEV || errno == EINVAL || errno == EOPNOTSUPP) ? 0 : -1;
  if (std::strncmp(info.driver, "zqc", sizeof info.driver) != 0) return 0;

  char vlan_path[287];
  std::snprintf(vlan_path, sizeof vlan_path, "%s/%s", "/proc/net/vlan", netif_name);
  if (path_exists(vlan_path)) return 0;

  // The address becomes sysfs paths and the names of files in the state
  // directory: only the exact form a PCI function has is taken.
  if (!pci_addr_from_driver({info.bus_info, strnlen(info.bus_info, sizeof info.bus_info)})) {
    report_bus_info(netif_name, info);
    errno = EINVAL;
    return -1;
  }
  dev->run = run;
  std::snprintf(dev->netif_name, sizeof dev->netif_name, "%s", netif_name);
  if (!netif_mac_addr(run, netif_name, dev->mac_addr)) return -1;
  std::snprintf(dev->pci_addr, sizeof dev->pci_addr, "%s", info.bus_info);

  if (!run->run_on_esxi) {
    dev->pci_device_id = get_pci_id(dev->pci_addr, "vendor", "device");
    dev->pci_subsystem_id = get_pci_id(dev->pci_addr, "subsystem_vendor", "subsystem_device");
    dev->phy_type = get_phy_type_sysfs(dev->pci_addr);
  } else if (!get_pci_ids_sioczqx(dev) && get_pci_ids_procfs(dev) != 0) {
    return -1;
  }

  uint32_t packed = 0;
  // The result is unused because the address was checked above; port_index keeps the low byte,
  // (device << 3) | function, so 04:02.1 gives 0x11.
  parse_pci_addr(dev->pci_addr, &packed);
  dev->port_index = packed & 0xFF;
  dev->master_port = nullptr;
  dev->ports.next = nullptr;

  // get_zq_serial reads VPD only while serial_number is empty, as the zeroed record leaves it; a
  // port left without one is grouped by its bus.
  if (run->run_on_esxi)
    get_zq_serial_esxi(dev);
  else
    get_zq_serial(dev);
  return 1;
}

int scan_netif_names(const run_context *run, std::vector<std::string> *names) {
  std::vector<std::string> all;
  int rc = sys::host().list_dir(run->run_on_esxi ? "/dev/" : "/sys/class/net", &all);
  if (rc < 0) return rc;
  names->clear();
  for (auto &name : all)
    if (netif_dir_filter(run, name)) names->push_back(std::move(name));
  // strcoll orders by the current locale; the kept ports are sorted again by PCI address later.
  std::sort(names->begin(), names->end(),
            [](const std::string &a, const std::string &b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
  return static_cast<int>(names->size());
}

}  // namespace

int zqu_device_init(run_context *run) {
  // Cleared here because only the VMkernel branch of driver_loaded sets it.
  run->run_on_esxi = 0;
  return driver_loaded(run) ? 0 : -1;
}

std::optional<pci_addr_nums> get_pci_addr_nums(const char *addr) {
  assert(addr);
  pci_addr_nums n;
  if (std::sscanf(addr, "%x:%x:%x.%x", &n.domain, &n.bus, &n.device, &n.function) != 4) return std::nullopt;
  return n;
}

uint32_t zqu_parse_pci_addr(const zqu_device *dev) {
  uint32_t packed;
  if (!dev || parse_pci_addr(dev->pci_addr, &packed) != 0) return 0xFFFFFFFF;
  return packed;
}

int zqu_device_enum(run_context *run, zqu_device **pdevs) {
  std::vector<std::string> names;
  int count = scan_netif_names(run, &names);
  if (count < 0) return count;
  // One spare record keeps the array a real allocation on a host without ports.
  heap_ptr<zqu_device> owner(static_cast<zqu_device *>(std::calloc(static_cast<size_t>(count) + 1, sizeof(zqu_device))));
  if (!owner) return -1;
  zqu_device *devs = owner.get();
  int taken = 0;
  for (const auto &name : names) {
    // device_fill writes into the next free slot, so kept ports stay packed at the front of the
    // array.
    int rc = device_fill(run, &devs[taken], name.c_str());
    if (rc < 0) {
      *pdevs = nullptr;
      return -1;
    }
    if (rc == 1)
      ++taken;
    else
      std::memset(&devs[taken], 0, sizeof devs[taken]);
  }
  // Only the kept ports are sorted, and zqu_group_devices needs them in PCI address order to make
  // the lowest-addressed port master.
  std::qsort(devs, static_cast<size_t>(taken), sizeof *devs, zqu_dev_pci_cmp);
  zqu_group_devices(devs, taken);
  *pdevs = owner.release();
  return taken;
}
