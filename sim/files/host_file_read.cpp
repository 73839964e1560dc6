// Reading host.json into the model. A host file may come from anyone, so
// every member is checked against what it must be, and what the model or
// the virtual kernel could not represent faithfully is refused by name:
// unknown members, numbers out of range or with a fraction, two ports of one
// name or on one PCI function, and hosts beyond the documented limits.
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <unordered_map>

#include "files/host_dir.h"
#include "files/host_file.h"
#include "files/host_file_internal.h"
#include "kernel/errno_names.h"
#include "kernel/faults.h"
#include "model/adapter_kinds.h"
#include "model/describe.h"
#include "model/dynamic_cfg_image.h"
#include "model/vpd_image.h"

namespace sim {

namespace {

constexpr uint64_t max_u16 = 0xFFFF;
constexpr uint64_t max_u32 = 0xFFFFFFFF;
constexpr uint64_t max_bus = 0xFF;
// The device number a port's PCI address may carry. A real bus has 32
// devices; the model takes as many as two hexadecimal digits write, so that
// one adapter can have the ports of the largest hosts the limits allow.
constexpr uint64_t max_pci_device = 0xFF;
constexpr uint64_t max_pci_function = 7;

// A file the host file names is read and, on save, rewritten: it must be a
// file name inside the host directory, or a host file could overwrite any
// file of the machine it runs on, or load and then never save. Names zqsim
// keeps for its own temporaries are not a host file's to take, nor is the
// tools' state directory, whose files zqsim would overwrite on save, nor a
// path through host.json or one that is the flash directory itself, which
// would load and then never save.
void require_file_in_host_dir(const std::string &name, const std::string &place) {
  namespace fs = std::filesystem;
  fs::path p(name);
  bool outside = p.is_absolute();
  for (const auto &part : p) outside = outside || part == "..";
  if (outside) throw host_file_error(place + ": " + name + " is outside the host directory");
  fs::path last = p.filename();
  if (last.empty() || last == ".") throw host_file_error(place + ": " + name + " names a directory");
  for (const auto &part : p)
    if (part.string().compare(0, reserved_prefix.size(), reserved_prefix) == 0)
      throw host_file_error(place + ": " + name + ": names starting with \"" + std::string(reserved_prefix) +
                            "\" are zqsim's own");
  fs::path normal = p.lexically_normal();
  const fs::path first = *normal.begin();
  const bool below = std::next(normal.begin()) != normal.end();
  if (first == "state")
    throw host_file_error(place + ": " + name + " is in the state directory, which is the tools' own");
  if (first == "host.json" && below) throw host_file_error(place + ": " + name + " is below the host file");
  if (first == "flash" && !below) throw host_file_error(place + ": " + name + " is the flash directory");
}

// All partitions of a host together hold at most this much flash: more than
// the widest template (1024 adapters) carries. Flash is read only when a run
// looks at it, so a large host costs disk, not every run's memory.
constexpr uint64_t max_host_flash = 2ull << 30;

std::vector<uint8_t> bytes_from_hex(const std::string &text, const std::string &place) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw host_file_error(place + ": must be hexadecimal digits (white space allowed), not '" + std::string(1, c) +
                            "'");
    digits += c;
  }
  if (digits.size() % 2) throw host_file_error(place + ": odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::array<uint8_t, 6> mac_member(json_object &o) {
  std::array<uint8_t, 6> mac{};
  std::string text;
  o.text("mac", &text);
  if (!o.has("mac")) return mac;
  if (!mac_from_text(text, &mac))
    throw host_file_error(o.place("mac") + ": must be six hexadecimal bytes separated by ':' or '-', not " +
                          json_excerpt(text));
  return mac;
}

// An errno value written as a name ("EIO") or a number.
int errno_member(json_object &o, const char *key, int fallback) {
  const host_json *e = o.take(key);
  if (!e) return fallback;
  std::string name;
  if (e->is_string()) name = e->get<std::string>();
  else name = std::to_string(whole_number(*e, o.place(key), 4095));
  int value = 0;
  if (!errno_from_name(name, &value))
    o.fail(key, "must be an errno name (" + errno_names() + ") or a number from 0 to 4095, not " + json_excerpt(*e));
  return value;
}

// A size written negative or beyond what one host simulates would wrap into
// a flash file of gigabytes; such a partition is refused by name.
constexpr long long max_partition_size = 256ll << 20;

uint32_t partition_size(json_object &o) {
  long long size = 0;
  o.signed_number("size", LLONG_MIN, LLONG_MAX, &size);
  if (size < 0) o.fail("size", std::to_string(size) + " is negative");
  if (size > max_partition_size)
    o.fail("size", std::to_string(size) + " is larger than the " + std::to_string(max_partition_size) +
                       " bytes a partition may have");
  return static_cast<uint32_t>(size);
}

partition partition_from(const host_json &j, const std::string &where) {
  json_object o(j, where);
  partition p;
  std::string kind = text_value(o.required("kind"), o.place("kind"));
  if (!partition_kind_from_name(kind, &p.kind)) o.fail("kind", "unknown partition kind " + json_excerpt(kind));
  o.number("subtype", max_u32, &p.subtype);
  o.number("mcdi_type", max_u32, &p.mcdi_type);
  p.size = partition_size(o);
  o.number("erase_size", max_u32, &p.erase_size);
  o.number("write_size", max_u32, &p.write_size);
  o.flag("mtd", &p.mtd);
  o.array("ports", [&](const host_json &v, const std::string &place) {
    p.ports.push_back(static_cast<unsigned>(whole_number(v, place, max_u32)));
  });
  o.text("file", &p.file);
  if (!p.file.empty()) require_file_in_host_dir(p.file, o.place("file"));
  o.done();
  return p;
}

// Interface names become path components of the virtual trees
// ("/sys/class/net/<name>") and words of generated files. Names longer than
// the kernel keeps are allowed: the tools meet such names on ESXi.
void check_interface_name(const std::string &name, const std::string &place) {
  bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
  for (char c : name) bad = bad || std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c));
  if (bad)
    throw host_file_error(place + ": must be an interface name without '/', white space or control characters, not " +
                          json_excerpt(name));
}

port port_from(const host_json &j, const std::string &where) {
  json_object o(j, where);
  port p;
  p.name = text_value(o.required("name"), o.place("name"));
  check_interface_name(p.name, o.place("name"));
  p.mac = mac_member(o);
  o.number("device", max_pci_device, &p.device);
  o.number("function", max_pci_function, &p.function);
  long long phy = p.phy_type;
  o.signed_number("phy_type", -1, INT_MAX, &phy);
  p.phy_type = static_cast<int>(phy);
  o.number("flags", max_u16, &p.flags);
  o.text("driver_version", &p.driver_version);
  o.ignore("recorded");  // recorded_import.cpp
  o.done();
  return p;
}

// A serial of the format the adapter's makers use for its generation:
// twelve characters ('S' first, 'R' sixth) on the older boards, 24 digits
// on Dorran and Dorran2; unique per PCI slot.
std::string default_serial(const adapter &a) {
  unsigned slot = (a.domain << 16) | (a.bus << 8) | (a.ports.empty() ? 0 : a.ports[0].device);
  char buf[32];
  if ((a.device_id & 0xF00) >= 0xA00)
    std::snprintf(buf, sizeof buf, "2026010100000000%08u", slot % 100000000);
  else
    std::snprintf(buf, sizeof buf, "SZQ00R%06u", slot % 1000000);
  return buf;
}

// An adapter written with only its ids, address and ports is a whole
// adapter of its generation: its partition set, a VPD with a valid serial,
// and the configurations its firmware leaves, so that "recorded" members
// have something to edit. A member written out, even empty, is kept as written.
void fill_defaults(const host_json &j, adapter *a) {
  if (!j.contains("vpd")) {
    char pn[16];
    std::snprintf(pn, sizeof pn, "%04X-%04X", a->device_id, a->subsys_device_id);
    a->vpd = build_vpd(std::string("Veltra ") + generation_name(a->device_id) + " network adapter",
                       {{"PN", pn}, {"SN", default_serial(*a)}});
  }
  if (!j.contains("partitions")) {
    add_partitions(a);
    add_configurations(a);
  }
}

status_options status_from(const host_json &j, const std::string &where) {
  json_object o(j, where);
  status_options s;
  o.number("length", max_u32, &s.length);
  o.number("update_err", max_u32, &s.next_update_err);
  const host_json *v = o.take("verdict");
  if (v && v->is_string() && v->get<std::string>() == "accept") s.next_verdict = 1;
  else if (v) s.next_verdict = static_cast<uint32_t>(whole_number(*v, o.place("verdict"), max_u32));
  o.flag("require_signed", &s.require_signed);
  o.done();
  return s;
}

adapter adapter_from(const host_json &j, const std::string &where) {
  json_object o(j, where);
  adapter a;
  o.number("domain", max_u16, &a.domain);
  o.number("bus", max_bus, &a.bus);
  o.number("vendor_id", max_u16, &a.vendor_id);
  o.number("device_id", max_u16, &a.device_id);
  o.number("subsys_vendor_id", max_u16, &a.subsys_vendor_id);
  o.number("subsys_device_id", max_u16, &a.subsys_device_id);
  std::string vpd;
  o.text("vpd", &vpd);
  a.vpd = bytes_from_hex(vpd, o.place("vpd"));
  if (const host_json *v = o.take("vpd_options")) {
    json_object vo(*v, o.place("vpd_options"));
    vo.flag("config_cap", &a.vpd_opts.config_cap);
    vo.flag("cap_list", &a.vpd_opts.cap_list);
    vo.number("ready_polls", max_u32, &a.vpd_opts.ready_polls);
    vo.flag("sysfs_file", &a.vpd_opts.sysfs_file);
    vo.flag("sysfs_readable", &a.vpd_opts.sysfs_readable);
    vo.done();
  }
  o.array("ports", [&](const host_json &v, const std::string &place) {
    if (a.ports.size() == max_adapter_ports)
      throw host_file_error(o.place("ports") + ": more than " + std::to_string(max_adapter_ports) +
                            " ports; an adapter may have at most that many");
    a.ports.push_back(port_from(v, place));
  });
  o.array("partitions", [&](const host_json &v, const std::string &place) {
    if (a.partitions.size() == max_adapter_partitions)
      throw host_file_error(o.place("partitions") + ": more than " + std::to_string(max_adapter_partitions) +
                            " partitions; an adapter may have at most that many");
    a.partitions.push_back(partition_from(v, place));
  });
  if (const host_json *c = o.take("controller")) {
    json_object co(*c, o.place("controller"));
    co.flag("metadata", &a.controller.metadata);
    a.controller.reject_rc = errno_member(co, "reject_rc", a.controller.reject_rc);
    if (const host_json *s = co.take("status")) a.controller.status = status_from(*s, co.place("status"));
    co.done();
  }
  o.ignore("recorded_bundle");  // recorded_import.cpp
  o.done();
  fill_defaults(j, &a);
  return a;
}

interface interface_from(const host_json &j, const std::string &where) {
  json_object o(j, where);
  interface x;
  x.name = text_value(o.required("name"), o.place("name"));
  check_interface_name(x.name, o.place("name"));
  std::string kind;
  o.text("kind", &kind);
  if (o.has("kind")) {
    if (kind == "other_driver") x.kind = iface_kind::other_driver;
    else if (kind == "no_ethtool") x.kind = iface_kind::no_ethtool;
    else if (kind == "vlan") x.kind = iface_kind::vlan;
    else o.fail("kind", "unknown interface kind " + json_excerpt(kind));
  }
  o.text("driver", &x.driver);
  o.text("vlan_of", &x.vlan_of);
  o.flag("ethtool_of_device", &x.ethtool_of_device);
  x.mac = mac_member(o);
  o.number("flags", max_u16, &x.flags);
  o.done();
  return x;
}

fault fault_from(const host_json &j, const std::string &where) {
  json_object o(j, where);
  fault x;
  x.op = text_value(o.required("op"), o.place("op"));
  const fault_op *op = find_fault_op(x.op);
  if (!op) o.fail("op", "must be one of " + fault_op_names() + ", not " + json_excerpt(x.op));
  o.text("target", &x.target);
  std::string form;
  if (!fault_target_fits(*op, x.target, &form)) o.fail("target", form + ", not " + json_excerpt(x.target));
  o.number("nth", max_u32, &x.nth);
  o.number("times", max_u32, &x.times);
  x.error = errno_member(o, "errno", x.error);
  long long shortened = x.short_len;
  o.signed_number("short", -1, INT_MAX, &shortened);
  x.short_len = static_cast<long>(shortened);
  std::string label = "fault " + x.op + (x.target.empty() ? "" : " " + x.target) + ": ";
  if (o.has("word_at") != o.has("word")) throw host_file_error(label + "word_at and word go together");
  if (o.has("word_at")) {
    long long at = 0;
    o.signed_number("word_at", LLONG_MIN, LLONG_MAX, &at);
    if (at < 0) throw host_file_error(label + "word_at " + std::to_string(at) + " is negative");
    x.word_at = static_cast<long>(std::min<long long>(at, LONG_MAX));
    o.number("word", max_u32, &x.word);
  }
  if (o.has("bus_info")) {
    std::string bus_info;
    o.text("bus_info", &bus_info);
    x.bus_info = bus_info;
  }
  o.ignore("word_at"), o.ignore("word"), o.ignore("bus_info");
  o.done();
  std::string why;
  if (!fault_shape_fits(x, &why)) throw host_file_error(label + why);
  return x;
}

device_node node_from(const host_json &j, const std::string &where) {
  json_object o(j, where);
  device_node d;
  d.path = text_value(o.required("path"), o.place("path"));
  o.number("mode", max_u32, &d.mode);
  o.number("major", max_u32, &d.major);
  o.number("minor", max_u32, &d.minor);
  o.done();
  return d;
}

void mtd_from(const host_json &j, const std::string &where, mtd_support *m) {
  json_object o(j, where);
  o.flag("proc_mtd", &m->proc_mtd);
  o.flag("mtdchar_loaded", &m->mtdchar_loaded);
  o.flag("mtdchar_available", &m->mtdchar_available);
  o.flag("mtdblock_loaded", &m->mtdblock_loaded);
  o.flag("mtdblock_available", &m->mtdblock_available);
  o.flag("dev_nodes", &m->dev_nodes);
  o.text("proc_mtd_text", &m->proc_mtd_text);
  o.done();
}

// How the state directory looks to the tools: its owner, its permission
// bits, and whether it is a link.
void state_look_from(const host_json &j, const std::string &where, state_dir_look *s) {
  json_object o(j, where);
  o.number("owner", max_u32 - 1, &s->owner);
  o.number("mode", 07777, &s->mode);
  o.flag("link", &s->link);
  o.done();
}

void clock_from(const host_json &j, const std::string &where, clock_state *c) {
  json_object o(j, where);
  long long start = c->start;
  o.signed_number("start", LLONG_MIN, LLONG_MAX, &start);
  c->start = static_cast<time_t>(start);
  uint64_t elapsed = c->elapsed_us;
  o.number("elapsed_us", UINT64_MAX, &elapsed);
  c->elapsed_us = elapsed;
  o.done();
}

// The virtual kernel finds an interface by its name and a function by its
// PCI address: two of either would answer for one another.
void require_distinct_interfaces(const host &h) {
  std::unordered_map<std::string, std::string> names;
  std::unordered_map<std::string, std::string> functions;
  auto claim_name = [&](const std::string &name, const std::string &place) {
    auto [it, added] = names.emplace(name, place);
    if (!added) throw host_file_error(place + ": the name " + name + " is taken by " + it->second);
  };
  for (size_t i = 0; i < h.interfaces.size(); i++)
    claim_name(h.interfaces[i].name, "interfaces[" + std::to_string(i) + "]");
  for (size_t ai = 0; ai < h.adapters.size(); ai++) {
    const adapter &a = h.adapters[ai];
    for (size_t pi = 0; pi < a.ports.size(); pi++) {
      std::string place = "adapters[" + std::to_string(ai) + "].ports[" + std::to_string(pi) + "]";
      claim_name(a.ports[pi].name, place);
      std::string address = pci_address(a, a.ports[pi]);
      auto [it, added] = functions.emplace(address, place + " (" + a.ports[pi].name + ")");
      if (!added)
        throw host_file_error(place + " (" + a.ports[pi].name + "): PCI function " + address + " is taken by " +
                              it->second);
    }
  }
}

}  // namespace

void read_host_file(const host_json &j, host *h) {
  json_object o(j, "");
  uint64_t format = 0;
  o.number("format", max_u32, &format);
  if (!o.has("format")) o.required("format");
  if (format != host_file_format)
    o.fail("format", "unsupported format " + std::to_string(format) + " (this zqsim reads format " +
                         std::to_string(host_file_format) + ")");
  std::string kind;
  o.text("kind", &kind);
  if (o.has("kind") && !host_kind_from_name(kind, &h->kind)) o.fail("kind", "unknown host kind " + json_excerpt(kind));
  o.text("kernel_release", &h->kernel_release);
  o.number("euid", max_u32 - 1, &h->euid);
  o.flag("driver_loaded", &h->driver_loaded);
  o.flag("driver_mcdi", &h->driver_mcdi);
  o.flag("driver_ethtool_reset", &h->driver_ethtool_reset);
  o.text("module_listing", &h->module_listing);
  o.number("control_major", max_u32, &h->control_major);
  if (const host_json *m = o.take("mtd")) mtd_from(*m, "mtd", &h->mtd);
  if (const host_json *c = o.take("clock")) clock_from(*c, "clock", &h->clock);
  if (const host_json *d = o.take("state_dir")) state_look_from(*d, "state_dir", &h->state_look);
  o.text("events_file", &h->events_file);
  if (!h->events_file.empty()) require_file_in_host_dir(h->events_file, o.place("events_file"));
  o.array("interfaces", [&](const host_json &v, const std::string &place) {
    if (h->interfaces.size() == max_host_interfaces)
      throw host_file_error("interfaces: more than " + std::to_string(max_host_interfaces) +
                            " interfaces besides the ports; a host may have at most that many");
    h->interfaces.push_back(interface_from(v, place));
  });
  o.array("adapters", [&](const host_json &v, const std::string &place) {
    if (h->adapters.size() == max_host_adapters)
      throw host_file_error("adapters: more than " + std::to_string(max_host_adapters) +
                            " adapters; a host may have at most that many");
    h->adapters.push_back(adapter_from(v, place));
  });
  uint64_t flash = 0;
  for (const auto &a : h->adapters)
    for (const auto &p : a.partitions) flash += p.size;
  if (flash > max_host_flash)
    throw host_file_error("partitions of " + std::to_string(flash) + " bytes in all; at most " +
                          std::to_string(max_host_flash) + " are simulated");
  o.array("nodes", [&](const host_json &v, const std::string &place) { h->nodes.push_back(node_from(v, place)); });
  o.array("faults", [&](const host_json &v, const std::string &place) { h->faults.push_back(fault_from(v, place)); });
  o.done();
  require_distinct_interfaces(*h);
}

}  // namespace sim
