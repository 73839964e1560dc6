// The simulated host as plain data: what the virtual kernel shows is
// generated from these records on every call, so a test edits them directly
// and the next call of the tool sees the change.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "files/flash_contents.h"

namespace sim {

enum class host_kind { linux_host, esxi, esx };

// How the adapter exposes its VPD to the host.
struct vpd_options {
  bool config_cap = true;      // VPD capability (ID 3) in configuration space
  bool cap_list = true;        // status register bit 4 (capabilities list)
  unsigned ready_polls = 0;    // address-register reads showing "busy" at least, whatever the time
  bool sysfs_file = true;      // .../device/vpd exists
  bool sysfs_readable = true;  // ... and can be opened
};

// One PCI function driven by the adapter driver, that is one network port.
struct port {
  std::string name;
  std::array<uint8_t, 6> mac{};
  unsigned device = 0;  // PCI device number on the adapter's bus
  unsigned function = 0;
  int phy_type = -1;    // -1: the driver publishes no phy_type attribute
  unsigned flags = 0x1043;  // IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST
  std::string driver_version = "4.15.10.1003";
};

// One NV partition of the adapter's flash. `kind` uses the library's
// partition-kind numbers (0 controller firmware ... 18 bundle metadata).
struct partition {
  unsigned kind = 0;
  unsigned subtype = 0;
  uint32_t mcdi_type = 0;
  uint32_t size = 0;
  uint32_t erase_size = 0;
  uint32_t write_size = 0;
  bool mtd = false;            // published as an MTD device on Linux
  std::vector<unsigned> ports;  // indexes into adapter::ports that reach it; empty: all
  flash_contents contents;      // always `size` bytes once loaded
  std::string file;            // flash file, relative to the host directory
};

// What the controller records in its status partition when an update of a
// firmware partition finishes (status_record.cpp). The "next" verdicts are
// used once and then go back to their defaults.
struct status_options {
  uint32_t length = 20;          // the record's length field
  uint32_t next_update_err = 0;  // last_update_err of the next firmware update
  uint32_t next_verdict = 1;     // last_verify_result of the next signed image; 1 accepts it
  bool require_signed = false;   // an image that is not signed ends with update error 1
};

// How the adapter's management controller answers MCDI.
struct controller_options {
  bool metadata = true;  // C7A2 controllers: NVRAM metadata (0x52) answered
  int reject_rc = 524;   // rc for a command the controller does not carry
  status_options status;
};

struct adapter {
  unsigned domain = 0;
  unsigned bus = 0;
  uint16_t vendor_id = 0x1924;
  uint16_t device_id = 0;
  uint16_t subsys_vendor_id = 0x1924;
  uint16_t subsys_device_id = 0;
  std::vector<uint8_t> vpd;
  vpd_options vpd_opts;
  std::vector<port> ports;
  std::vector<partition> partitions;
  controller_options controller;
};

enum class iface_kind { other_driver, no_ethtool, vlan };

// A network interface that is not an adapter port.
struct interface {
  std::string name;
  iface_kind kind = iface_kind::other_driver;
  std::string driver;   // other_driver: the name ethtool reports
  std::string vlan_of;  // vlan: the port it sits on
  std::array<uint8_t, 6> mac{};
  unsigned flags = 0x1043;
  // vlan: ethtool answers for the device beneath, as on kernels whose VLAN
  // driver passed ethtool requests through; otherwise the VLAN driver
  // answers for itself, as Linux does since it gave VLANs ethtool operations.
  bool ethtool_of_device = false;
};

// Kernel modules and device nodes behind MTD access (Linux).
struct mtd_support {
  bool proc_mtd = false;        // /proc/mtd lists the published partitions
  bool mtdchar_loaded = false;
  bool mtdchar_available = false;  // modprobe mtdchar succeeds
  bool mtdblock_loaded = false;
  bool mtdblock_available = false;
  bool dev_nodes = false;       // /dev/mtdN and /dev/mtdblockN exist (once their module is loaded)
  std::string proc_mtd_text;    // when set, "/proc/mtd" reads this instead of the generated list
};

// A device node made with mknod (or present from the start), kept in the
// model rather than on disk.
struct device_node {
  std::string path;
  mode_t mode = 0;  // type and permission bits
  unsigned major = 0;
  unsigned minor = 0;
};

// Make the nth matching call fail, or answer in a shape it should not have.
// `op` names the operation (open, read, write, lseek, close, stat, lstat,
// list_dir, mkdir, mknod, unlink, rename, fsync, socket, ioctl, flock, uname,
// shell, reopen_stream, mcdi); `target` narrows it (a path, an ioctl request "0x8946", request and
// sub-command "0x8946:0x3", either after an interface "eth0:0x8946:0x3", a
// shell command, an MCDI command "0x3a" or "eth0:0x3a"); empty matches all.
// An mcdi fault is the controller's answer (rc / host_errno), not an ioctl
// failure. A fault with a shape (short_len, word_at, bus_info) lets the call
// succeed with the answer changed, and its errno is not used.
struct fault {
  std::string op;
  std::string target;
  unsigned nth = 1;     // first matching call that fails (1-based)
  unsigned times = 1;   // how many consecutive matching calls fail; 0: all from nth on
  int error = 5;        // errno (EIO by default)
  long short_len = -1;  // read/write: move at most this many bytes; mcdi: the response holds at most this many
  long word_at = -1;    // mcdi: the response carries `word` at this byte offset (and is long enough to hold it)
  uint32_t word = 0;
  // ethtool driver information: the bus information the driver reports
  std::optional<std::string> bus_info = std::nullopt;

  bool reshapes() const { return short_len >= 0 || word_at >= 0 || bus_info.has_value(); }
};

// How the tools' state directory "/var/lib/zqutils" (the host directory's
// state/) looks to them: by default a directory owned by root that no one
// else may write, as a careful installation leaves it. A host file may make
// it otherwise, to see the tools refuse it.
struct state_dir_look {
  uid_t owner = 0;
  unsigned mode = 0755;  // permission bits
  bool link = false;     // a symbolic link to the directory rather than the directory
};

struct clock_state {
  time_t start = 1767225600;  // 2026-01-01 00:00:00 UTC
  unsigned long long elapsed_us = 0;
};

struct host {
  host_kind kind = host_kind::linux_host;
  std::string kernel_release = "6.1.0-18-amd64";
  uid_t euid = 0;
  bool driver_loaded = true;
  bool driver_mcdi = true;       // the driver carries MCDI requests (else EOPNOTSUPP)
  bool driver_ethtool_reset = true;  // the driver answers ETHTOOL_RESET (else EOPNOTSUPP)
  std::string module_listing;    // ESX: what `vmkload_mod -l` prints
  unsigned control_major = 245;  // ESX/ESXi: major number of the control device
  mtd_support mtd;
  std::vector<interface> interfaces;
  std::vector<adapter> adapters;
  std::vector<device_node> nodes;
  std::vector<fault> faults;
  clock_state clock;
  state_dir_look state_look;
  std::string events_file;  // relative to the host directory; empty: none

  // Not persisted: where "/var/lib/zqutils" lives; set by load_host.
  std::string state_dir;
  // Not persisted: the directory the host was loaded from ("" for a host
  // that was not loaded) and the host file's text as loading left the model,
  // its clock aside, so that a save there writes only what a run changed.
  std::string loaded_dir;
  std::string loaded_text;
};

// Text forms shared by the host file, --show and the event log.
const char *host_kind_name(host_kind kind);
bool host_kind_from_name(const std::string &name, host_kind *out);
const char *partition_kind_name(unsigned kind);  // "mcfw", "dynamic_cfg", ...
bool partition_kind_from_name(const std::string &name, unsigned *out);
std::string mac_text(const std::array<uint8_t, 6> &mac);  // "02-5A-51-00-00-01"
bool mac_from_text(const std::string &text, std::array<uint8_t, 6> *out);
std::string pci_address(const adapter &a, const port &p);  // "0000:04:00.0"

}  // namespace sim
