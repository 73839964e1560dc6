// The figures a run leaves for benchmarks (zqsim --stats, --record,
// --replay; docs/benchmark.md), and the deterministic ones asserted: host
// calls per port and flash commands per partition. Speed is never asserted
// here; scripts/bench.sh shows it.
//
// The bounds below hold for the tools as they are. Where the tools' own
// caching and the flash-traffic minimum are still to come, a line marked
// TIGHTEN says what the bound becomes then.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/zqupdate_host_test.h"

namespace {

namespace fs = std::filesystem;

struct flash_figure {
  unsigned long long commands = 0, bytes = 0, least_commands = 0, least_bytes = 0;
};

struct run_figures {
  std::map<std::string, double> values;  // "ports", "calls", "calls.open", ...
  // "Dorran2 dynamic_cfg:00 0x500 read" -> summed over that board's adapters
  std::map<std::string, flash_figure> flash;
  std::map<std::string, std::string> routes;
  double per_port() const { return values.at("calls") / values.at("ports"); }
};

run_figures read_figures(const std::string &path) {
  run_figures f;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name != "flash") {
      words >> f.values[name];
      continue;
    }
    std::string adapter, board, part, type, op, routes;
    flash_figure x;
    words >> adapter >> board >> part >> type >> op >> routes >> x.commands >> x.bytes >> x.least_commands >>
        x.least_bytes;
    flash_figure &sum = f.flash[board + " " + part + " " + type + " " + op];
    sum.commands += x.commands;
    sum.bytes += x.bytes;
    sum.least_commands += x.least_commands;
    sum.least_bytes += x.least_bytes;
    f.routes[board + " " + part + " " + type + " " + op] = routes;
  }
  return f;
}

class ZqsimRunFigures : public ZqupdateHostTest {
 protected:
  // The figures of one tool run on a fresh host of `adapters` adapters.
  run_figures run(unsigned adapters, const std::vector<std::string> &tool, run_result *out = nullptr) {
    std::string h = dir + "/wide" + std::to_string(adapters) + "-" + std::to_string(++runs_);
    std::string stats = h + ".stats";
    std::vector<std::string> args = {"--host", h, "--template", "wide:" + std::to_string(adapters), "--stats", stats};
    args.insert(args.end(), tool.begin(), tool.end());
    run_result r = run_zqsim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (out) *out = r;
    return read_figures(stats);
  }
  unsigned runs_ = 0;
};

TEST_F(ZqsimRunFigures, StatsCountTheHostAndEveryCall) {
  run_figures f = run(3, {"zqupdate", "--list"});
  EXPECT_EQ(f.values["adapters"], 3);
  EXPECT_EQ(f.values["ports"], 6);
  double sum = 0;
  for (const auto &[name, v] : f.values)
    if (name.rfind("calls.", 0) == 0) sum += v;
  EXPECT_EQ(sum, f.values["calls"]);
  EXPECT_GT(f.values["calls.open"], 0);
  EXPECT_GT(f.values["cpu_ns"], 0);
  EXPECT_GT(f.values["peak_rss_kb"], 0);
  EXPECT_TRUE(f.flash.empty()) << "listing ports touches no flash";
}

// A recorded run plays back on its answers alone, to the same output; a
// tool that asks for something else is stopped at the first call that differs.
TEST_F(ZqsimRunFigures, ReplayAnswersAsTheHostDid) {
  std::string rec = dir + "/status.rec", stats = dir + "/status.stats", replayed = dir + "/replay.stats";
  run_result recorded =
      run_zqsim({"--host", host, "--template", "wide:2", "--stats", stats, "--record", rec, "zqupdate", "-i", "eth0"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  fs::remove_all(host);  // the replay needs no host
  run_result again = run_zqsim({"--replay", rec, "--stats", replayed});
  EXPECT_EQ(again.out, recorded.out);
  EXPECT_EQ(again.err, recorded.err);
  EXPECT_EQ(again.status, recorded.status);
  run_figures live = read_figures(stats), played = read_figures(replayed);
  EXPECT_EQ(played.values["calls"], live.values["calls"]);
  EXPECT_GT(played.values["cpu_ns"], 0);
  EXPECT_GT(played.values["recording_kb"], 0);
  EXPECT_GE(played.values["peak_rss_kb"], played.values["rss_start_kb"]);

  // The same recording, but the tool asked about another port.
  std::string bytes;
  {
    std::ifstream in(rec, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t at = bytes.find("eth0");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = '1';
  std::ofstream(rec, std::ios::binary | std::ios::trunc) << bytes;
  run_result other = run_zqsim({"--replay", rec});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err.rfind("zqsim: replay: call ", 0), 0u) << other.err;

  run_result missing = run_zqsim({"--replay", dir + "/none.rec"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "zqsim: " + dir + "/none.rec: cannot open\n");
}

// Host calls per port, from 2 to 8 adapters. Today the status report reads
// "/proc/mtd" once per catalogue probe, so its calls per port grow with the
// host; the inventory and the list are already flat.
TEST_F(ZqsimRunFigures, HostCallsPerPort) {
  struct row {
    const char *name;
    std::vector<std::string> tool;
    double most_per_port_at_8;  // today: status 1405, inventory 345, list 280
    double most_growth;         // calls per port at 8 adapters / at 2; today 1.30, 1.03, 0.99
  } rows[] = {
      // TIGHTEN: status within 10% (growth <= 1.10) once "/proc/mtd" and the
      // partition lookups are read once per run, and far fewer calls per port.
      {"status", {"zqupdate"}, 1550, 1.40},
      // TIGHTEN: inventory fewer calls per port once bundle metadata is read once.
      {"inventory", {"zqinventory"}, 380, 1.10},
      {"list", {"zqupdate", "--list"}, 310, 1.10},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    double two = run(2, r.tool).per_port(), eight = run(8, r.tool).per_port();
    EXPECT_LE(eight, r.most_per_port_at_8);
    EXPECT_LE(eight / two, r.most_growth) << two << " -> " << eight;
  }
}

// Flash commands per partition against the protocol's least, summed over a
// board's adapters. The least is a property of the host and the protocol
// and is asserted exactly; what the tools send today is an upper bound.
TEST_F(ZqsimRunFigures, FlashCommandsPerPartition) {
  struct expect {
    const char *partition;
    unsigned long long most_commands;  // today's count
    unsigned long long least_commands;
  };
  struct row {
    const char *name;
    std::vector<std::string> tool;
    std::vector<expect> flash;  // every partition the run reads, writes or erases
  };
  const std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  const row rows[] = {
      {"status",
       {"zqupdate"},
       {
           // TIGHTEN: 16: the C7A2 dynamic configuration read once per run,
           // not again over MCDI for the second port.
           {"Dorran2 dynamic_cfg:00 0x500 read", 279, 16},
           // TIGHTEN: 17: bundle metadata read once.
           {"Dorran2 bundle_metadata:00 0x1e01 read", 85, 17},
           // TIGHTEN: 4 each: the header is not read again.
           {"Brena dynamic_cfg:00 0x5 read", 5, 4},
           {"Brena dynamic_cfg:00 0x6 read", 5, 4},
       }},
      {"inventory",
       {"zqinventory"},
       {
           {"Dorran2 dynamic_cfg:00 0x500 read", 16, 16},
           {"Dorran2 bundle_metadata:00 0x1e01 read", 85, 17},  // TIGHTEN: 17
           {"Brena dynamic_cfg:00 0x5 read", 4, 4},
           {"Brena dynamic_cfg:00 0x6 read", 4, 4},
       }},
      {"write controller firmware",
       {"zqupdate", "--write", "-y", "-i", "eth0", "--image=" + mc},
       {
           {"Dorran2 mcfw:25 0x100 write", 1, 1},
           {"Dorran2 mcfw:25 0x100 erase", 8, 8},
           {"Dorran2 dynamic_cfg:00 0x500 read", 17, 16},   // TIGHTEN: 16
           {"Dorran2 dynamic_cfg:00 0x500 write", 16, 1},   // TIGHTEN: 1, no 0xFF into erased flash
           {"Dorran2 dynamic_cfg:00 0x500 erase", 16, 16},
           {"Dorran2 status:00 0x1600 read", 1, 1},
           {"Dorran2 bundle_metadata:00 0x1e01 read", 102, 17},  // TIGHTEN: 17
       }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    run_figures f = run(2, r.tool);
    for (const auto &e : r.flash) {
      SCOPED_TRACE(e.partition);
      ASSERT_TRUE(f.flash.count(e.partition));
      const flash_figure &got = f.flash.at(e.partition);
      EXPECT_EQ(got.least_commands, e.least_commands);
      EXPECT_LE(got.commands, e.most_commands);
      EXPECT_GE(got.commands, got.least_commands);
    }
    EXPECT_EQ(f.flash.size(), r.flash.size()) << "a partition the run was not expected to touch";
  }
}

}  // namespace
