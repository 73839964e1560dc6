/*
 * Builds the simulator's built-in hosts by name: each fill function sets a host's kind, adapters,
 * interfaces and other fields on a host that make_template has first reset to host{}, so whatever
 * a template leaves unset keeps host's defaults. Adapters come from two_port, which gives a
 * board's PCI IDs and VPD fields two ports and then adds partitions and configurations. The fixed
 * templates sit in the templates table, which template_names, template_summary, is_template_name
 * and make_template read in table order. "wide:N" is parsed apart by wide_count and built by wide.
 */
#include "model/templates.h"

#include <cstdio>
#include <functional>

#include "model/adapter_kinds.h"
#include "model/dynamic_cfg_image.h"
#include "model/vpd_image.h"

namespace sim {

namespace {

// The first five MAC bytes are the same for every port made here; only mac_last tells ports apart,
// so callers give each port its own value.
port make_port(const char *name, unsigned function, uint8_t mac_last, int phy_type) {
  port p;
  p.name = name;
  p.function = function;
  p.mac = {0x02, 0x5A, 0x51, 0x00, 0x00, mac_last};
  p.phy_type = phy_type;
  return p;
}

interface loopback() {
  interface i;
  i.name = "lo";
  i.kind = iface_kind::no_ethtool;
  i.flags = 0x49;  // IFF_UP | IFF_LOOPBACK | IFF_RUNNING
  return i;
}

// An interface of a driver other than the adapters', with no port behind it; its MAC varies only
// in the last byte.
interface other_driver(const char *name, const char *driver, uint8_t mac_last) {
  interface i;
  i.name = name;
  i.kind = iface_kind::other_driver;
  i.driver = driver;
  i.mac = {0x02, 0x00, 0x00, 0x00, 0x00, mac_last};
  return i;
}

// Two-port Dorran2 board that the server vendor's table lists.
// What tells the template boards apart; everything else they share.
struct board {
  uint16_t device_id;
  uint16_t subsys_device_id;
  const char *id_string;
  std::vector<vpd_field> read_only;
  // Passed unchanged to both ports by two_port.
  int phy_type;
};

// Function numbers 0 and 1 go to if0 and if1, with MACs ending in mac and mac + 1; with mac 0x30
// the ports end in 0x30 and 0x31. The VPD is built before the partitions and configurations are
// added.
adapter two_port(const board &b, unsigned bus, const char *if0, const char *if1, uint8_t mac) {
  adapter a = make_adapter(bus, b.device_id, b.subsys_device_id);
  a.vpd = build_vpd(b.id_string, b.read_only);
  a.ports = {make_port(if0, 0, mac, b.phy_type), make_port(if1, 1, mac + 1, b.phy_type)};
  add_partitions(&a);
  add_configurations(&a);
  return a;
}

// In every board the read-only list ends with its "SN" field, which wide rewrites through
// read_only.back().
const board q520_board = {0x0B03, 0x802C, "Zenthra Q520-25G Adapter",
                          {{"PN", "Q520-25G"}, {"EC", "A3"}, {"SN", "202601150000000000041234"}}, -1};
const board brena_board = {0x0803, 0x8027, "Veltra KL221 dual-port 10GbE",
                           {{"PN", "KL221-10G"}, {"SN", "SKA21R000731"}}, 4};
const board calder_board = {0x0903, 0x8019, "Veltra KM400 dual-port 10GbE",
                            {{"PN", "KM400-10G"}, {"SN", "SKC40R002214"}}, 7};
const board dorran_board = {0x0A03, 0x8022, "Veltra KM420 dual-port 25GbE",
                            {{"PN", "KM420-25G"}, {"SN", "000000000000420000001001"}}, -1};

// A current distribution: MTD in the kernel, the character driver loaded and
// udev making the nodes; the block driver loadable on demand.
mtd_support modern_mtd() {
  mtd_support m;
  m.proc_mtd = true;
  m.mtdchar_loaded = true;
  m.mtdchar_available = true;
  m.mtdblock_available = true;
  m.dev_nodes = true;
  return m;
}

void demo(host *h) {
  h->kind = host_kind::linux_host;
  h->mtd = modern_mtd();
  // Names and addresses interleave so that PCI order differs from name order.
  h->adapters = {two_port(brena_board, 3, "eth2", "eth3", 0x30), two_port(q520_board, 4, "eth0", "eth1", 0x40)};
  // The VLAN sits on eth0, the first port of the Q520 adapter at index 1, and takes that port's
  // MAC, which ends in 0x40.
  interface vlan;
  vlan.name = "eth0.100";
  vlan.kind = iface_kind::vlan;
  vlan.vlan_of = "eth0";
  vlan.mac = h->adapters[1].ports[0].mac;
  h->interfaces = {loopback(), other_driver("eno1", "igb", 0x01), vlan};
}

// A wide host for benchmarks and scale tests: `count` two-port adapters,
// the demo's Q520 and Brena boards taking turns, each with a serial, MACs
// and interface names of its own. 255 adapters fill a PCI domain's buses.
void wide(host *h, unsigned count) {
  h->kind = host_kind::linux_host;
  h->mtd = modern_mtd();
  h->adapters.reserve(count);
  for (unsigned i = 0; i < count; i++) {
    // A copy of the board, so rewriting its serial leaves the shared board untouched; even indexes
    // take Q520, odd ones Brena.
    board b = i % 2 == 0 ? q520_board : brena_board;
    char serial[32];
    // Each serial carries the index, so serials differ: index 6 gives "2026011500000000" followed
    // by "00000006".
    if (i % 2 == 0) std::snprintf(serial, sizeof serial, "2026011500000000%08u", i);
    else std::snprintf(serial, sizeof serial, "SKA21R%06u", i);
    b.read_only.back().value = serial;
    std::string if0 = "eth" + std::to_string(2 * i), if1 = "eth" + std::to_string(2 * i + 1);
    // Buses run 1 to 255 and the domain rises every 255 adapters, so adapter 255 lands on bus 1 of
    // domain 1. The mac argument 0 is overwritten below.
    adapter a = two_port(b, 1 + i % 255, if0.c_str(), if1.c_str(), 0);
    a.domain = i / 255;
    for (unsigned pi = 0; pi < 2; pi++) {
      unsigned n = 2 * i + pi;
      // Each MAC comes from the port's global number n = 2i + pi spread over three bytes; for i =
      // 1023 and pi = 1, n is 2047 and the last bytes are 0x00, 0x07, 0xFF.
      a.ports[pi].mac = {0x02, 0x5A, 0x52, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)};
    }
    h->adapters.push_back(std::move(a));
  }
  h->interfaces = {loopback(), other_driver("eno1", "igb", 0x01)};
}

// "wide:N" with N from 1 to max_wide_adapters, written in plain decimal.
bool wide_count(std::string_view name, unsigned *count) {
  constexpr std::string_view prefix = "wide:";
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = name.substr(prefix.size());
  // Up to four digits and no leading zero, so "wide:0" and "wide:08" fail and n cannot overflow;
  // "wide:128" gives 128.
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return false;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // Four digits still allow up to 9999, so counts past the limit, such as "wide:1025", are turned
  // away here.
  if (n > max_wide_adapters) return false;
  *count = n;
  return true;
}

// Sets only the interfaces; kind, driver state and MTD support keep host{}'s defaults.
void empty(host *h) { h->interfaces = {loopback()}; }

void no_driver(host *h) {
  h->driver_loaded = false;
  h->mtd = modern_mtd();
  // driver_loaded is cleared while the adapter and MTD support stay, so the adapter is present
  // without the driver.
  h->adapters = {two_port(q520_board, 4, "eth0", "eth1", 0x40)};
  h->interfaces = {loopback()};
}

void esxi(host *h) {
  h->kind = host_kind::esxi;
  h->kernel_release = "7.0.3";
  h->adapters = {two_port(brena_board, 3, "vmnic0", "vmnic1", 0x30),
                 two_port(calder_board, 5, "vmnic2", "vmnic3", 0x50),
                 two_port(dorran_board, 6, "vmnic4", "vmnic5", 0x60)};
  h->interfaces = {other_driver("vmnic6", "ixgben", 0x06)};
}

void esx(host *h) {
  h->kind = host_kind::esx;
  h->kernel_release = "2.6.18-128.ESX";
  h->module_listing =
      "Name           R/O Addr      Length      R/W Addr      Length      ID Loaded\n"
      "vmkapimod      0x418000000000 0x10000    0x417fc0000000 0x1000     1  Yes\n"
      "zqc            0x418000b00000 0x39000    0x417fc0b00000 0x8000     24 Yes\n";
  h->adapters = {two_port(brena_board, 3, "vmnic0", "vmnic1", 0x30)};
  h->interfaces = {loopback()};
}

struct template_entry {
  const char *name;
  const char *summary;
  std::function<void(host *)> fill;
};

// Lookups take the first entry whose name matches, so names must be unique.
const template_entry templates[] = {
    {"demo", "Linux host: Q520 (Dorran2) and Brena two-port adapters, lo, eno1, VLAN eth0.100", demo},
    {"empty", "Linux host, driver loaded, no adapters", empty},
    {"no-driver", "Linux host with a Q520 adapter, driver not loaded", no_driver},
    {"esxi", "ESXi host: Brena, Calder and Dorran two-port adapters (vmnic0-5)", esxi},
    {"esx", "ESX host with service console, root, zqc module loaded, one Brena adapter", esx},
};

}  // namespace

std::vector<std::string> template_names() {
  std::vector<std::string> names;
  for (const auto &t : templates) names.emplace_back(t.name);
  return names;
}

std::vector<std::string> template_forms() {
  std::vector<std::string> forms = template_names();
  forms.emplace_back("wide:N");
  return forms;
}

std::string template_summary(std::string_view name) {
  // Only the literal "wide:N" has a summary; a concrete name such as "wide:8" falls through and
  // gets "".
  if (name == "wide:N")
    return "Linux host: N two-port adapters (1 to " + std::to_string(max_wide_adapters) +
           "), Q520 and Brena in turn, lo, eno1";
  for (const auto &t : templates)
    if (name == t.name) return t.summary;
  return "";
}

bool is_template_name(std::string_view name) {
  unsigned count = 0;
  // The count is thrown away; only whether the name parses matters.
  if (wide_count(name, &count)) return true;
  for (const auto &t : templates)
    if (name == t.name) return true;
  return false;
}

bool make_template(std::string_view name, host *out) {
  unsigned count = 0;
  // wide is tried before the table, so a name that parses as "wide:N" never reaches the table
  // search; out is reset either way, even when it held another host.
  if (wide_count(name, &count)) {
    *out = host{};
    wide(out, count);
    return true;
  }
  for (const auto &t : templates)
    if (name == t.name) {
      *out = host{};
      t.fill(out);
      return true;
    }
  return false;
}

}  // namespace sim
