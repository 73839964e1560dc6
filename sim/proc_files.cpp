/*
 * Renders procfs text from the host model: the device-major list, the MTD table and the VLAN
 * configuration files, each built afresh from the host on every call.
 */
#include "proc_files.h"

#include <cstdio>

#include "mtd_devices.h"

namespace sim {

std::string proc_devices(const host &h) {
  std::string out =
      "Character devices:\n  1 mem\n  4 /dev/vc/0\n  4 tty\n  5 /dev/tty\n  5 /dev/console\n 10 misc\n";
  // MTD majors are listed only while the matching driver is loaded, the character driver here and
  // the block driver below.
  if (h.mtd.mtdchar_loaded) out += " 90 mtd\n";
  // The control device's major is listed only on ESX hosts with the driver loaded.
  if (h.kind == host_kind::esx && h.driver_loaded)
    out += std::to_string(h.control_major) + " zqc_control\n";
  out += "\nBlock devices:\n  8 sd\n";
  if (h.mtd.mtdblock_loaded) out += " 31 mtdblock\n";
  return out;
}

std::string proc_mtd(const host &h) {
  // A stored proc_mtd_text replaces the generated table verbatim.
  if (!h.mtd.proc_mtd_text.empty()) return h.mtd.proc_mtd_text;
  std::string out = "dev:    size   erasesize  name\n";
  std::vector<mtd_device> devs = mtd_devices(h);
  // Each device is numbered by its place in mtd_devices' list; size and erasesize print as eight
  // hex digits.
  for (size_t n = 0; n < devs.size(); n++) {
    const partition &p = h.adapters[devs[n].adapter].partitions[devs[n].partition];
    char line[160];
    std::snprintf(line, sizeof line, "mtd%zu: %08x %08x \"%s\"\n", n, p.size, p.erase_size, devs[n].name.c_str());
    out += line;
  }
  return out;
}

std::string proc_vlan_config(const host &h) {
  std::string out = "VLAN Dev name    | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n";
  for (const auto &i : h.interfaces) {
    if (i.kind != iface_kind::vlan) continue;
    size_t dot = i.name.rfind('.');
    // The VLAN ID is the text after the last dot, so "eth0.100" gives "100"; a name with no dot
    // gives "0".
    std::string vid = dot == std::string::npos ? "0" : i.name.substr(dot + 1);
    char line[96];
    std::snprintf(line, sizeof line, "%-16s| %s  | %s\n", i.name.c_str(), vid.c_str(), i.vlan_of.c_str());
    out += line;
  }
  return out;
}

std::string proc_vlan_entry(const host &, const interface &vlan) {
  size_t dot = vlan.name.rfind('.');
  std::string vid = dot == std::string::npos ? "0" : vlan.name.substr(dot + 1);
  return vlan.name + "  VID: " + vid + "\t REORDER_HDR: 1  dev->priv_flags: 1\nDevice: " + vlan.vlan_of + "\n";
}

}  // namespace sim
