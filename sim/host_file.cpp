#include "host_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "adapter_kinds.h"
#include "describe.h"
#include "dynamic_cfg_image.h"
#include "errno_names.h"
#include "faults.h"
#include "vpd_image.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int format_version = 1;

std::string hex(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", width, v);
  return buf;
}

// Permission bits read best as they are written in a shell: "0755".
std::string octal(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%o", v);
  return buf;
}

// Ids and types are written as "0x1924" but plain numbers are accepted too.
unsigned number(const json &j) {
  if (j.is_string()) return static_cast<unsigned>(std::stoul(j.get<std::string>(), nullptr, 0));
  return j.get<unsigned>();
}

std::string hex_bytes(const std::vector<uint8_t> &bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

std::vector<uint8_t> bytes_from_hex(const std::string &text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) throw std::runtime_error("odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

const char *iface_kind_name(iface_kind k) {
  switch (k) {
    case iface_kind::other_driver: return "other_driver";
    case iface_kind::no_ethtool: return "no_ethtool";
    case iface_kind::vlan: return "vlan";
  }
  return "?";
}

iface_kind iface_kind_from(const std::string &s) {
  if (s == "other_driver") return iface_kind::other_driver;
  if (s == "no_ethtool") return iface_kind::no_ethtool;
  if (s == "vlan") return iface_kind::vlan;
  throw std::runtime_error("unknown interface kind " + s);
}

std::array<uint8_t, 6> mac_from(const json &j) {
  std::array<uint8_t, 6> mac{};
  if (!mac_from_text(j.get<std::string>(), &mac)) throw std::runtime_error("bad MAC address " + j.get<std::string>());
  return mac;
}

json to_json(const partition &p) {
  return {{"kind", partition_kind_name(p.kind)}, {"subtype", p.subtype}, {"mcdi_type", hex(p.mcdi_type, 0)},
          {"size", hex(p.size, 0)}, {"erase_size", hex(p.erase_size, 0)}, {"write_size", p.write_size},
          {"mtd", p.mtd}, {"ports", p.ports}, {"file", p.file}};
}

json to_json(const port &p) {
  json j = {{"name", p.name}, {"mac", mac_text(p.mac)}, {"device", p.device}, {"function", p.function},
            {"phy_type", nullptr}, {"flags", hex(p.flags, 0)}, {"driver_version", p.driver_version}};
  if (p.phy_type >= 0) j["phy_type"] = p.phy_type;
  return j;
}

// A verdict of 1 accepts the image; any other number is written as it is.
json to_json(const status_options &s) {
  json verdict = s.next_verdict == 1 ? json("accept") : json(s.next_verdict);
  return {{"length", s.length}, {"update_err", s.next_update_err}, {"verdict", verdict},
          {"require_signed", s.require_signed}};
}

json to_json(const adapter &a) {
  json ports = json::array(), parts = json::array();
  for (const auto &p : a.ports) ports.push_back(to_json(p));
  for (const auto &p : a.partitions) parts.push_back(to_json(p));
  const vpd_options &o = a.vpd_opts;
  return {{"domain", a.domain}, {"bus", hex(a.bus, 2)},
          {"vendor_id", hex(a.vendor_id, 4)}, {"device_id", hex(a.device_id, 4)},
          {"subsys_vendor_id", hex(a.subsys_vendor_id, 4)}, {"subsys_device_id", hex(a.subsys_device_id, 4)},
          {"vpd", hex_bytes(a.vpd)},
          {"vpd_options", {{"config_cap", o.config_cap}, {"cap_list", o.cap_list}, {"ready_polls", o.ready_polls},
                           {"sysfs_file", o.sysfs_file}, {"sysfs_readable", o.sysfs_readable}}},
          {"ports", ports}, {"partitions", parts},
          {"controller", {{"metadata", a.controller.metadata}, {"reject_rc", errno_name(a.controller.reject_rc)},
                          {"status", to_json(a.controller.status)}}}};
}

json to_json(const host &h) {
  json ifaces = json::array(), adapters = json::array(), nodes = json::array(), faults = json::array();
  for (const auto &i : h.interfaces) {
    json j = {{"name", i.name}, {"kind", iface_kind_name(i.kind)}, {"mac", mac_text(i.mac)}, {"flags", hex(i.flags, 0)}};
    if (i.kind == iface_kind::other_driver) j["driver"] = i.driver;
    if (i.kind == iface_kind::vlan) j["vlan_of"] = i.vlan_of;
    ifaces.push_back(j);
  }
  for (const auto &a : h.adapters) adapters.push_back(to_json(a));
  for (const auto &n : h.nodes)
    nodes.push_back({{"path", n.path}, {"mode", hex(n.mode, 0)}, {"major", n.major}, {"minor", n.minor}});
  for (const auto &f : h.faults) {
    json j = {{"op", f.op}, {"target", f.target}, {"nth", f.nth}, {"times", f.times},
              {"errno", errno_name(f.error)}, {"short", f.short_len}};
    if (f.word_at >= 0) j["word_at"] = f.word_at, j["word"] = hex(f.word, 0);
    if (f.bus_info) j["bus_info"] = *f.bus_info;
    faults.push_back(j);
  }
  const mtd_support &m = h.mtd;
  return {{"format", format_version},
          {"kind", host_kind_name(h.kind)},
          {"kernel_release", h.kernel_release},
          {"euid", h.euid},
          {"driver_loaded", h.driver_loaded},
          {"driver_mcdi", h.driver_mcdi},
          {"driver_ethtool_reset", h.driver_ethtool_reset},
          {"module_listing", h.module_listing},
          {"control_major", h.control_major},
          {"mtd", {{"proc_mtd", m.proc_mtd}, {"mtdchar_loaded", m.mtdchar_loaded},
                   {"mtdchar_available", m.mtdchar_available}, {"mtdblock_loaded", m.mtdblock_loaded},
                   {"mtdblock_available", m.mtdblock_available}, {"dev_nodes", m.dev_nodes},
                   {"proc_mtd_text", m.proc_mtd_text}}},
          {"clock", {{"start", h.clock.start}, {"elapsed_us", h.clock.elapsed_us}}},
          {"state_dir", {{"owner", h.state_look.owner}, {"mode", octal(h.state_look.mode)},
                         {"link", h.state_look.link}}},
          {"events_file", h.events_file},
          {"interfaces", ifaces},
          {"adapters", adapters},
          {"nodes", nodes},
          {"faults", faults}};
}

// A file the host file names is read and, on save, rewritten: it must be a
// file name inside the host directory, or a host file could overwrite any
// file of the machine it runs on, or load and then never save.
void require_file_in_host_dir(const std::string &name) {
  fs::path p(name);
  bool outside = p.is_absolute();
  for (const auto &part : p) outside = outside || part == "..";
  if (outside) throw std::runtime_error("file " + name + " is outside the host directory");
  fs::path last = p.filename();
  if (last.empty() || last == ".") throw std::runtime_error("file " + name + " names a directory");
}

// All partitions of a host together hold at most this much flash: more than
// the widest template (1024 adapters) carries. Flash is read only when a run
// looks at it, so a large host costs disk, not every run's memory.
constexpr uint64_t max_host_flash = 2ull << 30;

// Every member is optional: a missing one keeps the model's default, so a
// hand-written host file states only what it cares about.
template <typename T>
void get(const json &j, const char *key, T *out) {
  if (j.contains(key) && !j[key].is_null()) *out = j[key].get<T>();
}

void get_num(const json &j, const char *key, unsigned *out) {
  if (j.contains(key) && !j[key].is_null()) *out = number(j[key]);
}

status_options status_from(const json &j) {
  status_options s;
  get_num(j, "length", &s.length);
  get_num(j, "update_err", &s.next_update_err);
  if (j.contains("verdict")) {
    const json &v = j["verdict"];
    if (v.is_string() && v.get<std::string>() == "accept") s.next_verdict = 1;
    else s.next_verdict = number(v);
  }
  get(j, "require_signed", &s.require_signed);
  return s;
}

// An errno value written as a name ("EIO") or a number.
int errno_from(const json &e) {
  std::string name = e.is_string() ? e.get<std::string>() : std::to_string(e.get<int>());
  int value = 0;
  if (!errno_from_name(name, &value)) throw std::runtime_error("unknown errno " + name);
  return value;
}

// A number that may be written negative, as a number or in C notation, so
// that a check sees it before it wraps into an unsigned field.
long long signed_number(const json &v) {
  if (v.is_string()) return std::stoll(v.get<std::string>(), nullptr, 0);
  if (v.is_number_unsigned()) return static_cast<long long>(std::min<uint64_t>(v.get<uint64_t>(), LLONG_MAX));
  return v.get<long long>();
}

// A size written negative or beyond what one host simulates would wrap into
// a flash file of gigabytes; such a partition is refused by name.
constexpr long long max_partition_size = 256ll << 20;

uint32_t partition_size(const json &j, const std::string &kind) {
  if (!j.contains("size") || j["size"].is_null()) return 0;
  long long size = signed_number(j["size"]);
  if (size < 0) throw std::runtime_error("partition " + kind + ": size " + std::to_string(size) + " is negative");
  if (size > max_partition_size)
    throw std::runtime_error("partition " + kind + ": size " + std::to_string(size) + " is larger than the " +
                             std::to_string(max_partition_size) + " bytes a partition may have");
  return static_cast<uint32_t>(size);
}

partition partition_from(const json &j) {
  partition p;
  std::string kind = j.at("kind").get<std::string>();
  if (!partition_kind_from_name(kind, &p.kind)) throw std::runtime_error("unknown partition kind " + kind);
  get_num(j, "subtype", &p.subtype);
  unsigned v = 0;
  get_num(j, "mcdi_type", &v), p.mcdi_type = v;
  p.size = partition_size(j, kind);
  v = 0, get_num(j, "erase_size", &v), p.erase_size = v;
  v = 0, get_num(j, "write_size", &v), p.write_size = v;
  get(j, "mtd", &p.mtd);
  get(j, "ports", &p.ports);
  get(j, "file", &p.file);
  if (!p.file.empty()) require_file_in_host_dir(p.file);
  return p;
}

port port_from(const json &j) {
  port p;
  p.name = j.at("name").get<std::string>();
  if (j.contains("mac")) p.mac = mac_from(j["mac"]);
  get_num(j, "device", &p.device);
  get_num(j, "function", &p.function);
  get(j, "phy_type", &p.phy_type);
  get_num(j, "flags", &p.flags);
  get(j, "driver_version", &p.driver_version);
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
void fill_defaults(const json &j, adapter *a) {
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

adapter adapter_from(const json &j) {
  adapter a;
  unsigned v;
  get_num(j, "domain", &a.domain);
  get_num(j, "bus", &a.bus);
  v = a.vendor_id, get_num(j, "vendor_id", &v), a.vendor_id = static_cast<uint16_t>(v);
  v = 0, get_num(j, "device_id", &v), a.device_id = static_cast<uint16_t>(v);
  v = a.subsys_vendor_id, get_num(j, "subsys_vendor_id", &v), a.subsys_vendor_id = static_cast<uint16_t>(v);
  v = 0, get_num(j, "subsys_device_id", &v), a.subsys_device_id = static_cast<uint16_t>(v);
  if (j.contains("vpd")) a.vpd = bytes_from_hex(j["vpd"].get<std::string>());
  if (j.contains("vpd_options")) {
    const json &o = j["vpd_options"];
    get(o, "config_cap", &a.vpd_opts.config_cap);
    get(o, "cap_list", &a.vpd_opts.cap_list);
    get(o, "ready_polls", &a.vpd_opts.ready_polls);
    get(o, "sysfs_file", &a.vpd_opts.sysfs_file);
    get(o, "sysfs_readable", &a.vpd_opts.sysfs_readable);
  }
  if (j.contains("ports"))
    for (const auto &p : j["ports"]) a.ports.push_back(port_from(p));
  if (j.contains("partitions"))
    for (const auto &p : j["partitions"]) a.partitions.push_back(partition_from(p));
  fill_defaults(j, &a);
  if (j.contains("controller")) {
    const json &c = j["controller"];
    get(c, "metadata", &a.controller.metadata);
    if (c.contains("reject_rc")) a.controller.reject_rc = errno_from(c["reject_rc"]);
    if (c.contains("status")) a.controller.status = status_from(c["status"]);
  }
  return a;
}

void host_from(const json &j, host *h) {
  int format = 0;
  get(j, "format", &format);
  if (format != format_version) throw std::runtime_error("unsupported format " + std::to_string(format));
  if (j.contains("kind")) {
    std::string kind = j["kind"].get<std::string>();
    if (!host_kind_from_name(kind, &h->kind)) throw std::runtime_error("unknown host kind " + kind);
  }
  get(j, "kernel_release", &h->kernel_release);
  get(j, "euid", &h->euid);
  get(j, "driver_loaded", &h->driver_loaded);
  get(j, "driver_mcdi", &h->driver_mcdi);
  get(j, "driver_ethtool_reset", &h->driver_ethtool_reset);
  get(j, "module_listing", &h->module_listing);
  get_num(j, "control_major", &h->control_major);
  if (j.contains("mtd")) {
    const json &m = j["mtd"];
    get(m, "proc_mtd", &h->mtd.proc_mtd);
    get(m, "mtdchar_loaded", &h->mtd.mtdchar_loaded);
    get(m, "mtdchar_available", &h->mtd.mtdchar_available);
    get(m, "mtdblock_loaded", &h->mtd.mtdblock_loaded);
    get(m, "mtdblock_available", &h->mtd.mtdblock_available);
    get(m, "dev_nodes", &h->mtd.dev_nodes);
    get(m, "proc_mtd_text", &h->mtd.proc_mtd_text);
  }
  if (j.contains("clock")) {
    get(j["clock"], "start", &h->clock.start);
    get(j["clock"], "elapsed_us", &h->clock.elapsed_us);
  }
  if (j.contains("state_dir")) {
    const json &d = j["state_dir"];
    get(d, "owner", &h->state_look.owner);
    get_num(d, "mode", &h->state_look.mode);
    h->state_look.mode &= 07777;
    get(d, "link", &h->state_look.link);
  }
  get(j, "events_file", &h->events_file);
  if (!h->events_file.empty()) require_file_in_host_dir(h->events_file);
  if (j.contains("interfaces"))
    for (const auto &i : j["interfaces"]) {
      interface x;
      x.name = i.at("name").get<std::string>();
      if (i.contains("kind")) x.kind = iface_kind_from(i["kind"].get<std::string>());
      get(i, "driver", &x.driver);
      get(i, "vlan_of", &x.vlan_of);
      if (i.contains("mac")) x.mac = mac_from(i["mac"]);
      get_num(i, "flags", &x.flags);
      h->interfaces.push_back(x);
    }
  if (j.contains("adapters"))
    for (const auto &a : j["adapters"]) h->adapters.push_back(adapter_from(a));
  uint64_t flash = 0;
  for (const auto &a : h->adapters)
    for (const auto &p : a.partitions) flash += p.size;
  if (flash > max_host_flash)
    throw std::runtime_error("partitions of " + std::to_string(flash) + " bytes in all; at most " +
                             std::to_string(max_host_flash) + " are simulated");
  if (j.contains("nodes"))
    for (const auto &n : j["nodes"]) {
      device_node d;
      d.path = n.at("path").get<std::string>();
      unsigned mode = 0;
      get_num(n, "mode", &mode);
      d.mode = mode;
      get_num(n, "major", &d.major);
      get_num(n, "minor", &d.minor);
      h->nodes.push_back(d);
    }
  if (j.contains("faults"))
    for (const auto &f : j["faults"]) {
      fault x;
      x.op = f.at("op").get<std::string>();
      get(f, "target", &x.target);
      get(f, "nth", &x.nth);
      get(f, "times", &x.times);
      if (f.contains("errno")) x.error = errno_from(f["errno"]);
      get(f, "short", &x.short_len);
      std::string label = "fault " + x.op + (x.target.empty() ? "" : " " + x.target) + ": ";
      if (f.contains("word_at") != f.contains("word")) throw std::runtime_error(label + "word_at and word go together");
      if (f.contains("word_at")) {
        long long at = signed_number(f["word_at"]);
        if (at < 0) throw std::runtime_error(label + "word_at " + std::to_string(at) + " is negative");
        x.word_at = static_cast<long>(std::min<long long>(at, LONG_MAX));
        get_num(f, "word", &x.word);
      }
      if (f.contains("bus_info")) x.bus_info = f["bus_info"].get<std::string>();
      std::string why;
      if (!fault_shape_fits(x, &why)) throw std::runtime_error(label + why);
      h->faults.push_back(x);
    }
}

// Flash files are named after the adapter's address and the partition's
// place, kind and controller type, so a reader of the directory can tell them apart.
std::string flash_file_name(const adapter &a, size_t index, const partition &p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "flash/%04x-%02x-%02zu-%s-%x.bin", a.domain, a.bus, index,
                partition_kind_name(p.kind), p.mcdi_type);
  return buf;
}

// Every file the host directory holds has one owner: two partitions on one
// flash file, or a flash file that is the host file or the event log, would
// overwrite each other when the host is saved.
void require_distinct_files(const host &h) {
  std::set<std::string> taken{"host.json"};
  auto claim = [&](const std::string &name) {
    if (name.empty()) return;
    if (!taken.insert(fs::path(name).lexically_normal().string()).second)
      throw std::runtime_error("file " + name + " is taken by another partition, the host file or the event log");
  };
  claim(h.events_file);
  for (const auto &a : h.adapters)
    for (const auto &p : a.partitions) claim(p.file);
  // ... and so would a name given to one partition that a save gives
  // another one without a name.
  for (const auto &a : h.adapters)
    for (size_t i = 0; i < a.partitions.size(); i++)
      if (a.partitions[i].file.empty()) claim(flash_file_name(a, i, a.partitions[i]));
}

bool write_file(const fs::path &path, const void *data, size_t len) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(len));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

bool load_host(const std::string &dir, host *out, std::string *err) {
  fs::path base(dir);
  fs::path file = base / "host.json";
  std::ifstream in(file);
  if (!in) {
    *err = file.string() + ": cannot open";
    return false;
  }
  host h;
  try {
    json j = json::parse(in);
    host_from(j, &h);
    require_distinct_files(h);
  } catch (const std::exception &e) {
    *err = file.string() + ": " + e.what();
    return false;
  }
  // A partition without a file (or a missing file) starts erased; a short
  // file is padded as erased flash. The bytes are read when first used.
  for (auto &a : h.adapters)
    for (auto &p : a.partitions) {
      if (p.file.empty()) {
        // Partitions made from an adapter's generation carry their bytes.
        if (p.contents.empty()) p.contents = flash_contents::erased(p.size);
        else p.contents.resize(p.size, 0xFF);
        continue;
      }
      std::string path = (base / p.file).string();
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        *err = path + ": a directory, not a flash file";
        return false;
      }
      uintmax_t length = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
      if (ec) length = 0;
      if (length > p.size) {
        *err = path + ": larger than the partition";
        return false;
      }
      p.contents = flash_contents::in_file(path, p.size, length == p.size);
    }
  // Versions and strings a hand-written file asks for go into the flash
  // now; from then on the flash files carry them.
  if (!apply_recorded(file.string(), &h, err)) {
    *err = file.string() + ": " + *err;
    return false;
  }
  h.state_dir = (base / "state").string();
  *out = std::move(h);
  return true;
}

bool save_host(const std::string &dir, host &h, std::string *err) {
  fs::path base(dir);
  std::error_code ec;
  fs::create_directories(base / "flash", ec);
  if (!ec) fs::create_directories(base / "state", ec);
  if (ec) {
    *err = dir + ": " + ec.message();
    return false;
  }
  for (auto &a : h.adapters)
    for (size_t i = 0; i < a.partitions.size(); i++) {
      partition &p = a.partitions[i];
      if (p.file.empty()) p.file = flash_file_name(a, i, p);
      fs::path path = base / p.file;
      fs::create_directories(path.parent_path(), ec);
      if (!p.contents.save_to(path.string())) {
        *err = path.string() + ": cannot write";
        return false;
      }
    }
  std::string text = to_json(h).dump(2) + "\n";
  if (!write_file(base / "host.json", text.data(), text.size())) {
    *err = (base / "host.json").string() + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace sim
