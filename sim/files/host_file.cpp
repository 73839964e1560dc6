#include "files/host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "files/host_dir.h"
#include "files/host_file_internal.h"
#include "kernel/errno_names.h"

namespace sim {

namespace {

using json = host_json;
namespace fs = std::filesystem;

// Permission bits read best as they are written in a shell: "0755".
std::string octal(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%o", v);
  return buf;
}

std::string hex(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", width, v);
  return buf;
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

const char *iface_kind_name(iface_kind k) {
  switch (k) {
    case iface_kind::other_driver: return "other_driver";
    case iface_kind::no_ethtool: return "no_ethtool";
    case iface_kind::vlan: return "vlan";
  }
  return "?";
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
    if (i.ethtool_of_device) j["ethtool_of_device"] = true;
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
  return {{"format", host_file_format},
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
  std::map<std::string, std::string> taken{{"host.json", "the host file"}};
  auto claim = [&](const std::string &name, const std::string &who, const char *as) {
    if (name.empty()) return;
    auto [it, added] = taken.emplace(fs::path(name).lexically_normal().string(), who);
    if (!added) throw host_file_error(who + ": " + name + as + " is taken by " + it->second);
  };
  auto place = [](size_t ai, size_t pi) {
    return "adapters[" + std::to_string(ai) + "].partitions[" + std::to_string(pi) + "]";
  };
  claim(h.events_file, "events_file", "");
  for (size_t ai = 0; ai < h.adapters.size(); ai++)
    for (size_t pi = 0; pi < h.adapters[ai].partitions.size(); pi++)
      claim(h.adapters[ai].partitions[pi].file, place(ai, pi) + ".file", "");
  // ... and so would a name given to one partition that a save gives
  // another one without a name.
  for (size_t ai = 0; ai < h.adapters.size(); ai++) {
    const adapter &a = h.adapters[ai];
    for (size_t pi = 0; pi < a.partitions.size(); pi++)
      if (a.partitions[pi].file.empty())
        claim(flash_file_name(a, pi, a.partitions[pi]), place(ai, pi), " (the file a save gives it)");
  }
}

// The text that tells whether a run changed the model: host.json's, with
// the clock as it started. A run that only read still slept, and a clock
// alone is not worth writing a host directory for.
std::string text_as_loaded(const host &h, unsigned long long elapsed_us) {
  json j = to_json(h);
  j["clock"]["elapsed_us"] = elapsed_us;
  return j.dump();
}

bool changed_since_load(const host &h, const std::string &dir) {
  if (h.loaded_dir.empty() || h.loaded_dir != dir) return true;
  for (const auto &a : h.adapters)
    for (const auto &p : a.partitions)
      if (p.contents.changed_since_start()) return true;
  return text_as_loaded(h, 0) != h.loaded_text;
}

void mark_loaded(host *h, const std::string &dir) {
  for (auto &a : h->adapters)
    for (auto &p : a.partitions) p.contents.mark_start();
  h->loaded_dir = dir;
  h->loaded_text = text_as_loaded(*h, 0);
}

std::string without_library_prefix(const std::string &what) {
  // "[json.exception.parse_error.101] parse error at ..." reads as the
  // library's; the rest says where the text stops being JSON.
  if (what.rfind("[json.exception.", 0) == 0) {
    size_t end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

// A directory zqsim uses must be a real directory; a missing one is made
// when a save needs it.
bool check_directory(const std::string &base, const char *rel, std::string *err) {
  struct ::stat st;
  int there = stat_below(base, rel, &st, err);
  if (there < 0) return false;
  if (there > 0 && !S_ISDIR(st.st_mode)) {
    *err = base + "/" + rel + ": " + entry_kind(st.st_mode) + ", not a directory";
    return false;
  }
  return true;
}

// The files host.json names must be regular files (or missing), reached
// without a link: a link would let a run read or write outside the directory.
// `member` names the partition whose size bounds the file.
bool check_named_file(const std::string &base, const std::string &rel, const char *what, uint64_t largest,
                      const std::string &member, std::string *err) {
  struct ::stat st;
  int there = stat_below(base, rel, &st, err);
  if (there <= 0) return there == 0;
  std::string path = (fs::path(base) / rel).string();
  if (S_ISDIR(st.st_mode)) {
    *err = path + ": a directory, not " + what;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = path + ": " + entry_kind(st.st_mode) + ", not " + what;
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > largest) {
    *err = path + ": larger than the " + std::to_string(largest) + " bytes of " + member;
    return false;
  }
  return true;
}

bool check_host_files(const std::string &dir, host &h, std::string *err) {
  if (!check_directory(dir, "flash", err) || !check_directory(dir, "state", err)) return false;
  // The tools' state directory is theirs to read and write: nothing in it
  // may lead out of it.
  if (!check_tree_below(dir, "state", err)) return false;
  if (!h.events_file.empty() && !check_named_file(dir, h.events_file, "an event log", UINT64_MAX, "", err))
    return false;
  for (size_t ai = 0; ai < h.adapters.size(); ai++)
    for (size_t pi = 0; pi < h.adapters[ai].partitions.size(); pi++) {
      const partition &p = h.adapters[ai].partitions[pi];
      const std::string member = "adapters[" + std::to_string(ai) + "].partitions[" + std::to_string(pi) + "]";
      if (!p.file.empty() && !check_named_file(dir, p.file, "a flash file", p.size, member, err)) return false;
    }
  return true;
}

}  // namespace

std::string host_file_text(const host &h) { return to_json(h).dump(2) + "\n"; }

std::string flash_file_of(const adapter &a, size_t index, const partition &p) {
  return p.file.empty() ? flash_file_name(a, index, p) : p.file;
}

bool load_host(const std::string &dir, host *out, std::string *err) {
  const std::string file = (fs::path(dir) / "host.json").string();
  std::string text;
  int read = read_below(dir, "host.json", "a host file", max_host_file_bytes, &text, err);
  if (read <= 0) {
    if (read == 0) *err = file + ": cannot open (" + std::strerror(ENOENT) + ")";
    return false;
  }
  host h;
  try {
    json j;
    try {
      j = json::parse(text);
    } catch (const json::exception &e) {
      throw host_file_error("not JSON: " + without_library_prefix(e.what()));
    }
    read_host_file(j, &h);
    require_distinct_files(h);
    if (!check_host_files(dir, h, err)) return false;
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
        p.contents = flash_contents::in_file(dir, p.file, p.size);
      }
    // Versions and strings a hand-written file asks for go into the flash
    // now; from then on the flash files carry them.
    apply_recorded(j, &h);
  } catch (const std::exception &e) {
    *err = file + ": " + without_library_prefix(e.what());
    return false;
  }
  h.state_dir = (fs::path(dir) / "state").string();
  mark_loaded(&h, dir);
  *out = std::move(h);
  return true;
}

bool save_host(const std::string &dir, host &h, std::string *err) {
  if (!changed_since_load(h, dir)) return true;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *err = dir + ": cannot make the directory (" + ec.message() + ")";
    return false;
  }
  if (!make_dir_below(dir, "state", err)) return false;
  for (auto &a : h.adapters)
    for (size_t i = 0; i < a.partitions.size(); i++) {
      partition &p = a.partitions[i];
      if (p.file.empty()) p.file = flash_file_name(a, i, p);
      if (!p.contents.save_to(dir, p.file, err)) return false;
    }
  std::string text = host_file_text(h);
  if (!write_below(dir, "host.json", std::as_bytes(std::span(text)), err)) return false;
  mark_loaded(&h, dir);
  return true;
}

}  // namespace sim
