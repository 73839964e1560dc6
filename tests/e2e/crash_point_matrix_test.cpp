// Updates stopped between two host calls, as a power loss or kill -9 stops
// them. Each row of the table is a route (a host and an update command); the
// update is stopped (zqsim --stop-after N) as kill -9 stops it after every
// call that changed the host and after a sample of the others, and as a
// power loss does (--power-loss: the state directory keeps only what was
// flushed) after every call that changed what a power loss leaves; after
// every stop the same invariants hold:
// (a) the next status report warns, before anything else, when the stop
//     left the host different both from before the update and from where
//     the whole update leaves it; it never warns when the stop left the host
//     as it was before;
// (b) running the same command again exits 0 and leaves the host as the
//     whole update does: the same status report, inventory and recorded
//     versions and segments on every port, the same firmware on flash, every
//     interface as it was, and nothing left in the journal.
// The host is what item by item a stop saves: the flash, the interface
// flags and the state directory (temporary files of a save that never
// finished left out: no one reads them).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_zqsim.h"

// Named, so that its file-local names meet no other test file's in a batch.
namespace crash_points {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Read in one piece: the tests are built without optimisation, and the
// sweep reads megabytes of flash files after every stop.
std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct host_state {
  std::map<std::string, std::string> files;  // flash/ and state/, by path in the host directory
  std::map<std::string, long> flags;         // by interface
  bool operator==(const host_state &) const = default;
};

long flags_of(const json &j) {
  if (!j.contains("flags")) return 0x1043;
  return j["flags"].is_string() ? std::stol(j["flags"].get<std::string>(), nullptr, 0) : j["flags"].get<long>();
}

host_state read_state(const std::string &host) {
  host_state s;
  for (const char *sub : {"flash", "state"}) {
    fs::path top = fs::path(host) / sub;
    if (!fs::exists(top)) continue;
    for (const auto &e : fs::recursive_directory_iterator(top)) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.ends_with(".tmp")) continue;
      s.files[fs::relative(e.path(), host).string()] = slurp(e.path());
    }
  }
  json h;
  std::ifstream(host + "/host.json") >> h;
  for (const json &a : h["adapters"])
    for (const json &p : a["ports"]) s.flags[p["name"]] = flags_of(p);
  return s;
}

// The flash files of firmware partitions: what a rerun must leave as the
// whole update does (configurations carry generation counts, which differ).
std::map<std::string, std::string> firmware_files(const std::string &host, const host_state &s) {
  json h;
  std::ifstream(host + "/host.json") >> h;
  std::map<std::string, std::string> out;
  for (const json &a : h["adapters"])
    for (const json &p : a["partitions"]) {
      std::string kind = p["kind"];
      if (kind.find("cfg") != std::string::npos || kind == "status" || kind == "bundle_metadata") continue;
      // A partition without its file on disk reads as erased flash.
      if (!p.contains("file")) continue;
      auto f = s.files.find(p["file"]);
      out[p["file"]] = f == s.files.end() ? std::string() : f->second;
    }
  return out;
}

std::vector<std::string> recorded_lines(const std::string &host) {
  std::istringstream show(run_zqsim({"--host", host, "--show"}).out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(show, line);)
    if (line.rfind("  recorded ", 0) == 0 || line.rfind("  bundle metadata", 0) == 0) lines.push_back(line);
  return lines;
}

bool journal_empty(const std::string &host) {
  fs::path j = fs::path(host) / "state" / "journal";
  if (!fs::exists(j)) return true;
  for (const auto &e : fs::directory_iterator(j))
    if (!e.path().filename().string().ends_with(".tmp")) return false;
  return true;
}

const std::string kWarning = "Warning: the update of ";

struct route {
  const char *name;
  const char *base;  // template
  std::vector<std::string> args;  // zqupdate's; "{key}" names a file made by the suite
  // Brings the template's host to where the route starts, if anywhere else.
  std::vector<std::string> before = {};
  // Changes the host directory before that.
  std::function<void(const std::string &host)> shape = {};
};

// A host whose kernel makes no MTD nodes in /dev and that has no state
// directory yet: the update's first partition open makes both, its own
// nodes in the state directory, before the journal's first entry.
void own_nodes_and_no_state_directory(const std::string &host) {
  json h;
  std::ifstream(host + "/host.json") >> h;
  h["mtd"]["dev_nodes"] = false;
  std::ofstream(host + "/host.json") << h.dump(2);
  fs::remove_all(fs::path(host) / "state");
}

void PrintTo(const route &r, std::ostream *os) { *os << r.name; }

const std::vector<route> &routes() {
  static const std::vector<route> table = {
      {"q520_controller_firmware_over_mtd", "demo", {"--write", "-s", "--image={mc}", "-i", "eth0"}},
      {"dorran_controller_firmware_over_mcdi_on_esxi", "esxi",
       {"--write", "-s", "--image={dorran_mc}", "-i", "vmnic4"}},
      {"ipxe_swap", "demo", {"--write", "-s", "--ipxe-image={ipxe}", "-i", "eth0"}},
      {"boot_rom_restore", "demo", {"--restore-bootrom", "-i", "eth0"},
       {"--write", "-s", "--ipxe-image={ipxe}", "-i", "eth0"}},
      {"brena_controller_firmware_shared_by_two_ports", "demo", {"--write", "-s", "--image={brena_mc}"}},
      {"q520_controller_firmware_over_own_mtd_nodes", "demo", {"--write", "-s", "--image={mc}", "-i", "eth0"}, {},
       own_nodes_and_no_state_directory},
  };
  return table;
}

class CrashPoints : public ::testing::TestWithParam<route> {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/crash-points-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    struct image {
      const char *key, *type, *subtype, *version;
    };
    for (const image &i : {image{"mc", "3", "37", "7.8.0.1000"}, image{"dorran_mc", "3", "33", "6.6.2.1010"},
                           image{"brena_mc", "3", "20", "4.2.2.1010"}}) {
      std::string path = dir_ + "/" + i.key + ".img";
      ASSERT_EQ(run_zqsim({"--make-image", path, i.type, i.subtype, i.version, "6000"}).status, 0);
      files_[i.key] = path;
    }
    std::string rom("\x55\xAA\x10", 3);
    rom.resize(8192, '\0');
    std::ofstream(dir_ + "/ipxe.rom", std::ios::binary) << rom;
    files_["ipxe"] = dir_ + "/ipxe.rom";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  std::vector<std::string> expand(const std::vector<std::string> &args) {
    std::vector<std::string> out;
    for (std::string a : args) {
      for (const auto &[key, path] : files_)
        for (size_t at; (at = a.find("{" + key + "}")) != std::string::npos;) a.replace(at, key.size() + 2, path);
      out.push_back(a);
    }
    return out;
  }

  run_result update(const std::string &host, const std::vector<std::string> &zqsim_args,
                    const std::vector<std::string> &tool_args) {
    std::vector<std::string> argv = {"--host", host};
    argv.insert(argv.end(), zqsim_args.begin(), zqsim_args.end());
    argv.push_back("zqupdate");
    std::vector<std::string> expanded = expand(tool_args);
    argv.insert(argv.end(), expanded.begin(), expanded.end());
    return run_zqsim(argv);
  }

  static void copy_host(const std::string &from, const std::string &to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  }

  static std::string dir_;
  static std::map<std::string, std::string> files_;
};

std::string CrashPoints::dir_;
std::map<std::string, std::string> CrashPoints::files_;

struct stop {
  uint64_t after;
  bool power_loss;
};

// Calls to stop after: every one that changed the host and about twenty of
// the others, spread over the run (under the sanitizers a quarter of the
// changing ones and a few others); then, as a power loss, every one that
// changed what a power loss leaves (a flush among them). The others leave
// the host as the change before them did, which the first sweep's samples
// show.
std::vector<stop> stops(const std::vector<uint64_t> &changing, const std::vector<uint64_t> &lasting,
                        uint64_t total) {
  const size_t every = kSanitizerBuild ? 4 : 1;
  std::set<uint64_t> pick;
  for (size_t i = 0; i < changing.size(); i += every) pick.insert(changing[i]);
  uint64_t samples = kSanitizerBuild ? 4 : 20;
  for (uint64_t n = 1; n <= total; n += std::max<uint64_t>(1, total / samples)) pick.insert(n);
  pick.insert(total);
  std::vector<stop> out;
  for (uint64_t n : pick) out.push_back({n, false});
  for (size_t i = 0; i < lasting.size(); i += every) out.push_back({lasting[i], true});
  return out;
}

std::vector<uint64_t> numbers_in(const std::string &file) {
  std::istringstream lines(slurp(file));
  std::vector<uint64_t> out;
  for (uint64_t n; lines >> n;) out.push_back(n);
  return out;
}

TEST_P(CrashPoints, EveryStopIsReportedAndFinishedByTheSameCommand) {
  const route &r = GetParam();
  std::string base = dir_ + "/" + r.name + "-base";
  ASSERT_EQ(run_zqsim({"--host", base, "--template", r.base, "--show"}).status, 0);
  if (r.shape) r.shape(base);
  if (!r.before.empty()) {
    ASSERT_EQ(update(base, {}, r.before).status, 0);
  }
  const host_state before = read_state(base);

  // The whole update, as the reference; once more for the calls that change
  // what a power loss leaves, flushes among them.
  std::string whole = dir_ + "/" + r.name + "-whole";
  std::string changes = dir_ + "/" + r.name + ".changes", stats = dir_ + "/" + r.name + ".stats";
  copy_host(base, whole);
  ASSERT_EQ(update(whole, {"--changes", changes, "--power-loss"}, r.args).status, 0);
  const std::vector<uint64_t> lasting = numbers_in(changes);
  copy_host(base, whole);
  run_result done = update(whole, {"--changes", changes, "--stats", stats}, r.args);
  ASSERT_EQ(done.status, 0) << done.err;
  const std::vector<uint64_t> changing = numbers_in(changes);
  uint64_t total = 0;
  {
    std::istringstream lines(slurp(stats));
    for (std::string name; lines >> name;) {
      if (name == "calls") lines >> total;
      else lines.ignore(1 << 20, '\n');
    }
  }
  ASSERT_FALSE(changing.empty());
  ASSERT_GE(total, changing.back());
  const host_state after = read_state(whole);
  ASSERT_NE(after, before);
  const run_result after_status = update(whole, {}, {});
  const std::string after_inventory = run_zqsim({"--host", whole, "zqinventory"}).out;
  const std::vector<std::string> after_recorded = recorded_lines(whole);
  const auto after_firmware = firmware_files(whole, after);
  ASSERT_EQ(after_status.err.find("Warning"), std::string::npos) << after_status.err;

  // Stops that leave the host alike end alike, whichever way they stopped
  // it: each is checked once.
  std::set<std::string> seen;
  std::string host = dir_ + "/" + r.name + "-stopped";
  size_t warned = 0, checked = 0;
  for (const stop &at : stops(changing, lasting, total)) {
    SCOPED_TRACE((at.power_loss ? "power lost after call " : "stopped after call ") + std::to_string(at.after) +
                 " of " + std::to_string(total));
    copy_host(base, host);
    std::vector<std::string> how = {"--stop-after", std::to_string(at.after)};
    if (at.power_loss) how.push_back("--power-loss");
    run_result stopped = update(host, how, r.args);
    ASSERT_EQ(stopped.status, 137) << stopped.err;
    host_state s = read_state(host);
    // Everything the host directory holds but the clock, which only dates things.
    json model;
    std::ifstream(host + "/host.json") >> model;
    model.erase("clock");
    std::string key = model.dump();
    for (const auto &[f, bytes] : s.files) key += f + '\0' + std::to_string(std::hash<std::string>{}(bytes)) + '\0';
    if (!seen.insert(key).second) continue;
    checked++;

    // (a) The next status report.
    run_result status = update(host, {}, {});
    bool warns = status.err.rfind(kWarning, 0) == 0;
    if (s == before) {
      EXPECT_EQ(status.err.find("Warning"), std::string::npos) << status.err;
    } else if (s != after) {
      EXPECT_TRUE(warns) << status.err;
    }
    warned += warns;
    EXPECT_EQ(read_state(host), s) << "the status report changed the host";

    // (b) The same command again.
    run_result again = update(host, {}, r.args);
    ASSERT_EQ(again.status, 0) << again.err;
    run_result status_again = update(host, {}, {});
    EXPECT_EQ(status_again.out, after_status.out);
    EXPECT_EQ(status_again.err, after_status.err);
    EXPECT_EQ(run_zqsim({"--host", host, "zqinventory"}).out, after_inventory);
    EXPECT_EQ(recorded_lines(host), after_recorded);
    host_state finished = read_state(host);
    EXPECT_EQ(finished.flags, after.flags);
    EXPECT_EQ(firmware_files(host, finished), after_firmware);
    EXPECT_TRUE(journal_empty(host));
    if (HasFailure()) return;
  }
  // The sweep saw stops of both kinds.
  EXPECT_GT(warned, 0u);
  EXPECT_LT(warned, checked);
}

INSTANTIATE_TEST_SUITE_P(Routes, CrashPoints, ::testing::ValuesIn(routes()),
                         [](const ::testing::TestParamInfo<route> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crash_points
