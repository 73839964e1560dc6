// zqsim --capture, run as a separate program over simulated hosts: a
// captured host gives the tools exactly what the original gives them, with
// or without anonymised MACs and serials; capture only reads; hand-written
// minimal host files run the tools.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_zqsim.h"

namespace {

namespace fs = std::filesystem;

class ZqsimCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zqsim-capture-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string new_host(const std::string &name, const std::string &tmpl) {
    std::string host = dir + "/" + name;
    run_result r = run_zqsim({"--host", host, "--template", tmpl, "--show"});
    EXPECT_EQ(r.status, 0) << r.err;
    return host;
  }

  std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Every file of a host directory, concatenated.
  std::string all_files(const std::string &host) {
    std::string out;
    for (const auto &e : fs::recursive_directory_iterator(host))
      if (e.is_regular_file()) out += read(e.path().string());
    return out;
  }

  std::string dir;
};

// What a host gives: --show, then the tool runs a rehearsal would make,
// ending with one update whose event log is kept. Every run's streams and
// status are kept in order.
std::vector<std::string> replay(const std::string &host, const std::string &image, const std::string &events) {
  std::vector<std::string> out;
  auto keep = [&](const std::string &what, const run_result &r) {
    out.push_back(what + "\n" + r.out + "--- stderr\n" + r.err + "--- status " + std::to_string(r.status));
  };
  keep("--show", run_zqsim({"--host", host, "--show"}));
  const std::vector<std::vector<std::string>> runs = {
      {"zqupdate"}, {"zqupdate", "--list"}, {"zqupdate", "--ulvo"}, {"zqinventory"}, {"zqinventory", "--ulvo"}};
  for (const auto &args : runs) {
    std::vector<std::string> all = {"--host", host};
    all.insert(all.end(), args.begin(), args.end());
    std::string what;
    for (const auto &a : args) what += a + " ";
    keep(what, run_zqsim(all));
  }
  keep("write", run_zqsim({"--host", host, "--events", events, "zqupdate", "--write", "-y", "--image=" + image}));
  std::ifstream in(events);
  std::stringstream log;
  log << in.rdbuf();
  out.push_back("events\n" + log.str());
  return out;
}

// The tokens in which two descriptions of the same host differ, as
// anonymised value -> real value; every token differs the same way wherever
// it appears.
std::map<std::string, std::string> replacements(const std::string &real, const std::string &anon) {
  std::istringstream r(real), a(anon);
  std::vector<std::string> rt, at;
  for (std::string t; r >> t;) rt.push_back(t);
  for (std::string t; a >> t;) at.push_back(t);
  EXPECT_EQ(rt.size(), at.size());
  std::map<std::string, std::string> map;
  for (size_t i = 0; i < rt.size() && i < at.size(); i++) {
    if (rt[i] == at[i]) continue;
    auto [it, fresh] = map.emplace(at[i], rt[i]);
    EXPECT_EQ(it->second, rt[i]) << "inconsistent replacement of " << at[i];
  }
  return map;
}

std::string restore(std::string text, const std::map<std::string, std::string> &map) {
  for (const auto &[made, real] : map)
    for (size_t at = 0; (at = text.find(made, at)) != std::string::npos; at += real.size())
      text.replace(at, made.size(), real);
  return text;
}

// Same length, and a digit, upper-case or lower-case letter where the real
// value has one; the letters of the twelve-character serial format stay.
bool same_format(const std::string &made, const std::string &real) {
  if (made.size() != real.size() || made == real) return false;
  for (size_t i = 0; i < real.size(); i++) {
    unsigned char m = static_cast<unsigned char>(made[i]), r = static_cast<unsigned char>(real[i]);
    if (!!std::isdigit(m) != !!std::isdigit(r) || !!std::isupper(m) != !!std::isupper(r) ||
        !!std::islower(m) != !!std::islower(r))
      return false;
    if (!std::isalnum(r) && m != r) return false;
  }
  if (real.size() == 12 && real[0] == 'S' && real[5] == 'R') return made[0] == 'S' && made[5] == 'R';
  return true;
}

struct round_trip_case {
  const char *tmpl;
  // An image the rehearsal writes: catalogue type, subtype, version.
  std::vector<std::string> image;
  const char *capture_err;  // what the tools' own enumeration says during capture
};

const round_trip_case round_trips[] = {
    {"demo", {"3", "37", "7.8.0.1000"}, ""},
    {"empty", {"3", "37", "7.8.0.1000"}, ""},
    {"esxi", {"3", "33", "6.8.0.1000"},
     "get_zq_serial_esxi(): unsupported device type.\nget_zq_serial_esxi(): unsupported device type.\n"},
    {"esx", {"3", "20", "4.3.0.1000"}, ""},
};

TEST_F(ZqsimCapture, EveryTemplateRoundTrips) {
  for (const auto &c : round_trips) {
    SCOPED_TRACE(c.tmpl);
    std::string src = new_host(std::string("src-") + c.tmpl, c.tmpl);
    std::string plain = dir + "/plain-" + c.tmpl, anon = dir + "/anon-" + c.tmpl;
    std::string events = dir + "/capture-" + c.tmpl + ".log";
    run_result r = run_zqsim({"--host", src, "--events", events, "--capture", plain});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.capture_err);
    ASSERT_EQ(r.status, 0);
    // Capture reads: no erase, write, update, reset or interface change.
    std::string log = read(events);
    for (const char *change : {" write ", " erase ", "update_start", "update_finish", "\nreset ", "\nifflags ",
                               "\nsysfs ", "\ncpld ", "\nhxe ", "\nstatus "})
      EXPECT_EQ(log.find(change), std::string::npos) << change;
    r = run_zqsim({"--host", src, "--capture", anon, "--anonymise"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> args = {"--make-image", dir + "/image.img"};
    args.insert(args.end(), c.image.begin(), c.image.end());
    ASSERT_EQ(run_zqsim(args).status, 0);
    std::vector<std::string> want = replay(src, dir + "/image.img", dir + "/src.log");
    std::vector<std::string> got = replay(plain, dir + "/image.img", dir + "/plain.log");
    std::vector<std::string> anonymised = replay(anon, dir + "/image.img", dir + "/anon.log");
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]);

    std::map<std::string, std::string> map = replacements(want[0], anonymised[0]);
    std::regex mac("[0-9A-F]{2}(-[0-9A-F]{2}){5}");
    const std::string files = all_files(anon);
    for (const auto &[made, real] : map) {
      if (std::regex_match(real, mac)) {
        EXPECT_TRUE(std::regex_match(made, mac)) << made;
        EXPECT_EQ(made.substr(0, 8), real.substr(0, 8)) << "maker's prefix kept";
      } else {
        EXPECT_TRUE(same_format(made, real)) << made << " for " << real;
      }
      // Nothing of the real value is left in the captured files.
      EXPECT_EQ(files.find(real), std::string::npos) << real;
      if (std::regex_match(real, mac)) {
        std::string raw, colons;
        for (size_t k = 0; k < 6; k++) {
          raw += static_cast<char>(std::stoul(real.substr(3 * k, 2), nullptr, 16));
          colons += (k ? ":" : "") + real.substr(3 * k, 2);
        }
        EXPECT_EQ(files.find(raw), std::string::npos) << real;
        std::string lower = colons;
        for (auto &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(files.find(colons), std::string::npos) << real;
        EXPECT_EQ(files.find(lower), std::string::npos) << real;
      }
    }
    if (std::string(c.tmpl) != "empty") {
      EXPECT_FALSE(map.empty());
    }
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(restore(anonymised[i], map), want[i]);
  }
}

TEST_F(ZqsimCapture, FlashContentsOnRequest) {
  // After an update the controller firmware partition holds an image: only
  // --capture-flash takes it along; the configurations come either way.
  std::string src = new_host("src", "demo");
  ASSERT_EQ(run_zqsim({"--make-image", dir + "/mc.img", "3", "37", "7.8.0.1000"}).status, 0);
  ASSERT_EQ(run_zqsim({"--host", src, "zqupdate", "--write", "-y", "-i", "eth0", "--image=" + dir + "/mc.img"}).status,
            0);
  ASSERT_EQ(run_zqsim({"--host", src, "--capture", dir + "/flash", "--capture-flash"}).status, 0);
  ASSERT_EQ(run_zqsim({"--host", src, "--capture", dir + "/config"}).status, 0);
  const std::string mcfw = "/flash/0000-04-00-mcfw-100.bin", dynamic = "/flash/0000-04-01-dynamic_cfg-500.bin";
  EXPECT_EQ(read(dir + "/flash" + mcfw), read(src + mcfw));
  EXPECT_FALSE(fs::exists(dir + "/config" + mcfw)) << "erased flash needs no file";
  EXPECT_NE(read(src + mcfw), std::string(512 * 1024, '\xff'));
  EXPECT_EQ(read(dir + "/config" + dynamic), read(src + dynamic));
  for (const char *host : {"/flash", "/config"}) {
    run_result r = run_zqsim({"--host", dir + host, "zqinventory"});
    EXPECT_EQ(r.out, run_zqsim({"--host", src, "zqinventory"}).out) << host;
  }
}

TEST_F(ZqsimCapture, WhatCannotBeReadIsNamed) {
  // eth0's dynamic configuration (/dev/mtd9) fails to read, and eth1's
  // first NVRAM information request fails: the capture says so and goes on.
  std::string src = new_host("src", "demo");
  std::string json = read(src + "/host.json");
  json = std::regex_replace(json, std::regex("\"faults\": \\[\\]"),
                            R"("faults": [{"op": "read", "target": "/dev/mtd9", "errno": "EIO", "times": 0},
                                          {"op": "mcdi", "target": "eth1:0x37", "errno": "EIO"}])");
  std::ofstream(src + "/host.json") << json;
  run_result r = run_zqsim({"--host", src, "--capture", dir + "/copy"});
  EXPECT_EQ(r.err,
            "zqsim: eth1: cannot read the NVRAM information of partition type 0x100 (Input/output error)\n"
            "Failed to read partition eth0 zqc_dynamic_cfg:00 offset 0 size 4096\n"
            "zqsim: eth0 dynamic_cfg:00: cannot read (Input/output error): captured as erased flash\n");
  EXPECT_EQ(r.status, 0);
  std::string show = run_zqsim({"--host", dir + "/copy", "--show"}).out;
  EXPECT_NE(show.find("  recorded eth0: unreadable\n"), std::string::npos) << show;
}

TEST_F(ZqsimCapture, Refusals) {
  std::string src = new_host("src", "demo");
  std::string taken = new_host("taken", "esx");
  std::string before = all_files(taken);
  std::string nonroot = new_host("nonroot", "demo");
  {
    std::ifstream in(nonroot + "/host.json");
    std::stringstream s;
    s << in.rdbuf();
    std::string json = std::regex_replace(s.str(), std::regex("\"euid\": 0"), "\"euid\": 1000");
    std::ofstream(nonroot + "/host.json") << json;
  }
  std::string no_driver = new_host("no-driver", "no-driver");
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--host", src, "--capture", taken}, "zqsim: " + taken + " already holds a host\n"},
      {{"--host", nonroot, "--capture", dir + "/out"}, "zqsim: capture needs root, as the tools do\n"},
      {{"--host", no_driver, "--capture", dir + "/out"},
       "The Veltra network adapter driver (zqc) is not loaded.\n"
       "You must install and load the driver before running this utility.\n"
       "zqsim: the zqc driver is not loaded: the adapters cannot be read without it; nothing captured\n"},
  };
  for (const auto &r : rows) {
    run_result got = run_zqsim(r.args);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, 2);
  }
  EXPECT_EQ(all_files(taken), before);
  EXPECT_FALSE(fs::exists(dir + "/out/host.json"));

  // This machine has no zqc driver (and the test may not run as root):
  // capturing it gives no host either way.
  run_result real = run_zqsim({"--capture", dir + "/real"});
  EXPECT_EQ(real.status, 2);
  EXPECT_FALSE(fs::exists(dir + "/real/host.json"));

  const std::string usage_head = "usage: zqsim";
  struct usage_row {
    std::vector<std::string> args;
    std::string problem;
  } usage_rows[] = {
      {{"--anonymise", "--show"}, "zqsim: --capture-flash and --anonymise go with --capture\n"},
      {{"--capture", dir + "/x", "--show"}, "zqsim: --capture takes no tool and no --show\n"},
      {{"--capture", dir + "/x", "zqinventory"}, "zqsim: --capture takes no tool and no --show\n"},
      {{"--template", "esx", "--capture", dir + "/x"}, "zqsim: --template with --capture needs --host\n"},
      {{"--events", dir + "/e", "--capture", dir + "/x"}, "zqsim: --events with --capture needs --host\n"},
      {{"--capture"}, "zqsim: option --capture needs a value\n"},
  };
  for (const auto &r : usage_rows) {
    run_result got = run_zqsim(r.args);
    EXPECT_EQ(got.err.substr(0, r.problem.size() + usage_head.size()), r.problem + usage_head) << r.problem;
    EXPECT_EQ(got.status, 2);
  }
}

TEST_F(ZqsimCapture, HandWrittenMinimalHost) {
  // Ten lines: one Dorran2 adapter named by its ids, address and port, with
  // a recorded controller version.
  std::string host = dir + "/mine";
  fs::create_directories(host);
  std::ofstream(host + "/host.json") << R"({"format": 1,
 "adapters": [{"bus": "0x4", "device_id": "0x0b03", "subsys_device_id": "0x802c",
   "ports": [{"name": "eth0", "recorded": {"versions": {"mcfw": "7.6.2.0"}}}]}]})";
  run_result r = run_zqsim({"--host", host, "zqinventory"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("eth0 - MAC: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Controller version: v7.6.2.0\n"), std::string::npos) << r.out;

  r = run_zqsim({"--host", host, "zqupdate"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    Controller version: v7.6.2.0\n"), std::string::npos) << r.out;

  // The run saved the host: its defaults are now written out, and the
  // adapter carries its generation's partitions and a valid serial.
  r = run_zqsim({"--host", host, "--show"});
  EXPECT_NE(r.out.find("adapter 0000:04 1924:0b03 subsystem 1924:802c Dorran2, serial 202601010000000000001024\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  partition bundle_metadata:00 type 0x1e01 size 4K erase 4K via eth0\n"), std::string::npos);
  EXPECT_NE(r.out.find("  recorded eth0: mcfw 7.6.2.0, "), std::string::npos);
}

}  // namespace
