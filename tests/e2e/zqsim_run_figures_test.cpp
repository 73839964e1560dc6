// The figures a run leaves for benchmarks (zqsim --stats, --record,
// --replay; docs/benchmark.md), and the deterministic ones asserted: host
// calls per port and flash commands per partition. Speed is never asserted
// here; scripts/bench.sh shows it.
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
  // "Dorran2 dynamic_cfg:00 0x500 erase" -> modelled µs spent and least, summed
  std::map<std::string, std::pair<double, double>> flash_time;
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
    if (name == "flash_time") {
      std::string adapter, board, part, type, op;
      double spent = 0, least = 0;
      words >> adapter >> board >> part >> type >> op >> spent >> least;
      auto &sum = f.flash_time[board + " " + part + " " + type + " " + op];
      sum.first += spent;
      sum.second += least;
      continue;
    }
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
  ASSERT_TRUE(ensure_host(host, "wide:2"));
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

// Host calls per port, from 2 to 8 adapters: what depends only on the host
// or an adapter ("/proc/mtd", partition contents) is read once per run, and
// what a port's controller says of a partition type is asked once, so the
// calls grow with the ports alone. Before, the status report read
// "/proc/mtd" once per catalogue probe: 1405 calls per port at 8 adapters,
// 1.30 times those at 2; and asked the controller again for every
// catalogue entry and port check: 576.
TEST_F(ZqsimRunFigures, HostCallsPerPort) {
  struct row {
    const char *name;
    std::vector<std::string> tool;
    double most_per_port_at_8;  // now: status 243, inventory 215, list 198
    double most_growth;         // calls per port at 8 adapters / at 2; now 1.00 each
  } rows[] = {
      {"status", {"zqupdate"}, 255, 1.02},
      {"inventory", {"zqinventory"}, 225, 1.02},
      {"list", {"zqupdate", "--list"}, 210, 1.02},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    double two = run(2, r.tool).per_port(), eight = run(8, r.tool).per_port();
    EXPECT_LE(eight, r.most_per_port_at_8);
    EXPECT_LE(eight / two, r.most_growth) << two << " -> " << eight;
  }
}

// Flash commands per partition against the protocol's least, summed over a
// board's adapters: every partition is read once for the same contents, and
// only the sectors whose bytes change are erased and written, so the tools
// send exactly the least (the least is a property of the host and the
// protocol, asserted too).
TEST_F(ZqsimRunFigures, FlashCommandsPerPartition) {
  struct expect {
    const char *partition;
    unsigned long long least_commands;
  };
  struct row {
    const char *name;
    std::vector<std::string> tool;
    std::vector<expect> flash;  // every partition the run reads, writes or erases
  };
  const std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  const std::string bundle = image("bundle.img", "13", "1", "7.8.0.1000");
  // Both write through the one Dorran2 port: the controller firmware and the
  // configuration over MTD, the bundle over MCDI version 2. Both reset the
  // adapter after the write, whose controller may then hold its partitions
  // otherwise: what is read again after it is read for new contents.
  const std::vector<expect> write_common = {
      {"Dorran2 dynamic_cfg:00 0x500 read", 32},   // once before the reset (both ports together), once after
      {"Dorran2 dynamic_cfg:00 0x500 write", 1},   // only the first 4K sector changed: its one chunk
      {"Dorran2 dynamic_cfg:00 0x500 erase", 1},   // and its erase; the other fifteen are left alone
      {"Dorran2 status:00 0x1600 read", 1},
  };
  auto with = [&](std::vector<expect> more) {
    more.insert(more.end(), write_common.begin(), write_common.end());
    return more;
  };
  const row rows[] = {
      {"status",
       {"zqupdate"},
       {
           {"Dorran2 dynamic_cfg:00 0x500 read", 16},  // not again over MCDI for the second port
           {"Dorran2 bundle_metadata:00 0x1e01 read", 17},
           {"Brena dynamic_cfg:00 0x5 read", 4},  // the probe's first read is not repeated
           {"Brena dynamic_cfg:00 0x6 read", 4},
       }},
      {"inventory",
       {"zqinventory"},
       {
           {"Dorran2 dynamic_cfg:00 0x500 read", 16},
           {"Dorran2 bundle_metadata:00 0x1e01 read", 17},
           {"Brena dynamic_cfg:00 0x5 read", 4},
           {"Brena dynamic_cfg:00 0x6 read", 4},
       }},
      {"write controller firmware",
       {"zqupdate", "--write", "-y", "-i", "eth0", "--image=" + mc},
       // What the partition held is read first; erased, it takes the image without an erase.
       with({{"Dorran2 mcfw:25 0x100 read", 128},
             {"Dorran2 mcfw:25 0x100 write", 1},
             {"Dorran2 bundle_metadata:00 0x1e01 read", 34}})},  // once for every kind's version, before and after
      {"write bundle",
       {"zqupdate", "--write", "-y", "-i", "eth0", "--image=" + bundle},
       with({{"Dorran2 bundle:01 0x1e00 read", 2081},
             {"Dorran2 bundle:01 0x1e00 write", 4},
             {"Dorran2 bundle_metadata:00 0x1e01 read", 17}})},  // the bundle written, its metadata is news
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    run_figures f = run(2, r.tool);
    for (const auto &e : r.flash) {
      SCOPED_TRACE(e.partition);
      ASSERT_TRUE(f.flash.count(e.partition));
      const flash_figure &got = f.flash.at(e.partition);
      EXPECT_EQ(got.least_commands, e.least_commands);
      EXPECT_EQ(got.commands, got.least_commands);
      EXPECT_EQ(got.bytes, got.least_bytes);
    }
    EXPECT_EQ(f.flash.size(), r.flash.size()) << "a partition the run was not expected to touch";
  }
}

// The modelled device time (sleeps and the adapters' work on the virtual
// clock) grows with the ports alone, and never beats the least that the
// same model gives for the same work.
TEST_F(ZqsimRunFigures, DeviceTimePerPort) {
  const std::vector<std::vector<std::string>> tools = {{"zqupdate"}, {"zqinventory"}, {"zqupdate", "--list"}};
  for (const auto &tool : tools) {
    SCOPED_TRACE(tool.back());
    run_figures two = run(2, tool), eight = run(8, tool);
    double per_two = two.values.at("device_us") / two.values.at("ports");
    double per_eight = eight.values.at("device_us") / eight.values.at("ports");
    EXPECT_GT(per_two, 0);
    EXPECT_NEAR(per_eight / per_two, 1.0, 0.02) << per_two << " -> " << per_eight;
    EXPECT_GT(eight.values.at("device_limit_us"), 0);
    EXPECT_LE(eight.values.at("device_limit_us"), eight.values.at("device_us"));
  }
}

// Modelled device time against the least the same model gives for the
// same work: the reports within 1.5 times it, a controller firmware write
// and the configuration sync that records its version within 1.1 times.
TEST_F(ZqsimRunFigures, DeviceTimeAgainstTheLeast) {
  const std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  struct row {
    const char *name;
    std::vector<std::string> tool;
    double most;
  } rows[] = {
      {"status", {"zqupdate"}, 1.5},
      {"inventory", {"zqinventory"}, 1.5},
      {"write controller firmware", {"zqupdate", "--write", "-y", "-i", "eth0", "--image=" + mc}, 1.1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    run_figures f = run(8, r.tool);
    EXPECT_LE(f.values.at("device_us"), r.most * f.values.at("device_limit_us"))
        << f.values.at("device_us") << " against " << f.values.at("device_limit_us");
    if (r.most > 1.1) continue;
    // The sync: the configuration's erases and writes, 1 sector of 16.
    double spent = 0, least = 0;
    for (const char *op : {"erase", "write"}) {
      const auto &t = f.flash_time.at(std::string("Dorran2 dynamic_cfg:00 0x500 ") + op);
      spent += t.first;
      least += t.second;
    }
    EXPECT_GT(least, 0);
    EXPECT_LE(spent, 1.1 * least) << spent << " against " << least;
    EXPECT_EQ(f.flash.at("Dorran2 dynamic_cfg:00 0x500 erase").commands, 1u);
  }
}

}  // namespace
