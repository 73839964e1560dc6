/*
 * Sets up the simulated host in two phases. describe_host streams typed setup messages over the
 * link descriptor in a fixed order: one per port function (with the adapter's VPD appended), one
 * per interface that is neither a VLAN nor loopback, one per MTD device, the control device on ESX
 * hosts, and last the start message. raise_interfaces then uses one datagram socket for interface
 * ioctls. It creates the VLANs first, then sets IFF_UP on ports and interfaces whose model flags
 * ask for it. Both stop at the first failure and leave the reason in *err.
 */
#include "kernel_link/link_setup.h"

#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files/host_dir.h"
#include "kernel/config_space.h"
#include "kernel/mtd_devices.h"
#include "kernel_link/link_messages.h"

namespace sim {

namespace {

// Views a fixed-layout record as its raw bytes, so it can be sent as a payload or copied into a
// larger message.
template <typename Record>
std::span<const uint8_t> bytes_of(const Record &r) {
  return {reinterpret_cast<const uint8_t *>(&r), sizeof r};
}

// Sends one setup message with zero for link_send's two middle arguments; on refusal the errno
// text is appended to the description in *err.
bool send_setup(int fd, uint32_t type, std::span<const uint8_t> payload, const std::string &what, std::string *err) {
  if (link_send(fd, type, 0, 0, payload)) return true;
  *err = "the driver refused " + what + ": " + std::strerror(errno);
  return false;
}

// One function message per port. The payload is the fixed zql_function record followed directly by
// vpd_len bytes of the adapter's VPD, so every port of an adapter carries the same VPD.
bool send_function(int fd, const adapter &a, const port &p, std::string *err) {
  zql_function f{};
  f.domain = a.domain;
  f.bus = a.bus;
  // Packs the PCI device and function like a devfn: device 2, function 1 gives (2 << 3) | 1 = 17.
  f.devfn = (p.device << 3) | p.function;
  put_text(f.name, p.name);
  std::memcpy(f.mac, p.mac.data(), sizeof f.mac);
  f.phy_type = p.phy_type;
  put_text(f.driver_version, p.driver_version);
  const auto header = config_header(a, p);
  std::memcpy(f.config, header.data(), sizeof f.config);
  // The VPD capability offset is reported only when the adapter's options enable the config-space
  // capability; otherwise it is 0.
  f.vpd_cap = a.vpd_opts.config_cap ? vpd_cap_offset : 0;
  f.vpd_ready_polls = a.vpd_opts.ready_polls;
  f.vpd_len = static_cast<uint32_t>(a.vpd.size());
  std::vector<uint8_t> msg(bytes_of(f).begin(), bytes_of(f).end());
  msg.insert(msg.end(), a.vpd.begin(), a.vpd.end());
  return send_setup(fd, ZQL_FUNCTION, msg, "function " + pci_address(a, p), err);
}

bool send_interface(int fd, const interface &i, std::string *err) {
  zql_interface r{};
  put_text(r.name, i.name);
  std::memcpy(r.mac, i.mac.data(), sizeof r.mac);
  // Every kind other than other_driver is sent as ZQL_NO_ETHTOOL; describe_host filters out VLANs
  // before calling this.
  r.kind = i.kind == iface_kind::other_driver ? ZQL_OTHER_DRIVER : ZQL_NO_ETHTOOL;
  put_text(r.driver, i.driver);
  return send_setup(fd, ZQL_INTERFACE, bytes_of(r), "interface " + i.name, err);
}

// Sends one message per entry of mtd_devices(h). An entry's index is its position in that list,
// and the first refusal stops the loop.
bool send_mtds(int fd, const host &h, std::string *err) {
  std::vector<mtd_device> devs = mtd_devices(h);
  for (size_t n = 0; n < devs.size(); n++) {
    const adapter &a = h.adapters[devs[n].adapter];
    const partition &p = a.partitions[devs[n].partition];
    // A partition with no port list reaches all ports, so port 0 supplies its devfn; otherwise the
    // first listed port does.
    const port &first = a.ports[p.ports.empty() ? 0 : p.ports[0]];
    zql_mtd m{};
    m.index = static_cast<uint32_t>(n);
    m.size = p.size;
    m.erase_size = p.erase_size;
    m.domain = a.domain;
    m.bus = a.bus;
    m.devfn = (first.device << 3) | first.function;
    put_text(m.name, devs[n].name);
    if (!send_setup(fd, ZQL_MTD, bytes_of(m), "MTD device " + devs[n].name, err)) return false;
  }
  return true;
}

// The kernel's VLAN driver names a VLAN after its device and number.
bool make_vlan(int sock, const interface &i, std::string *err) {
  // Accepts only names of the form vlan_of.digits; for example "eth0.100" on "eth0" gives VID 100,
  // while "eth0.x" or "eth1.100" on "eth0" are rejected.
  size_t dot = i.name.rfind('.');
  std::string id = dot == std::string::npos ? "" : i.name.substr(dot + 1);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || i.name.substr(0, dot) != i.vlan_of) {
    *err = "VLAN " + i.name + ": only DEVICE.ID names are made";
    return false;
  }
  vlan_ioctl_args args{};
  // Sets the kernel's VLAN naming to device name plus unpadded VID before adding, so the kernel
  // names the new VLAN exactly as the model does ("eth0.100").
  args.cmd = SET_VLAN_NAME_TYPE_CMD;
  args.u.name_type = VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD;
  if (::ioctl(sock, SIOCSIFVLAN, &args) == 0) {
    args = vlan_ioctl_args{};
    args.cmd = ADD_VLAN_CMD;
    put_text(args.device1, i.vlan_of);
    args.u.VID = std::stoi(id);
    if (::ioctl(sock, SIOCSIFVLAN, &args) == 0) return true;
  }
  *err = "VLAN " + i.name + ": " + std::strerror(errno);
  return false;
}

bool bring_up(int sock, const std::string &name, unsigned flags, std::string *err) {
  // Interfaces whose model flags lack IFF_UP are left alone and count as success.
  if (!(flags & IFF_UP)) return true;
  ifreq ifr{};
  put_text(ifr.ifr_name, name);
  // Reads the current flags and ORs in IFF_UP, so that the set call keeps the kernel's other
  // flags.
  if (::ioctl(sock, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(sock, SIOCSIFFLAGS, &ifr) == 0) return true;
  }
  *err = "interface " + name + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool describe_host(const host &h, int fd, std::string *err) {
  for (const auto &a : h.adapters)
    for (const auto &p : a.ports)
      if (!send_function(fd, a, p, err)) return false;
  for (const auto &i : h.interfaces)
    if (i.kind != iface_kind::vlan && i.name != "lo" && !send_interface(fd, i, err)) return false;
  if (!send_mtds(fd, h, err)) return false;
  // Only ESX hosts describe a control device, carrying the host's control major number.
  if (h.kind == host_kind::esx) {
    zql_control_dev c{h.control_major};
    if (!send_setup(fd, ZQL_CONTROL_DEV, bytes_of(c), "the control device", err)) return false;
  }
  // The start message goes last, after the driver has been told every function, interface and MTD
  // device.
  return send_setup(fd, ZQL_START, {}, "the start", err);
}

bool raise_interfaces(const host &h, std::string *err) {
  real_fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    *err = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // VLANs are created before anything is brought up, because the final loop over interfaces also
  // raises VLAN interfaces and needs them to exist.
  for (const auto &i : h.interfaces)
    if (i.kind == iface_kind::vlan && !make_vlan(sock.get(), i, err)) return false;
  for (const auto &a : h.adapters)
    for (const auto &p : a.ports)
      if (!bring_up(sock.get(), p.name, p.flags, err)) return false;
  for (const auto &i : h.interfaces)
    if (i.name != "lo" && !bring_up(sock.get(), i.name, i.flags, err)) return false;
  return true;
}

}  // namespace sim
