// The update tool under one fault at a time: each row of the table is a host,
// a fault (or an edit of the host), a command, and the exit status and
// message the run must end with. After every row the same invariants are
// checked on what the run left behind, from the host directory and its
// event log, whatever the row:
// - every interface has the flags it had before the run, unless the run
//   said that it was left down;
// - every update start the controller took is followed by one update finish;
// - a partition the run changed holds the new image, or the run failed;
// - no version is recorded for an image that is not on flash;
// - an image that is on flash whole, and that the controller did not refuse,
//   has its version recorded, also when the run failed after writing it
//   (recorded on flash, or in the configuration the run saved instead),
//   unless the run said that its version could not be recorded;
// - every dynamic configuration that parsed before still parses;
// - no progress line counts past 100 percent;
// - zqsim itself ends with 0, 1 or 2 (and, in Ulvo mode, run_program checks
//   that the output is a readable document).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/ulvo_hosts.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace ulvo_hosts;

json shaped(const std::string &op, const std::string &target, const std::string &member, const json &value,
            int nth = 1, int times = 0) {
  return {{"op", op}, {"target", target}, {member, value}, {"nth", nth}, {"times", times}};
}

// CRC-32 as image trailers carry it: reflected, from 0, no final inversion.
uint32_t image_crc(const std::string &bytes) {
  uint32_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// A whole 4 KiB run of erased bytes in the code, where the MTD backend may
// leave out writing what an erase already put there.
void erased_run_in_the_code(std::string *file) { file->replace(40 + 4096, 4096, 4096, '\xff'); }

// The extra version 2.9.0.7, in the header bytes that carry it.
void extra_version_2907(std::string *file) {
  (*file)[26] = 2, (*file)[27] = 9, (*file)[30] = 0, (*file)[31] = 7;
}

// The image files the rows write, made once: name, catalogue type, subtype,
// version and code size, for the demo's Q520 (Dorran2) and Brena adapters and
// the ESXi template's Dorran; a patch, when given, edits the file before its
// CRC trailer is made again.
struct image_file {
  const char *key, *type, *subtype, *version;
  const char *code_size = "6000";
  void (*patch)(std::string *file) = nullptr;
};
const image_file kImages[] = {
    {"mc", "3", "37", "7.8.0.1000"},        // Q520 controller firmware: MTD
    {"uefi", "12", "0", "2.8.0.0"},         // Q520 UEFI ROM: MCDI only
    {"brena_mc", "3", "20", "4.2.2.1010"},  // Brena controller firmware: MTD
    {"dorran_mc", "3", "33", "6.6.2.1010"}, // ESXi Dorran controller firmware: MCDI on the control device
    {"fpga", "6", "7", "1.2.0.0"},          // an FPGA bitfile for a partition a row adds to the Q520
    {"mc_erased_run", "3", "37", "7.8.0.1001", "12288", erased_run_in_the_code},
    {"gwyl_rom", "2", "5", "5.2.0.1", "6000", extra_version_2907},  // a boot ROM of subtype 5
};

struct matrix_row {
  const char *name;
  const char *base;                      // template the host is made from
  json faults;                           // the host file's fault list
  std::function<void(json &)> edit;      // other changes to the host file, if any
  std::vector<std::string> args;         // zqupdate's arguments; "{key}" names an image file
  int status;                            // zqupdate's exit status
  std::string message;                   // found on standard error (standard output in Ulvo mode)
  bool may_leave_down = false;           // the run says the interface stays down
  bool saves_configuration = false;      // the run saves a configuration it could not write
  std::function<void(const std::string &host)> prepare = {};            // before the run
  std::function<void(const std::string &host, const run_result &)> check = {};  // row's own check
};

const std::vector<std::string> kWriteEth0 = {"--write", "-s", "-i", "eth0"};

std::vector<std::string> args(std::vector<std::string> head, const std::string &image) {
  head.push_back("--image={" + image + "}");
  return head;
}

const std::vector<matrix_row> &rows();

// Where a partition file belongs in the host file.
struct partition_place {
  size_t adapter;
  std::string kind;
  unsigned subtype, mcdi_type;
};

// Everything the invariants compare: the host file, the flash files and
// what --show says was recorded, per adapter.
struct host_state {
  json host;
  std::map<std::string, std::string> flash;  // partition file -> contents
  std::map<std::string, std::string> kinds;  // partition file -> kind
  std::map<std::string, partition_place> places;  // partition file -> where it is
  std::map<std::string, std::vector<std::string>> recorded;  // adapter line -> its "recorded" lines
};

// Host files write numbers as numbers or as strings in C notation.
unsigned number_of(const json &j) {
  return j.is_string() ? static_cast<unsigned>(std::stoul(j.get<std::string>(), nullptr, 0)) : j.get<unsigned>();
}

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool is_configuration_kind(const std::string &kind) {
  return kind.find("cfg") != std::string::npos || kind == "bundle_metadata";
}

// `show_text` is what --show printed for the host, when the caller has it
// already. What --show says was recorded comes from the configuration
// partitions alone: when none differs from `base`'s, neither does that.
host_state read_state(const std::string &host, std::string show_text = "", const host_state *base = nullptr) {
  host_state s;
  s.host = load(host);
  for (size_t a = 0; a < s.host["adapters"].size(); ++a)
    for (const json &p : s.host["adapters"][a]["partitions"])
      if (p.contains("file")) {
        std::string file = p["file"];
        s.flash[file] = slurp(fs::path(host) / file);
        s.kinds[file] = p["kind"];
        s.places[file] = {a, p["kind"], number_of(p["subtype"]), number_of(p["mcdi_type"])};
      }
  if (base && show_text.empty()) {
    bool same = true;
    for (const auto &[file, contents] : s.flash) {
      auto old = base->flash.find(file);
      if (is_configuration_kind(s.kinds[file]) && (old == base->flash.end() || old->second != contents)) same = false;
    }
    if (same) {
      s.recorded = base->recorded;
      return s;
    }
  }
  if (show_text.empty()) show_text = run_zqsim({"--host", host, "--show"}).out;
  std::istringstream show(show_text);
  std::string adapter;
  for (std::string line; std::getline(show, line);) {
    if (line.rfind("adapter ", 0) == 0) adapter = line.substr(0, line.find(' ', 8));
    if (line.rfind("  recorded ", 0) == 0) s.recorded[adapter].push_back(line);
  }
  return s;
}

// "0x1043" or 4163: host files write flags either way.
long flags_of(const json &j) {
  if (!j.contains("flags")) return 0x1043;
  return j["flags"].is_string() ? std::stol(j["flags"].get<std::string>(), nullptr, 0) : j["flags"].get<long>();
}

std::map<std::string, long> interface_flags(const json &h) {
  std::map<std::string, long> flags;
  for (const json &a : h["adapters"])
    for (const json &p : a["ports"]) flags[p["name"]] = flags_of(p);
  for (const json &i : h["interfaces"]) flags[i["name"]] = flags_of(i);
  return flags;
}

bool is_firmware_kind(const std::string &kind) {
  return kind.find("cfg") == std::string::npos && kind != "status" && kind != "bundle_metadata";
}

// The adapter line ("adapter 0000:04") of a flash file named
// "flash/<domain>-<bus>-...".
std::string adapter_of(const std::string &file) {
  std::string name = fs::path(file).filename().string();
  return "adapter " + name.substr(0, 4) + ":" + name.substr(5, 2);
}

void check_update_finishes(const std::string &events) {
  // "mcdi eth0 v1 update_start 0x100": keyed by interface and type.
  static const std::regex start(R"(^mcdi (\S+) v\d update_start (0x[0-9a-f]+)$)"),
      finish(R"(^mcdi (\S+) v\d update_finish (0x[0-9a-f]+)( -> .*)?$)");
  std::map<std::string, int> open;  // started updates waiting for their finish
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, start)) {
      std::string key = m[1].str() + " " + m[2].str();
      EXPECT_EQ(open[key], 0) << "a second update start before the finish of " << key;
      open[key] = 1;
    } else if (std::regex_match(line, m, finish)) {
      std::string key = m[1].str() + " " + m[2].str();
      EXPECT_EQ(open[key], 1) << "an update finish without its start: " << line;
      open[key] = 0;
    }
  }
  for (const auto &[key, n] : open) EXPECT_EQ(n, 0) << "no update finish after the start of " << key;
}

// The interfaces of each adapter, by adapter index.
std::map<std::string, size_t> adapter_of_interface(const json &h) {
  std::map<std::string, size_t> of;
  for (size_t a = 0; a < h["adapters"].size(); ++a)
    for (const json &p : h["adapters"][a]["ports"]) of[p["name"]] = a;
  return of;
}

// Whether the controller took the update of that partition: its update
// finish, if one was asked for, did not fail, and an adapter that keeps a
// status record noted it with no error and no complaint about a signature.
bool update_accepted(const host_state &s, const partition_place &at, const std::string &events) {
  static const std::regex failed_finish(R"(^mcdi (\S+) v\d update_finish (0x[0-9a-f]+) -> .*$)"),
      status(R"(^status (\S+) ([a-z_]+):([0-9a-f]+) update_err (\d+) verify (\d+)$)");
  std::map<std::string, size_t> adapter = adapter_of_interface(s.host);
  bool keeps_status = false;
  for (const json &p : s.host["adapters"][at.adapter]["partitions"]) keeps_status |= p["kind"] == "status";
  bool noted = false, refused = false;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, failed_finish) && adapter[m[1].str()] == at.adapter &&
        std::stoul(m[2].str(), nullptr, 16) == at.mcdi_type)
      return false;
    if (std::regex_match(line, m, status) && adapter[m[1].str()] == at.adapter && m[2].str() == at.kind &&
        std::stoul(m[3].str(), nullptr, 16) == at.subtype) {
      noted = true;
      refused = m[4].str() != "0" || std::stoul(m[5].str()) > 1;
    }
  }
  return keeps_status ? noted && !refused : true;
}

// The word --show gives a kind's version under.
std::string recorded_word(const std::string &kind) {
  if (kind == "exp_rom") return "bootrom";
  if (kind == "phy_fw") return "phy";
  return kind;
}

void check_progress(const std::string &out) {
  static const std::regex percent(R"(\[ *(\d+)%\])");
  for (std::sregex_iterator it(out.begin(), out.end(), percent), end; it != end; ++it)
    EXPECT_LE(std::stoi((*it)[1].str()), 100) << (*it)[0].str();
}

// What --show says was recorded after the run, with every configuration the
// run saved to its state directory in place of the partition it could not
// write: such a copy is the record the run leaves for the operator.
std::map<std::string, std::vector<std::string>> recorded_with_saved_copies(const std::string &host,
                                                                            const host_state &after) {
  static const std::regex saved(R"(^dynamic_cfg_([0-9a-f]+):([0-9a-f]+):([0-9a-f]+)\.([0-9a-f]+)_\d+\.bin$)");
  std::string copy = host + "-with-saved-copies";
  bool any = false;
  if (fs::exists(host + "/state"))
    for (const auto &entry : fs::directory_iterator(host + "/state")) {
      std::smatch m;
      std::string name = entry.path().filename().string();
      if (!std::regex_match(name, m, saved)) continue;
      if (!any) {
        fs::remove_all(copy);
        fs::copy(host, copy, fs::copy_options::recursive);
        any = true;
      }
      unsigned domain = std::stoul(m[1].str(), nullptr, 16), bus = std::stoul(m[2].str(), nullptr, 16),
               device = std::stoul(m[3].str(), nullptr, 16), function = std::stoul(m[4].str(), nullptr, 16);
      for (const json &a : after.host["adapters"]) {
        if (number_of(a["domain"]) != domain || number_of(a["bus"]) != bus) continue;
        for (size_t port = 0; port < a["ports"].size(); ++port) {
          const json &p = a["ports"][port];
          if (number_of(p["device"]) != device || number_of(p["function"]) != function) continue;
          for (const json &part : a["partitions"]) {
            bool reaches = part["ports"].empty() ||
                           std::find(part["ports"].begin(), part["ports"].end(), json(port)) != part["ports"].end();
            if (part["kind"] == "dynamic_cfg" && reaches && part.contains("file"))
              fs::copy_file(entry.path(), copy + "/" + part["file"].get<std::string>(),
                            fs::copy_options::overwrite_existing);
          }
        }
      }
    }
  if (!any) return after.recorded;
  host_state with = read_state(copy);
  fs::remove_all(copy);
  return with.recorded;
}

class ZqupdateFaultMatrix : public ::testing::Test {
 protected:
  // The rows share one process, their images and their base hosts, so that a
  // row costs a zqsim run or two (the tool, and a look at the configurations
  // when it changed them); images are made when a row first asks for one.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zqupdate-matrix-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The image file of that key, with the code it carries between header and CRC.
  static const std::pair<std::string, std::string> &image(const std::string &key) {
    auto made = images_.find(key);
    if (made != images_.end()) return made->second;
    std::string path = dir_ + "/" + key + ".img";
    for (const image_file &i : kImages)
      if (key == i.key) {
        EXPECT_EQ(run_zqsim({"--make-image", path, i.type, i.subtype, i.version, i.code_size}).status, 0);
        if (i.patch) {
          std::string file = slurp(path);
          i.patch(&file);
          uint32_t crc = image_crc(file.substr(0, file.size() - 4));
          for (int b = 0; b < 4; ++b) file[file.size() - 4 + b] = static_cast<char>(crc >> (8 * b));
          std::ofstream(path, std::ios::binary) << file;
        }
      }
    std::string bytes = slurp(path);
    return images_[key] = {path, bytes.size() > 44 ? bytes.substr(40, bytes.size() - 44) : ""};
  }

  // The template's host, made once and copied for each row.
  static std::string base_host(const std::string &name) {
    std::string base = dir_ + "/base-" + name;
    if (!fs::exists(base)) {
      run_result made = run_zqsim({"--host", base, "--template", name, "--show"});
      EXPECT_EQ(made.status, 0) << made.err;
      bases_[name] = read_state(base, made.out);
    }
    return base;
  }

  static std::string dir_;
  static std::map<std::string, std::pair<std::string, std::string>> images_;  // key -> path, code
  static std::map<std::string, host_state> bases_;
  void run_row(const matrix_row &row);
};

std::string ZqupdateFaultMatrix::dir_;
std::map<std::string, std::pair<std::string, std::string>> ZqupdateFaultMatrix::images_;
std::map<std::string, host_state> ZqupdateFaultMatrix::bases_;

TEST_F(ZqupdateFaultMatrix, EveryRowEndsAsItSaysAndKeepsTheInvariants) {
  for (const matrix_row &row : rows()) {
    SCOPED_TRACE(row.name);
    run_row(row);
  }
}

void ZqupdateFaultMatrix::run_row(const matrix_row &row) {
  std::string base = base_host(row.base);
  const host_state &before = bases_[row.base];
  std::string host = dir_ + "/" + row.name;
  fs::remove_all(host);
  fs::copy(base, host, fs::copy_options::recursive);
  // A row's host goes when the row ends, however it ends.
  struct removed_at_end {
    std::string path;
    ~removed_at_end() { fs::remove_all(path); }
  } cleanup{host};
  // "{mc}" and the like name the image files, "{host}" the row's host.
  auto expand = [&](std::string text) {
    for (const image_file &i : kImages)
      for (size_t at; (at = text.find("{" + std::string(i.key) + "}")) != std::string::npos;)
        text.replace(at, std::strlen(i.key) + 2, image(i.key).first);
    for (size_t at; (at = text.find("{host}")) != std::string::npos;) text.replace(at, 6, host);
    return text;
  };
  json h = load(host);
  h["faults"] = json::parse(expand(row.faults.dump()));
  if (row.edit) row.edit(h);
  save(host, h);
  if (row.prepare) row.prepare(host);

  std::vector<std::string> argv = {"--host", host, "--events", host + "/events.log", "zqupdate"};
  std::string written_code, written_version;  // of the image the row writes
  for (const std::string &a : row.args) {
    for (const image_file &i : kImages)
      if (a.find("{" + std::string(i.key) + "}") != std::string::npos) {
        written_code = image(i.key).second;
        written_version = i.version;
      }
    argv.push_back(expand(a));
  }
  run_result r = run_zqsim(argv);
  bool ulvo = std::find(row.args.begin(), row.args.end(), "--ulvo") != row.args.end();

  // The row's own outcome.
  EXPECT_EQ(r.status, row.status) << r.err;
  const std::string &said = ulvo ? r.out : r.err;
  EXPECT_NE(said.find(expand(row.message)), std::string::npos)
      << "standard error:\n" << r.err << "standard output:\n" << r.out;
  if (row.check) row.check(host, r);

  // The invariants.
  ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status;
  host_state after = read_state(host, "", &before);
  std::map<std::string, long> flags_before = interface_flags(before.host), flags_after = interface_flags(after.host);
  for (const auto &[name, flags] : flags_before) {
    if (flags_after[name] == flags) continue;
    // Only where the row's message says that it is left down.
    EXPECT_TRUE(row.may_leave_down && r.status != 0)
        << name << " left with flags " << flags_after[name] << " instead of " << flags;
  }
  std::string events = slurp(host + "/events.log");
  check_update_finishes(events);
  check_progress(r.out);

  std::map<std::string, bool> adapter_has_new;  // adapter line -> the image is on one of its partitions
  std::map<std::string, std::vector<std::string>> recorded;  // adapter line -> what the run recorded
  bool said_unrecorded = r.err.find("its version could not be recorded") != std::string::npos;
  for (const auto &[file, contents] : after.flash) {
    // A partition the row added has no file in the base host: anything on it
    // came from the run.
    auto old = before.flash.find(file);
    if ((old != before.flash.end() && old->second == contents) || !is_firmware_kind(after.kinds[file])) continue;
    bool is_new = !written_code.empty() && contents.compare(0, written_code.size(), written_code) == 0;
    EXPECT_TRUE(is_new || r.status != 0) << file << " holds neither its old nor its new content after a success";
    if (!is_new) continue;
    adapter_has_new[adapter_of(file)] = true;
    if (said_unrecorded || !update_accepted(after, after.places[file], events)) continue;
    if (recorded.empty()) recorded = recorded_with_saved_copies(host, after);
    std::string want = recorded_word(after.kinds[file]) + " " + written_version;
    bool found = false;
    for (const std::string &line : recorded[adapter_of(file)]) {
      size_t at = line.find(" " + want);
      size_t end = at + want.size() + 1;
      found |= at != std::string::npos && (end == line.size() || line[end] == ',');
    }
    EXPECT_TRUE(found) << file << " holds the image whole, but " << want << " is not recorded";
  }
  for (const auto &[adapter, lines] : after.recorded) {
    const std::vector<std::string> &old = before.recorded.at(adapter);
    ASSERT_EQ(lines.size(), old.size()) << adapter;
    for (size_t i = 0; i < lines.size(); ++i) {
      bool unreadable = lines[i].find(" unreadable") != std::string::npos;
      // A configuration the run could not write back is in the state
      // directory instead (the row's check reads it back).
      if (unreadable && !row.saves_configuration) {
        EXPECT_NE(old[i].find(" unreadable"), std::string::npos) << adapter << ": " << lines[i];
      }
      if (lines[i] != old[i] && !unreadable) {
        EXPECT_TRUE(adapter_has_new[adapter]) << "recorded without the image on flash: " << lines[i];
      }
    }
  }
}


// Flips one byte inside the Q520's dynamic configuration: its checksum no
// longer holds.
void damage_q520_configuration(const std::string &host) {
  std::string path = host + "/flash/0000-04-01-dynamic_cfg-500.bin";
  std::string bytes = slurp(path);
  bytes[28] = static_cast<char>(bytes[28] ^ 0x21);
  std::ofstream(path, std::ios::binary) << bytes;
}

void set_controller_status(json &h, const char *member, const json &value) {
  for (json &a : h["adapters"]) a["controller"]["status"][member] = value;
}

// An installed image in a Q520 partition (its flash file's name from
// "flash/0000-04-"), which a new image can only be erased over: erased
// flash, as the template leaves firmware partitions, takes one without an
// erase, and the rows that fail an erase would fail nothing.
// Erased flash has no file, so the partition's size comes from the host file.
std::function<void(const std::string &)> installed_image(const char *file) {
  return [file](const std::string &host) {
    std::string name = std::string("flash/0000-04-") + file;
    size_t size = 0;
    const json h = json::parse(slurp(host + "/host.json"));
    for (const json &a : h["adapters"])
      for (const json &p : a["partitions"])
        if (p.value("file", "") == name) size = std::stoul(p["size"].get<std::string>(), nullptr, 0);
    ASSERT_NE(size, 0u) << name;
    std::ofstream(host + "/" + name, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
  };
}

// The flash file of the Q520's controller firmware is as the template made it.
void q520_controller_firmware_untouched(const std::string &host, const run_result &) {
  // Erased flash has no file.
  EXPECT_FALSE(std::filesystem::exists(host + "/flash/0000-04-00-mcfw-100.bin"));
}

// The demo's MTD devices: mtd8 is the Q520's controller firmware, mtd9 its
// dynamic configuration, mtd3 and mtd6 the Brena ports' configurations.
// The Q520's UEFI ROM is reached through MCDI only.
const std::vector<matrix_row> &rows() {
  const std::vector<std::string> write_all = {"--write", "-s"};
  const std::vector<std::string> write_eth2 = {"--write", "-s", "-i", "eth2"};
  const std::vector<std::string> ulvo_write = {"--ulvo", "--write", "-i", "eth0"};
  static const std::vector<matrix_row> table = {
      {"no_fault", "demo", json::array(), {}, args(kWriteEth0, "mc"), 0, ""},

      // Starting the run: the image file, standard output, the driver, the ports.
      {"image_unlookable", "demo", {fault("stat", "{mc}", "EACCES")}, {}, args(kWriteEth0, "mc"), 1,
       "{mc}: Permission denied\n"},
      {"image_unreadable", "demo", {fault("read", "{mc}", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "{mc}: Input/output error\n"},
      {"image_short_read", "demo", {shaped("read", "{mc}", "short", 100)}, {}, args(kWriteEth0, "mc"), 1,
       "{mc}: "},
      {"output_file_refused", "demo", {fault("reopen_stream", "{host}/out.txt", "EACCES")}, {},
       args({"--write", "-s", "-i", "eth0", "--output-file={host}/out.txt"}, "mc"), 1,
       "{host}/out.txt: Permission denied\n"},
      {"driver_not_loaded", "no-driver", json::array(), {}, args(kWriteEth0, "mc"), 1,
       "The Veltra network adapter driver (zqc) is not loaded.\n"},
      {"no_adapters", "empty", json::array(), {}, args(write_all, "mc"), 1, "No Veltra adapters found\n"},
      {"interfaces_unlisted", "demo", {fault("list_dir", "/sys/class/net", "EACCES")}, {}, args(write_all, "mc"), 1,
       "Fatal error: Permission denied (13)\n"},
      {"not_an_adapter", "demo", json::array(), {}, args({"--write", "-s", "-i", "eno1"}, "mc"), 2,
       "eno1 is not a valid MAC address or Veltra adapter name\n"},
      // Whether the named interface is a port cannot be told: no answer is guessed.
      {"adapter_name_unverifiable", "demo", {fault("ioctl", "eth0:0x8946:0x3", "EPERM")}, {}, args(kWriteEth0, "mc"),
       1, "Fatal error: Operation not permitted (1)\n"},
      {"image_for_another_adapter", "demo", json::array(), {}, args(write_eth2, "mc"), 1,
       "{mc} cannot be applied to eth2\n"},
      {"bus_information_malformed", "demo", {shaped("ioctl", "eth0:0x8946:0x3", "bus_info", "0000:zz:00.0")}, {},
       args(write_all, "mc"), 1,
       "eth0: Could not parse the bus information \"0000:zz:00.0\" that the driver gives\n"
       "Fatal error: Invalid argument (22)\n"},
      // Taken as it came, it would lead sysfs reads and journal files elsewhere.
      {"bus_information_with_trailing_text", "demo",
       {shaped("ioctl", "eth0:0x8946:0x3", "bus_info", "0000:04:00.0/../../x")}, {}, args(write_all, "mc"), 1,
       "eth0: Could not parse the bus information \"0000:04:00.0/../../x\" that the driver gives\n"
       "Fatal error: Invalid argument (22)\n"},
      {"bus_information_with_control_characters", "demo",
       {shaped("ioctl", "eth0:0x8946:0x3", "bus_info", "\x1b[2J0000:04")}, {}, args(write_all, "mc"), 1,
       "eth0: Could not parse the bus information \"\\x1b[2J0000:04\" that the driver gives\n"},
      {"pci_device_id_unreadable", "demo", {fault("open", "/sys/bus/pci/devices/0000:04:00.0/device", "EACCES")}, {},
       args(kWriteEth0, "mc"), 1, "eth0: Could not read the PCI IDs of this port; not updating it\n"},
      {"esxi_interface_name_too_long", "esxi", json::array(),
       [](json &h) {
         h["interfaces"].push_back({{"name", "vmnic1234567890123"}, {"kind", "other_driver"}, {"driver", "ixgben"}});
       },
       {"--list"}, 0, ""},
      {"esxi_interface_name_leads_out_of_dev", "esxi", json::array(), {},
       args({"--write", "-s", "-i", "../tmp/x"}, "dorran_mc"), 2,
       "../tmp/x is not a valid MAC address or Veltra adapter name\n"},
      {"esx_control_node_unmakeable", "esx", {fault("mknod", "", "EROFS")}, {}, {"--write", "-s"}, 1,
       "could not create /dev/zqc_control"},
      {"configuration_list_unreadable", "demo", {fault("open", "/proc/mtd", "EACCES")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not read the dynamic configuration: Permission denied\n"},

      // Before the write: configurations, partitions, the interface, the backup.
      {"other_port_configuration_unopenable", "demo", {fault("open", "/dev/mtd6", "EIO")}, {},
       args(write_eth2, "brena_mc"), 1, "eth2: Could not open dynamic config for interface eth3\n"},
      {"partition_unopenable", "demo", {fault("open", "/dev/mtd8", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not open partition for controller firmware\n"},
      // The 44th socket of this run is the one for the interface flags.
      {"no_socket_for_the_interface", "demo", {fault("socket", "", "EMFILE", 16, 1)}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not open socket\n"},
      {"interface_flags_unreadable", "demo", {fault("ioctl", "eth0:0x8913", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not read device flags\n"},
      {"interface_not_taken_down", "demo", {fault("ioctl", "eth0:0x8914", "EPERM", 1, 1)}, {}, args(kWriteEth0, "mc"),
       1, "eth0: Could not set device flag\n"},
      {"interface_not_brought_back", "demo", {fault("ioctl", "eth0:0x8914", "EPERM", 2, 1)}, {},
       args(kWriteEth0, "mc"), 1,
       "eth0: Could not restore device flags (Operation not permitted); the interface is left down\n", true},
      {"interface_not_brought_back_ulvo", "demo", {fault("ioctl", "eth0:0x8914", "EPERM", 2, 1)}, {},
       args(ulvo_write, "mc"), 1,
       "<Message id=\"5\"> Update failure. Could not restore device flags (Operation not permitted); the interface "
       "is left down.</Message>",
       true},
      {"old_image_unreadable", "demo", {fault("read", "/dev/mtd8", "EIO")}, {},
       args({"--write", "-s", "--backup", "-i", "eth0"}, "mc"), 1,
       "Failed to read partition eth0 zqc_mcfw:25 offset 0 size 4096\n"
       "eth0: Could not read old controller firmware (Input/output error); not writing it without a backup\n",
       false, false, {}, q520_controller_firmware_untouched},
      {"backup_unsaved", "demo", {fault("write", "/var/lib/zqutils/MCPU_3_37_v7.6.1.1006.dat.tmp", "ENOSPC")}, {},
       args({"--write", "-s", "--backup", "-i", "eth0"}, "mc"), 1, "eth0: Could not save old controller firmware\n",
       false, false,
       [](const std::string &host) { std::ofstream(host + "/state/MCPU_3_37_v7.6.1.1006.dat") << "an earlier backup"; },
       [](const std::string &host, const run_result &r) {
         q520_controller_firmware_untouched(host, r);
         EXPECT_EQ(slurp(host + "/state/MCPU_3_37_v7.6.1.1006.dat"), "an earlier backup");
         EXPECT_FALSE(fs::exists(host + "/state/MCPU_3_37_v7.6.1.1006.dat.tmp"));
       }},
      {"backup_not_renamed", "demo", {fault("rename", "/var/lib/zqutils/MCPU_3_37_v7.6.1.1006.dat", "EIO")}, {},
       args({"--write", "-s", "--backup", "-i", "eth0"}, "mc"), 1, "eth0: Could not save old controller firmware\n",
       false, false, {}, q520_controller_firmware_untouched},

      // The write: MTD, MCDI on a socket, MCDI on the ESXi control device.
      {"erase_refused", "demo", {fault("ioctl", "0x40084d02", "EPERM")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not write new controller firmware image\n", false, false, installed_image("00-mcfw-100.bin")},
      {"erase_fails", "demo", {fault("ioctl", "0x40084d02", "EIO", 3, 1)}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not write new controller firmware image\n", false, false, installed_image("00-mcfw-100.bin")},
      {"second_mtd_chunk_unsupported", "demo", {fault("write", "/dev/mtd8", "EOPNOTSUPP", 2, 1)}, {},
       args(write_all, "mc"), 1,
       "eth0: Could not write new controller firmware image\nFatal error: Input/output error (5)\n"},
      {"mtd_writes_short", "demo", {shaped("write", "/dev/mtd8", "short", 100)}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not write new controller firmware image\n"},
      {"mtd_seek_fails", "demo", {fault("lseek", "/dev/mtd8", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not write new controller firmware image\n"},
      {"mtd_close_fails", "demo", {fault("close", "/dev/mtd8", "EIO")}, {}, args(kWriteEth0, "mc"), 0, ""},
      {"mcdi_write_unsupported", "demo", {fault("mcdi", "0x3a", "EOPNOTSUPP")}, {}, args(write_all, "uefi"), 1,
       "eth0: Could not write new UEFI ROM image\nFatal error: Input/output error (5)\n"},
      // An FPGA bitfile erased only as far as it reaches, over MCDI, and not
      // silent, so that the progress lines are seen: the last sector erased
      // ends past the image.
      {"fpga_erased_on_demand", "demo", json::array(),
       [](json &h) {
         h["adapters"][1]["partitions"].push_back({{"kind", "fpga"}, {"subtype", 7}, {"mcdi_type", "0xb00"},
                                                   {"size", "0x40000"}, {"erase_size", "0x10000"}, {"mtd", false}});
       },
       args({"--write", "-y", "-i", "eth0"}, "fpga"), 0, ""},
      {"mcdi_update_start_fails", "demo", {fault("mcdi", "0x38", "EIO")}, {}, args(kWriteEth0, "uefi"), 1,
       "Failed to prepare for NVRAM update: Input/output error\n"},
      {"mcdi_erase_fails", "demo", {fault("mcdi", "0x3b", "EIO", 2, 1)}, {}, args(kWriteEth0, "uefi"), 1,
       "Failed to erase NVRAM sector: Input/output error\n", false, false, installed_image("05-uefi-d00.bin")},
      {"mcdi_write_fails", "demo", {fault("mcdi", "0x3a", "EIO", 5, 1)}, {}, args(kWriteEth0, "uefi"), 1,
       "error 5 (Input/output error) doing nv-write MCDI ioctl on 10001\n"
       "Failed to write NVRAM sector: Input/output error\n"},
      {"mcdi_update_finish_fails", "demo", {fault("mcdi", "0x3c", "EIO")}, {}, args(kWriteEth0, "uefi"), 1,
       "Failed to finish NVRAM update: Input/output error\n"},
      // The partition was found: "not supported" is no missing partition.
      {"mcdi_update_finish_unsupported", "demo", {fault("mcdi", "0x3c", "EOPNOTSUPP")}, {}, args(kWriteEth0, "uefi"),
       1,
       "Failed to finish NVRAM update: Operation not supported\neth0: Could not write new UEFI ROM image\n"
       "Fatal error: Input/output error (5)\n"},
      {"mcdi_information_short", "demo", {shaped("mcdi", "eth0:0x37", "short", 8)}, {}, args(kWriteEth0, "uefi"), 0,
       ""},
      {"mcdi_information_of_another_type", "demo",
       {{{"op", "mcdi"}, {"target", "eth0:0x37"}, {"word_at", 0}, {"word", "0x100"}, {"times", 0}}}, {},
       args(kWriteEth0, "uefi"), 1, "{uefi} cannot be applied to eth0\n"},
      {"mcdi_reads_short", "demo", {shaped("mcdi", "eth0:0x39", "short", 100)}, {},
       args({"--write", "-s", "--backup", "-i", "eth0"}, "uefi"), 1,
       "eth0: Could not read old UEFI ROM (Input/output error); not writing it without a backup\n"},
      {"mcdi_metadata_subtype_too_wide", "demo",
       {{{"op", "mcdi"}, {"target", "eth0:0x52"}, {"word_at", 8}, {"word", "0x10025"}, {"times", 0}}}, {},
       args(kWriteEth0, "mc"), 0, ""},
      {"esxi_mcdi_write_unsupported", "esxi", {fault("mcdi", "0x3a", "EOPNOTSUPP")}, {},
       args({"--write", "-s", "-i", "vmnic4"}, "dorran_mc"), 1,
       "vmnic4: Could not write new controller firmware image\nFatal error: Input/output error (5)\n"},
      {"ulvo_write_fails", "demo", {fault("ioctl", "0x40084d02", "EIO")}, {}, args(ulvo_write, "mc"), 1,
       "<Message id=\"8\"> Update failure. Could not write new image.</Message>", false, false,
       installed_image("00-mcfw-100.bin")},
      // A fatal end before the adapter's Application element: no bundle
      // version was read, so none is reported.
      {"configuration_unreadable_ulvo", "demo", {fault("read", "/dev/mtd9", "EIO", 2, 0)}, {}, args(ulvo_write, "mc"),
       1, "\t<Device display=\"Zenthra Q520-25G Adapter\">\n\t</Device>\n"},

      // After the write: the controller's verdict, resets, the status record.
      // The controller's code is its own; as an errno, 3 would read "No such process".
      {"controller_reports_update_error", "demo", json::array(),
       [](json &h) { set_controller_status(h, "update_err", 3); }, args(kWriteEth0, "mc"), 1,
       "eth0: An error occurred when finishing the update\n"
       "eth0: The adapter reports update error 3, a code whose meaning this tool does not know\n"
       "eth0: Could not write new controller firmware image\nFatal error: Input/output error (5)\n"},
      {"controller_requires_signed_images", "demo", json::array(),
       [](json &h) { set_controller_status(h, "require_signed", true); }, args(kWriteEth0, "mc"), 1,
       "ERROR: Adapter may require a signed update."},
      // Once the image is on flash, a later step that fails says so, and its
      // version is recorded all the same (the invariants check it).
      {"status_partition_unreachable", "demo", {fault("socket", "", "EMFILE", 18, 1)}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not open status partition for reading\n"
       "eth0: The new controller firmware image is written, but reading the adapter's update status failed: Too "
       "many open files\n"},
      {"status_record_short", "demo", {shaped("mcdi", "eth0:0x39", "short", 8, 1, 0)}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not read status from status partition\n"
       "eth0: The new controller firmware image is written, but reading the adapter's update status failed: "
       "Input/output error\n"},
      {"partition_not_reopened_after_the_write", "demo", {fault("open", "/dev/mtd8", "EIO", 2, 1)}, {},
       args(kWriteEth0, "mc"), 1,
       "eth0: The new controller firmware image is written, but opening its partition again failed: Input/output "
       "error\n"},
      {"adapter_reset_fails", "demo", {fault("ioctl", "0x8946:0x34", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: The new controller firmware image is written, but resetting the adapter failed: Input/output error\n"
       "eth0: To complete this firmware upgrade, you must power-off and then power-on the\nsystem or the network "
       "adapter.\nFatal error: Input/output error (5)\n"},
      {"adapter_reset_fails_ulvo", "demo", {fault("ioctl", "0x8946:0x34", "EIO")}, {}, args(ulvo_write, "mc"), 1,
       "<Message id=\"0\"> Update failure. The new image is written, but resetting the adapter failed: Input/output "
       "error. Power-cycle the adapter to complete the update.</Message>"},
      {"adapter_not_reset", "demo",
       {fault("ioctl", "0x8946:0x34", "EOPNOTSUPP"), fault("ioctl", "0x89f3:0xc70d", "EOPNOTSUPP")}, {},
       args(kWriteEth0, "mc"), 0, "eth0: adapter is still running the old firmware version.\n"},

      // Writing the versions back.
      {"configuration_damaged", "demo", json::array(), {}, args(kWriteEth0, "mc"), 0, "", false, false,
       damage_q520_configuration},
      {"configuration_unreadable", "demo", {fault("read", "/dev/mtd9", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "Failed to read partition eth0 zqc_dynamic_cfg:00 offset 0 size 4096\n"},
      // A retry that succeeds says so after the failure the first try printed.
      {"configuration_written_at_the_second_try", "demo", {fault("write", "/dev/mtd9", "EIO", 1, 1)}, {},
       args(kWriteEth0, "mc"), 0,
       "Failed to write partition eth0 zqc_dynamic_cfg:00\n"
       "eth0: Writing the version information failed (Input/output error); the second attempt succeeded\n"},
      {"configuration_erased_at_the_second_try", "demo", {fault("ioctl", "/dev/mtd9", "EIO", 1, 1)}, {},
       args(kWriteEth0, "mc"), 0,
       "Failed to erase partition eth0 zqc_dynamic_cfg:00\n"
       "eth0: Writing the version information failed (Input/output error); the second attempt succeeded\n"},
      {"mcdi_configuration_written_at_the_second_try", "demo", {fault("mcdi", "0x3a", "EIO", 1, 1)},
       [](json &h) {
         for (json &part : h["adapters"][1]["partitions"])
           if (part["kind"] == "dynamic_cfg") part["mtd"] = false;
       },
       args(kWriteEth0, "mc"), 0,
       "Failed to write NVRAM sector: Input/output error\n"
       "eth0: Writing the version information failed (Input/output error); the second attempt succeeded\n"},
      // The first write reached flash but its device did not open again; the
      // retry opens it first.
      {"configuration_device_reopened_at_the_retry", "demo", {fault("open", "/dev/mtd9", "EIO", 3, 1)}, {},
       args(kWriteEth0, "mc"), 0,
       "eth0: Writing the version information failed (Input/output error); the second attempt succeeded\n"},
      {"configuration_device_never_reopened", "demo", {fault("open", "/dev/mtd9", "EIO", 3, 0)}, {},
       args(kWriteEth0, "mc"), 1,
       "eth0: Could not write version information (Input/output error); the configuration was saved to "
       "/var/lib/zqutils/dynamic_cfg_0000:04:00.0_"},
      {"configuration_never_written", "demo", {fault("write", "/dev/mtd9", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not write version information (Input/output error); the configuration was saved to "
       "/var/lib/zqutils/dynamic_cfg_0000:04:00.0_",
       false, true, {},
       [](const std::string &host, const run_result &) {
         // The saved copy, put back on flash, holds the versions the run recorded.
         for (const auto &entry : fs::directory_iterator(host + "/state"))
           if (entry.path().filename().string().rfind("dynamic_cfg_", 0) == 0)
             fs::copy_file(entry.path(), host + "/flash/0000-04-01-dynamic_cfg-500.bin",
                           fs::copy_options::overwrite_existing);
         EXPECT_NE(run_zqsim({"--host", host, "--show"}).out.find("  recorded eth0: mcfw 7.8.0.1000,"),
                   std::string::npos);
       }},
      {"configuration_erase_refused", "demo", {fault("ioctl", "/dev/mtd9", "EIO")}, {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not write version information (Input/output error); the configuration was saved to "},
      {"configuration_never_written_ulvo", "demo", {fault("write", "/dev/mtd9", "EIO")}, {}, args(ulvo_write, "mc"), 1,
       "<Message id=\"0\"> Update failure. Could not write version information (Input/output error); the "
       "configuration was saved to /var/lib/zqutils/dynamic_cfg_0000:04:00.0_",
       false, true},
      // A configuration with no room for one more record: the firmware is
      // written, its version is not recorded, and the run fails saying so.
      {"version_record_does_not_fit", "demo", json::array(),
       [](json &h) {
         for (json &part : h["adapters"][1]["partitions"])
           if (part["kind"] == "dynamic_cfg") {
             part["size"] = "0x48";
             part["erase_size"] = "0x48";
             part.erase("file");
           }
         h["adapters"][1]["ports"][0]["recorded"] = {{"versions", {{"mumfw", "2.1.0.5"}}}};
       },
       args(kWriteEth0, "mc"), 1,
       "eth0: The new controller firmware image is written, but its version could not be recorded: No space left "
       "on device\nFatal error: No space left on device (28)\n"},
      {"other_port_ids_unreadable", "demo", {fault("open", "/sys/bus/pci/devices/0000:04:00.1/vendor", "EACCES", 1, 0)},
       {}, args(kWriteEth0, "mc"), 1,
       "eth0: Could not open dynamic config for interface eth1\neth0: Could not read the PCI IDs of eth1\n"
       "Fatal error: No such device (19)\n"},

      // A boot ROM restore needs the version the bundle metadata records; one
      // that cannot read it has not restored anything.
      {"restore_bootrom_metadata_unreadable", "demo", {fault("mcdi", "eth0:0x39", "EIO")}, {},
       {"--restore-bootrom", "-i", "eth0"}, 1,
       "eth0: Could not read the boot ROM version from the bundle metadata (Input/output error); the boot ROM is not "
       "restored\nFatal error: Input/output error (5)\n"},
      {"restore_bootrom_metadata_short", "demo", {shaped("mcdi", "eth0:0x39", "short", 100, 1, 0)}, {},
       {"--restore-bootrom", "-i", "eth0"}, 1,
       "eth0: Could not read the boot ROM version from the bundle metadata (Input/output error); the boot ROM is not "
       "restored\n"},

      // A compare whose image fits ends as the shown report does.
      {"ulvo_compare_fits", "demo", json::array(), {}, args({"--ulvo"}, "mc"), 0,
       "\t<Device display=\"Zenthra Q520-25G Adapter\">\n\t</Device>\n"},
      {"silent_compare_fits", "demo", json::array(), {}, args({"-s", "-i", "eth0"}, "mc"), 0, "", false, false, {},
       [](const std::string &, const run_result &r) { EXPECT_EQ(r.err, ""); }},

      // Shared firmware written through one Brena port is recorded for the other.
      {"brena_shared_firmware_recorded_for_both_ports", "demo", json::array(), {}, args(write_eth2, "brena_mc"), 0, "",
       false, false, {},
       [](const std::string &host, const run_result &) {
         std::string show = run_zqsim({"--host", host, "--show"}).out;
         EXPECT_NE(show.find("  recorded eth3: mcfw 4.2.2.1010,"), std::string::npos) << show;
       }},
      // Through the block device nothing is erased first: a run of erased
      // bytes in the image is written like any other (the invariants compare
      // the flash with the image).
      {"block_device_writes_erased_runs", "demo", json::array(),
       [](json &h) {
         h["mtd"]["mtdchar_loaded"] = false;
         h["mtd"]["mtdchar_available"] = false;
         h["mtd"]["mtdblock_loaded"] = true;
       },
       args(kWriteEth0, "mc_erased_run"), 0, "", false, false,
       [](const std::string &host) {
         std::ofstream(host + "/flash/0000-04-00-mcfw-100.bin", std::ios::binary) << std::string(0x80000, '\0');
       },
       [](const std::string &host, const run_result &) {
         EXPECT_NE(slurp(host + "/events.log").find("mtd write mtdblock8 4096 4096"), std::string::npos);
       }},
      // A boot ROM of subtype 5 on an adapter of subsystem vendor 0x103C: its
      // extra version goes under "V1", its version under "V6".
      {"oem_boot_rom_extra_version", "demo", json::array(),
       [](json &h) {
         h["adapters"][0]["subsys_vendor_id"] = "0x103c";
         for (json &part : h["adapters"][0]["partitions"])
           if (part["kind"] == "exp_rom") part["subtype"] = 5;
       },
       args(write_eth2, "gwyl_rom"), 0, "", false, false, {},
       [](const std::string &host, const run_result &) {
         std::string show = run_zqsim({"--host", host, "--show"}).out;
         EXPECT_NE(show.find("V1 \"2.9.0.7\""), std::string::npos) << show;
         EXPECT_NE(show.find("V6 \"5.2.0.1\""), std::string::npos) << show;
       }},
  };
  return table;
}

}  // namespace
