/*
 * Builds the text that --show prints. It starts with a host line and a driver line, then covers
 * each adapter: its ids, generation and VPD serial, its ports, its partition table, each port's
 * recorded configuration, and its bundle metadata if present. The interfaces come last. All output
 * is assembled through the printf-style fmt helper.
 */
#include "model/describe.h"

#include <cstdarg>
#include <cstdio>

#include "model/dynamic_cfg_image.h"
#include "model/vpd_image.h"

namespace sim {

namespace {

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  // vsnprintf stops at the 512-byte buffer, so any longer result is cut to 511 characters.
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

std::string size_text(uint32_t size) {
  // Whole kibibytes print with a K: 65536 gives "64K", while 1536 and 1000 print as plain numbers.
  if (size >= 1024 && size % 1024 == 0) return fmt("%uK", size / 1024);
  return fmt("%u", size);
}

std::string reach_text(const adapter &a, const partition &p) {
  // A partition without a port list is shown as reaching every port. Listed indices show the
  // port's name, or "portN" when the index is past the port list.
  if (p.ports.empty()) return "all ports";
  std::string out;
  for (unsigned i : p.ports) {
    if (!out.empty()) out += ",";
    out += i < a.ports.size() ? a.ports[i].name : fmt("port%u", i);
  }
  return out;
}

std::string interface_line(const interface &i) {
  switch (i.kind) {
    case iface_kind::other_driver: return fmt("interface %s: driver %s, MAC %s\n", i.name.c_str(), i.driver.c_str(), mac_text(i.mac).c_str());
    case iface_kind::no_ethtool: return fmt("interface %s: no ethtool\n", i.name.c_str());
    case iface_kind::vlan: return fmt("interface %s: VLAN on %s\n", i.name.c_str(), i.vlan_of.c_str());
  }
  // Kinds not listed in the switch produce no line.
  return "";
}

}  // namespace

const char *generation_name(uint16_t device_id) {
  // Unlike add_partitions, this also names 0x700, so such an adapter shows a generation but no
  // partitions.
  switch (device_id & 0xF00) {
    case 0x700: return "Arlo";
    case 0x800: return "Brena";
    case 0x900: return "Calder";
    case 0xA00: return "Dorran";
    case 0xB00: return "Dorran2";
    default: return "unknown";
  }
}

std::string describe(const host &h) {
  std::string out = fmt("host: %s, kernel %s, euid %u\n", host_kind_name(h.kind), h.kernel_release.c_str(),
                        static_cast<unsigned>(h.euid));
  out += fmt("driver: zqc %s\n", h.driver_loaded ? "loaded" : "not loaded");
  if (h.adapters.empty()) out += "adapters: none\n";
  for (const auto &a : h.adapters) {
    // A serial number that is empty after reading the VPD is printed as "none".
    std::string serial = vpd_serial(a.vpd);
    out += fmt("adapter %04x:%02x %04x:%04x subsystem %04x:%04x %s, serial %s\n", a.domain, a.bus, a.vendor_id,
                a.device_id, a.subsys_vendor_id, a.subsys_device_id, generation_name(a.device_id),
                serial.empty() ? "none" : serial.c_str());
    for (const auto &p : a.ports) {
      // A negative PHY type means the port has none.
      std::string phy = p.phy_type >= 0 ? std::to_string(p.phy_type) : "none";
      out += fmt("  port %s %s MAC %s PHY %s\n", p.name.c_str(), pci_address(a, p).c_str(), mac_text(p.mac).c_str(),
                 phy.c_str());
    }
    for (const auto &p : a.partitions)
      out += fmt("  partition %s:%02x type 0x%x size %s erase %s%s via %s\n", partition_kind_name(p.kind), p.subtype,
                 p.mcdi_type, size_text(p.size).c_str(), size_text(p.erase_size).c_str(), p.mtd ? " mtd" : "",
                 reach_text(a, p).c_str());
    // Recorded configuration is listed per port in port order, even where the ports share one
    // partition.
    for (size_t i = 0; i < a.ports.size(); i++)
      out += "  recorded " + a.ports[i].name + ": " + recorded_text(a, i) + "\n";
    std::string bundle = bundle_text(a);
    // The bundle metadata line appears only when bundle_text finds at least one recorded version.
    if (!bundle.empty()) out += "  bundle metadata: " + bundle + "\n";
  }
  for (const auto &i : h.interfaces) out += interface_line(i);
  return out;
}

}  // namespace sim
