// Any text where the tools read the host's own small files and names: the
// "/proc/mtd" lines, the "/proc/devices" line of the control device, a PCI
// function's sysfs ids and `phy_type`, a MAC address as the user types it,
// a PCI address, the names an ESXi host lists in "/dev/", and the kernel
// release. Properties:
//   - a MAC address is accepted exactly when it normalises to the canonical
//     "XX-XX-XX-XX-XX-XX", which normalises to itself; a refusal sets EINVAL;
//   - a PCI address that parses prints and parses back to the same numbers;
//   - a partition found in "/proc/mtd" is named on one of its lines;
//   - the ESX control device node is made on the major number the
//     "/proc/devices" line gives, or the start-up fails with errno set;
//   - only "vmnicN" device files become ESXi ports (N a whole non-negative
//     decimal number as strtol reads it), and the port's own file does;
//   - every routine ends with its strings terminated inside their fields.
//
// Input: NUL-separated fields in the order of `field` below; missing fields
// are empty.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/utils.h"
#include "device/zqu_device.h"
#include "fuzz_host.h"
#include "nv/mtd.h"

namespace {


enum field {
  PROC_MTD, PROC_DEVICES, VENDOR, DEVICE, SUBSYS_VENDOR, SUBSYS_DEVICE, PHY_TYPE, MAC_TEXT, PCI_ADDRESS,
  DEV_NAMES, KERNEL_RELEASE, FIELDS
};

bool terminated(const char *text, size_t size) { return strnlen(text, size) < size; }

void check_ports(const zqu_device *devs, int count) {
  for (int i = 0; i < count; i++) {
    FUZZ_REQUIRE(terminated(devs[i].netif_name, sizeof devs[i].netif_name));
    FUZZ_REQUIRE(terminated(devs[i].mac_addr, sizeof devs[i].mac_addr));
    FUZZ_REQUIRE(terminated(devs[i].serial_number, sizeof devs[i].serial_number));
    FUZZ_REQUIRE(terminated(devs[i].pci_addr, sizeof devs[i].pci_addr));
  }
}

void check_mac(const std::string &text) {
  char out[MAC_ADDR_TEXT_SIZE];
  errno = 0;
  if (!normalise_mac_addr(text.c_str(), out)) {
    FUZZ_REQUIRE(errno == EINVAL);
    return;
  }
  FUZZ_REQUIRE(std::strlen(out) == MAC_ADDR_TEXT_SIZE - 1);
  for (size_t i = 0; i < MAC_ADDR_TEXT_SIZE - 1; i++)
    FUZZ_REQUIRE(i % 3 == 2 ? out[i] == '-' : std::isxdigit(static_cast<unsigned char>(out[i])) && !std::islower(out[i]));
  char again[MAC_ADDR_TEXT_SIZE];
  FUZZ_REQUIRE(normalise_mac_addr(out, again) && std::strcmp(out, again) == 0);
}

void check_pci_address(const std::string &text) {
  std::optional<pci_addr_nums> n = get_pci_addr_nums(text.c_str());
  if (!n) return;
  char printed[64];
  std::snprintf(printed, sizeof printed, "%x:%x:%x.%x", n->domain, n->bus, n->device, n->function);
  std::optional<pci_addr_nums> again = get_pci_addr_nums(printed);
  FUZZ_REQUIRE(again && again->domain == n->domain && again->bus == n->bus && again->device == n->device &&
               again->function == n->function);
}

// The first quoted name of the text, so that a lookup can succeed.
std::string first_quoted(const std::string &text) {
  size_t open = text.find('"');
  if (open == std::string::npos) return "";
  size_t close = text.find('"', open + 1);
  return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

// "/proc/mtd" straight through the lookup, then through a port's partition
// open on a Linux host whose sysfs ids, phy_type and kernel release are the
// input's.
void linux_host(const std::vector<std::string> &f) {
  sim::host h;
  h.kernel_release = f[KERNEL_RELEASE];
  h.mtd.proc_mtd = true;
  h.mtd.mtdblock_available = true;
  h.mtd.dev_nodes = true;
  sim::adapter a = sim::make_adapter(4, 0x0B03, 0x802C);
  sim::port p;
  p.name = "eth0";
  p.mac = {0x02, 0x5A, 0x51, 0x00, 0x00, 0x40};
  a.ports = {p};
  a.vpd = {0x78};
  h.adapters = {a};
  fuzz::run run(std::move(h));
  const std::string dir = "/sys/bus/pci/devices/0000:04:00.0/";
  run.os().replace_file("/proc/mtd", f[PROC_MTD]);
  run.os().replace_file(dir + "vendor", f[VENDOR]);
  run.os().replace_file(dir + "device", f[DEVICE]);
  run.os().replace_file(dir + "subsystem_vendor", f[SUBSYS_VENDOR]);
  run.os().replace_file(dir + "subsystem_device", f[SUBSYS_DEVICE]);
  run.os().replace_file(dir + "phy_type", f[PHY_TYPE]);

  std::string name = first_quoted(f[PROC_MTD]);
  if (name.size() < MTD_PART_NAME_SIZE) {
    unsigned dev_num = 0;
    nv_context nv{};
    if (mtd_find(name.c_str(), &dev_num, &nv) == 0) FUZZ_REQUIRE(f[PROC_MTD].find('"' + name + '"') != std::string::npos);
  }

  FUZZ_REQUIRE(zqu_device_init(run.context()) == 0 && nv_init(run.context()) == 0);
  zqu_device *devs = nullptr;
  int count = zqu_device_enum(run.context(), &devs);
  FUZZ_REQUIRE(count == 1);
  check_ports(devs, count);
  errno = 0;
  nv_context *nv = nv_open(&devs[0], NV_PART_DYNAMIC_CFG, 0);
  FUZZ_REQUIRE(nv != nullptr || errno != 0);
  nv_close(nv);
  std::free(devs);
}

// The ESX service console finds the control device's major number in
// "/proc/devices" and makes the node.
void esx_host(const std::vector<std::string> &f) {
  fuzz::run run(fuzz::template_host("esx"));
  std::istringstream lines(f[PROC_DEVICES]);
  std::string line, matched;
  while (std::getline(lines, line))
    if (line.find("zqc_control") != std::string::npos) matched += line + "\n";
  run.os().replace_shell("grep zqc_control /proc/devices", matched.empty() ? 1 : 0, matched);
  run.os().replace_file("/proc/devices", f[PROC_DEVICES]);
  FUZZ_REQUIRE(zqu_device_init(run.context()) == 0);
  errno = 0;
  if (nv_init(run.context()) != 0) {
    FUZZ_REQUIRE(errno != 0);
    return;
  }
  int major_num;
  FUZZ_REQUIRE(std::sscanf(matched.c_str(), "%d", &major_num) == 1);
  struct stat st;
  FUZZ_REQUIRE(sys::host().stat(ZQX_CONTROL_DEVICE, &st) == 0 && S_ISCHR(st.st_mode));
  FUZZ_REQUIRE(major(st.st_rdev) == static_cast<unsigned>(major_num) && minor(st.st_rdev) == 1);
}

// A port's device file on ESXi may bear any name; whatever else "/dev/"
// lists, only "vmnic" followed by a whole non-negative decimal number (as
// strtol reads it, so the bare "vmnic" too) is taken for a port.
bool vmnic_name(const char *name) {
  if (std::strncmp(name, "vmnic", 5) != 0) return false;
  char *end;
  errno = 0;
  long n = std::strtol(name + 5, &end, 10);
  return *end == '\0' && errno == 0 && n >= 0;
}

void esxi_host(const std::vector<std::string> &f) {
  static const sim::host base = [] {
    sim::host h;
    h.kind = sim::host_kind::esxi;
    sim::adapter a = sim::make_adapter(6, 0x0A03, 0x8022);
    sim::port p;
    p.mac = {0x02, 0x5A, 0x51, 0x00, 0x00, 0x60};
    a.ports = {p};
    a.vpd = {0x78};
    h.adapters = {a};
    return h;
  }();
  std::vector<std::string> names;
  std::istringstream lines(f[DEV_NAMES]);
  std::string line;
  while (std::getline(lines, line)) names.push_back(line);
  sim::host h = base;
  // The first name is the port's own device file, when it can be one.
  std::string own = names.empty() ? "vmnic0" : names[0];
  if (own.empty() || own == "." || own == ".." || own.find('/') != std::string::npos || own.size() > 15) own = "vmnic0";
  h.adapters[0].ports[0].name = own;
  fuzz::run run(std::move(h));
  // The others are listed besides it (a directory lists a name once).
  std::vector<std::string> others;
  for (size_t i = 1; i < names.size(); i++)
    if (names[i] != own) others.push_back(names[i]);
  run.os().add_dir_entries("/dev", others);
  FUZZ_REQUIRE(zqu_device_init(run.context()) == 0 && nv_init(run.context()) == 0);
  zqu_device *devs = nullptr;
  errno = 0;
  int count = zqu_device_enum(run.context(), &devs);
  // A listed name without a device file fails the enumeration, as an
  // interface that vanishes between the listing and the query would.
  if (count < 0) {
    FUZZ_REQUIRE(errno != 0);
    return;
  }
  check_ports(devs, count);
  FUZZ_REQUIRE(count == (vmnic_name(own.c_str()) ? 1 : 0));
  for (int i = 0; i < count; i++) FUZZ_REQUIRE(vmnic_name(devs[i].netif_name));
  std::free(devs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::reader in(data, size);
  std::vector<std::string> f(FIELDS);
  for (auto &text : f) text = in.field();
  check_mac(f[MAC_TEXT]);
  check_pci_address(f[PCI_ADDRESS]);
  linux_host(f);
  esx_host(f);
  esxi_host(f);
  return 0;
}
