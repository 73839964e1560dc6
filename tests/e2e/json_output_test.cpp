// --json: what automation reads from both tools. Every run here is also
// validated against docs/json-schema.json by run_program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/zqupdate_host_test.h"

namespace {

using nlohmann::json;

class JsonOutput : public ZqupdateHostTest {
 protected:
  // A tool run through zqsim with its event log kept; the parsed document.
  json run_json(const std::vector<std::string> &tool_args, run_result *r, const std::string &input = "") {
    std::vector<std::string> all = {"--host", host, "--events", events(), };
    all.insert(all.end(), tool_args.begin(), tool_args.end());
    EXPECT_TRUE(ensure_host(host));
    *r = run_zqsim(all, input);
    return json::parse(r->out, nullptr, false);
  }

  std::string events() const { return dir + "/events.log"; }

  // The run's event lines of one kind, text only.
  std::vector<std::string> events_of(const std::string &kind) const {
    std::ifstream in(events());
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
    return found;
  }

  void add_faults(const json &faults) {
    ASSERT_EQ(run_zqsim({"--host", host, "--show"}).status, 0);
    json h;
    std::ifstream(host + "/host.json") >> h;
    h["faults"] = faults;
    std::ofstream(host + "/host.json") << h.dump(1);
  }
};

const json &port_of(const json &doc, const std::string &name) {
  for (const json &a : doc["adapters"])
    for (const json &p : a["ports"])
      if (p["interface"] == name) return p;
  static const json none;
  ADD_FAILURE() << "no port " << name << " in\n" << doc.dump(1);
  return none;
}

const json &kind_of(const json &port, const std::string &kind) {
  for (const json &f : port["firmware"])
    if (f["kind"] == kind) return f;
  static const json none;
  ADD_FAILURE() << "no kind " << kind << " in\n" << port.dump(1);
  return none;
}

TEST_F(JsonOutput, CompareWriteAndRerunSayWhatHappened) {
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  run_result r;
  json doc = run_json({"zqupdate", "--json", "--image", mc, "-i", "eth0"}, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(doc["action"], "status");
  ASSERT_EQ(doc["adapters"].size(), 1u);
  const json &q520 = doc["adapters"][0];
  EXPECT_EQ(q520["pci_address"], "0000:04:00");
  EXPECT_EQ(q520["kind"], "dorran2");
  EXPECT_EQ(q520["serial"], "202601150000000000041234");
  EXPECT_EQ(q520["name"], "Zenthra Q520-25G Adapter");
  ASSERT_EQ(q520["ports"].size(), 1u);
  const json &eth0 = q520["ports"][0];
  EXPECT_EQ(eth0["mac"], "02-5A-51-00-00-40");
  EXPECT_EQ(eth0["pci_function"], 0);
  EXPECT_EQ(kind_of(eth0, "mc"), json::parse(R"({"kind": "mc", "type": 3, "subtype": 37,
      "partition": "zqc_mcfw:25", "installed": "7.6.1.1006", "image": "7.8.0.1000", "verdict": "newer_available"})"));
  EXPECT_EQ(kind_of(eth0, "bootrom")["verdict"], "not_applicable");
  EXPECT_EQ(doc["changed"], false);
  EXPECT_EQ(doc["failed"], false);
  EXPECT_EQ(doc["unfinished"], json::array());

  // The write, as an operator who answers yes: the interface goes down and
  // comes back, and the system log gets one record for the one write.
  doc = run_json({"zqupdate", "--json", "--write", "--silent", "--image", mc}, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(doc["action"], "write");
  EXPECT_EQ(doc["changed"], true);
  EXPECT_EQ(doc["failed"], false);
  const json &written = kind_of(port_of(doc, "eth0"), "mc");
  EXPECT_EQ(written["outcome"], "written");
  EXPECT_EQ(written["activation"], "done");  // the write's adapter reset
  // eth1 shares the adapter's record, which the write on eth0 updated.
  EXPECT_EQ(kind_of(port_of(doc, "eth1"), "mc")["outcome"], "unchanged");
  EXPECT_EQ(kind_of(port_of(doc, "eth2"), "mc")["outcome"], "not_applicable");
  EXPECT_EQ(events_of("syslog"), std::vector<std::string>{
                                     "notice firmware write: port=eth0 pci_address=0000:04:00.0 kind=mc subtype=37 "
                                     "old=7.6.1.1006 new=7.8.0.1000 outcome=written"});
  EXPECT_EQ(events_of("ifflags"), (std::vector<std::string>{"eth0 down", "eth0 up"}));

  doc = run_json({"zqupdate", "--json", "--write", "--silent", "--image", mc}, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(doc["changed"], false);
  EXPECT_EQ(kind_of(port_of(doc, "eth0"), "mc")["outcome"], "unchanged");
  EXPECT_EQ(kind_of(port_of(doc, "eth0"), "mc")["verdict"], "current");
  EXPECT_TRUE(events_of("syslog").empty());
}

// The JSON inventory holds what the text inventory prints, port by port.
TEST_F(JsonOutput, InventoryMatchesTheTextInventory) {
  run_result text = zqupdate({"--write", "-s", "-y", "--image", image("mc.img", "3", "37", "7.8.0.1000")});
  ASSERT_EQ(text.status, 0) << text.err;
  text = run_zqsim({"--host", host, "zqinventory"});
  ASSERT_EQ(text.status, 0);
  run_result r;
  json doc = run_json({"zqinventory", "--json"}, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(doc["tool"], "zqinventory");
  const std::map<std::string, std::string> labels = {
      {"mum", "MUM version:"}, {"uefirom", "UEFI ROM version:"}, {"bootrom", "Boot ROM version:"},
      {"mc", "Controller version:"}, {"bundle", "Bundle version:"}};
  std::string rebuilt;
  for (const json &a : doc["adapters"])
    for (const json &p : a["ports"]) {
      rebuilt += "\n" + p["interface"].get<std::string>() + " - MAC: " + p["mac"].get<std::string>() + "\n";
      for (const json &f : p["firmware"]) {
        std::string v = f["installed"].is_null() ? "unknown" : "v" + f["installed"].get<std::string>();
        char line[80];
        std::snprintf(line, sizeof line, "    %-19s %s\n", labels.at(f["kind"]).c_str(), v.c_str());
        rebuilt += line;
      }
    }
  EXPECT_EQ(rebuilt, text.out);
  EXPECT_NE(rebuilt.find("Controller version: v7.8.0.1000"), std::string::npos);
}

// --yes keeps the link up, and nothing is read from standard input: the
// "n" waiting there would have declined the write.
TEST_F(JsonOutput, YesWritesWithTheLinkUpAndReadsNothing) {
  run_result r;
  json doc = run_json({"zqupdate", "--json", "--write", "--yes", "-i", "eth0", "--image",
                       image("mc.img", "3", "37", "7.8.0.1000")},
                      &r, "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kind_of(port_of(doc, "eth0"), "mc")["outcome"], "written");
  EXPECT_TRUE(events_of("ifflags").empty());
  EXPECT_EQ(r.err, "");
}

TEST_F(JsonOutput, RestoreReportsTheBootRomWrite) {
  run_result r;
  json doc = run_json({"zqupdate", "--json", "--restore-bootrom", "-s", "-i", "eth0"}, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(doc["action"], "restore_bootrom");
  const json &rom = kind_of(port_of(doc, "eth0"), "bootrom");
  EXPECT_EQ(rom["outcome"], "written");
  EXPECT_EQ(rom["activation"], "none");  // read at the host's next boot
  EXPECT_EQ(events_of("syslog"), std::vector<std::string>{
                                     "notice firmware write: port=eth0 pci_address=0000:04:00.0 kind=bootrom "
                                     "subtype=7 old=5.1.0.1004 new=5.1.0.1004 outcome=written"});
}

// The system log call is one of the seam's: zqsim counts it, records it and
// plays it back.
TEST_F(JsonOutput, TheSystemLogCallIsCountedRecordedAndReplayed) {
  std::string stats = dir + "/stats", rec = dir + "/write.rec";
  run_result recorded = run_zqsim({"--host", host, "--stats", stats, "--record", rec, "zqupdate", "--write", "-s",
                                   "-i", "eth0", "--image", image("mc.img", "3", "37", "7.8.0.1000")});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  std::ifstream in(stats);
  std::string line, counted;
  while (std::getline(in, line))
    if (line.rfind("calls.system_log ", 0) == 0) counted = line;
  EXPECT_EQ(counted, "calls.system_log 1");
  run_result again = run_zqsim({"--replay", rec});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, recorded.out);
}

// A driver that cannot reset the adapter leaves the new controller firmware
// waiting for a power cycle, and the document says so: as what is left to do
// when the driver cannot make resets at all, and as a failed port when the
// reset it can make fails, whose error (and the run's) says the image is on
// flash and what to do, not only the errno.
TEST_F(JsonOutput, AFailedResetLeavesAPowerCycle) {
  struct row {
    const char *reset_errno;
    int status;
    const char *port_errno;  // null: the port did not fail
    const char *record;
  } rows[] = {
      {"EOPNOTSUPP", 0, nullptr, "notice firmware write: port=eth0 pci_address=0000:04:00.0 kind=mc subtype=37 "
                                 "old=7.6.1.1006 new=7.8.0.1000 outcome=written"},
      {"EIO", 1, "EIO", "err firmware write: port=eth0 pci_address=0000:04:00.0 kind=mc subtype=37 "
                        "old=7.6.1.1006 new=7.8.0.1000 outcome=failed_after_write error=EIO"},
  };
  const json failed_reset = json::parse(R"({"errno": "EIO", "message": "The new image is written, but resetting the )"
                                        R"(adapter failed: Input/output error. Power-cycle the adapter to complete )"
                                        R"(the update."})");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  for (const row &w : rows) {
    std::filesystem::remove_all(host);
    ASSERT_EQ(run_zqsim({"--host", host, "--show"}).status, 0);
    json h;
    std::ifstream(host + "/host.json") >> h;
    h["driver_ethtool_reset"] = false;
    h["faults"] = json::array({{{"op", "ioctl"}, {"target", "0x89f3:0xc70d"}, {"errno", w.reset_errno}, {"times", 0}}});
    std::ofstream(host + "/host.json") << h.dump(1);
    run_result r;
    json doc = run_json({"zqupdate", "--json", "--write", "-s", "-i", "eth0", "--image", mc}, &r);
    EXPECT_EQ(r.status, w.status) << w.reset_errno << r.err;
    const json &eth0 = port_of(doc, "eth0");
    const json &kind = kind_of(eth0, "mc");
    EXPECT_EQ(kind["outcome"], "written") << w.reset_errno;
    EXPECT_EQ(kind["activation"], "power_cycle_required") << w.reset_errno;
    EXPECT_EQ(doc["changed"], true);
    EXPECT_EQ(doc["failed"], w.port_errno != nullptr) << w.reset_errno;
    if (w.port_errno) {
      EXPECT_EQ(eth0["error"], failed_reset);
      EXPECT_EQ(doc["error"], failed_reset);
    }
    EXPECT_EQ(events_of("syslog"), std::vector<std::string>{w.record});
  }
}

// A write the driver refuses: the kind's outcome carries the errno, the run
// fails, and the system log has the failure.
TEST_F(JsonOutput, FailedWriteCarriesItsErrno) {
  add_faults(json::array({{{"op", "ioctl"}, {"target", "0x40084d02"}, {"errno", "EPERM"}, {"times", 0}}}));
  // An installed image, which the new one can only be erased over (erased
  // flash would take it without an erase).
  std::ofstream(host + "/flash/0000-04-00-mcfw-100.bin", std::ios::binary | std::ios::trunc)
      << std::string(512 * 1024, '\0');
  run_result r;
  json doc = run_json({"zqupdate", "--json", "--write", "-s", "-i", "eth0", "--image",
                       image("mc.img", "3", "37", "7.8.0.1000")},
                      &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(doc["failed"], true);
  EXPECT_EQ(doc["changed"], false);
  const json &eth0 = port_of(doc, "eth0");
  EXPECT_EQ(kind_of(eth0, "mc")["outcome"], "failed");
  EXPECT_EQ(kind_of(eth0, "mc")["error"], json::parse(R"({"errno": "EPERM", "message": "Operation not permitted"})"));
  // The port and the run say what failed; the kind keeps the errno's own text.
  const json refused = json::parse(R"({"errno": "EPERM",
      "message": "Update failure: Could not write new image. Newer zqc driver required."})");
  EXPECT_EQ(eth0["error"], refused);
  EXPECT_EQ(doc["error"], refused);
  EXPECT_EQ(events_of("syslog"), std::vector<std::string>{
                                     "err firmware write: port=eth0 pci_address=0000:04:00.0 kind=mc subtype=37 "
                                     "old=7.6.1.1006 new=7.8.0.1000 outcome=failed error=EPERM"});
  // The text messages still go to standard error.
  EXPECT_NE(r.err.find("eth0: Could not write new controller firmware image\n"), std::string::npos) << r.err;
}

// Runs that end without adapter results still end in one document that says
// why, with the exit status of the text run: status 2 included, when the
// command line was read but -i matches nothing.
TEST_F(JsonOutput, RunsWithoutResultsSayWhy) {
  struct row {
    std::string template_name;
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {"empty", {"zqupdate", "--json"}, 1, "No Veltra adapters found"},
      {"empty", {"zqinventory", "--json"}, 1, "No Veltra adapters found"},
      {"demo", {"zqupdate", "--json", "-i", "eth9"}, 2, "eth9 is not a valid MAC address or Veltra adapter name"},
      {"demo", {"zqupdate", "--json", "-i", "02:00:00:00:00:99"}, 2,
       "No Veltra adapters found with MAC address 02-00-00-00-00-99"},
      {"demo", {"zqupdate", "--json", "--image", "/nonexistent.img"}, 1,
       "/nonexistent.img: No such file or directory"},
  };
  for (const row &w : rows) {
    std::string h = dir + "/" + w.template_name;
    std::vector<std::string> args = {"--host", h, "--template", w.template_name};
    args.insert(args.end(), w.args.begin(), w.args.end());
    run_result r = run_zqsim(args);
    EXPECT_EQ(r.status, w.status) << w.args[1];
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_EQ(doc["failed"], true) << r.out;
    EXPECT_EQ(doc["error"]["message"], w.message) << r.out;
    EXPECT_EQ(doc["adapters"], json::array());
  }
}

// A port whose controller firmware partition cannot be opened through it is
// passed over, as the text run does: not accessible, not failed, and the run
// fails only when it was the one port asked for.
TEST_F(JsonOutput, APartitionThatCannotBeOpenedLeavesThePortInaccessible) {
  add_faults(json::array({{{"op", "open"}, {"target", "/dev/mtd8"}, {"errno", "EOPNOTSUPP"}, {"times", 0}}}));
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  struct row {
    std::vector<std::string> select;
    int status;
    const char *run_error;  // null: the run did not fail
  } rows[] = {
      {{}, 0, nullptr},
      {{"-i", "eth0"}, 1, "No adapters could be accessed. You may need to run this utility as root."},
  };
  for (const row &w : rows) {
    std::vector<std::string> args = {"zqupdate", "--json", "--write", "-s", "--image", mc};
    args.insert(args.end(), w.select.begin(), w.select.end());
    run_result r;
    json doc = run_json(args, &r);
    EXPECT_EQ(r.status, w.status) << r.err;
    EXPECT_EQ(doc["failed"], w.run_error != nullptr) << r.out;
    if (w.run_error) {
      EXPECT_EQ(doc["error"]["message"], w.run_error);
    } else {
      EXPECT_FALSE(doc.contains("error")) << r.out;
    }
    const json &eth0 = port_of(doc, "eth0");
    EXPECT_EQ(eth0["accessible"], false) << r.out;
    EXPECT_FALSE(eth0.contains("error")) << r.out;
    EXPECT_EQ(eth0["firmware"], json::array()) << r.out;
  }
}

// Without --image there is nothing to compare with: every kind's verdict is
// null, in a write as in the status run, and in a restore for every kind but
// the boot ROM, whose image the adapter's bundle record gives.
TEST_F(JsonOutput, NoImageLeavesTheVerdictNull) {
  const std::vector<std::string> actions[] = {
      {"zqupdate", "--json", "-i", "eth0"},
      {"zqupdate", "--json", "--mc", "-i", "eth0"},
      {"zqupdate", "--json", "--write", "-s", "-i", "eth0"},
      {"zqupdate", "--json", "--write", "-s", "--mc", "-i", "eth0"},
      {"zqupdate", "--json", "--restore-bootrom", "-s", "-i", "eth0"},
  };
  for (const auto &args : actions) {
    run_result r;
    json doc = run_json(args, &r);
    EXPECT_EQ(r.status, 0) << args[2] << r.err;
    const json &eth0 = port_of(doc, "eth0");
    EXPECT_FALSE(eth0["firmware"].empty()) << r.out;
    for (const json &f : eth0["firmware"]) {
      bool restored = args[2] == "--restore-bootrom" && f["kind"] == "bootrom";
      EXPECT_EQ(f["verdict"].is_null(), !restored) << args[2] << " " << f.dump();
    }
  }
}

TEST_F(JsonOutput, ListNamesPortsOnly) {
  run_result r;
  json doc = run_json({"zqupdate", "--json", "--list"}, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(doc["action"], "list");
  EXPECT_EQ(port_of(doc, "eth3"), json::parse(R"({"interface": "eth3", "mac": "02-5A-51-00-00-31",
      "pci_address": "0000:03:00.1", "pci_function": 1})"));
}

// What cannot make one trustworthy document is refused before anything runs,
// saying why; standard output stays empty.
TEST_F(JsonOutput, CommandLinesWithoutADocumentAreRefused) {
  const std::string hint = "For usage information, run \"zqupdate --help\"\n";
  const std::string inv_hint = "For usage information, run \"zqinventory --help\"\n";
  const std::string ask = "zqupdate: --json asks nothing, so a write or restore needs --silent (the interface goes "
                          "down for the write) or --yes (it stays up)\n";
  const std::string both = ": --json and --ulvo each make the whole output; give one of them\n";
  const std::string adapters = "zqupdate: --json reports on adapters: it goes with --list, the status report, "
                               "--write and --restore-bootrom\n";
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"zqupdate", "--json", "--write"}, ask + hint},
      {{"zqupdate", "--json", "--restore-bootrom"}, ask + hint},
      {{"zqupdate", "--json", "--ulvo"}, "zqupdate" + both + hint},
      {{"zqupdate", "--json", "--version"}, adapters + hint},
      {{"zqupdate", "--json", "-M"}, adapters + hint},
      {{"zqinventory", "--json", "--ulvo"}, "zqinventory" + both + inv_hint},
      {{"zqinventory", "--json", "-V"},
       "zqinventory: --json is for the inventory: it does not go with --help or --version\n" + inv_hint},
  };
  ASSERT_TRUE(ensure_host(host));
  for (const row &w : rows) {
    std::vector<std::string> args = {"--host", host};
    args.insert(args.end(), w.args.begin(), w.args.end());
    run_result r = run_zqsim(args, "y\n");
    EXPECT_EQ(r.status, 2) << w.args[2];
    EXPECT_EQ(r.out, "");
    // --ulvo has already sent standard error to /dev/null.
    if (w.args[2] != "--ulvo") {
      EXPECT_EQ(r.err, w.err);
    }
  }
}

// The product name in the adapter's VPD is escaped: a control character, a
// quote, a backslash and bytes that are not UTF-8 cannot break the document.
TEST_F(JsonOutput, AdapterStringsAreEscaped) {
  std::filesystem::create_directories(host);
  // Identifier "Q\x01x\xff\"\\z", then a read-only resource with the serial.
  std::ofstream(host + "/host.json") << R"({"format": 1, "adapters": [{"bus": "0x4", "device_id": "0x0b03",
      "subsys_device_id": "0x802c",
      "vpd": "82 07 00 51 01 78 ff 22 5c 7a  90 1b 00 53 4e 18 )"
                                      R"(32 30 32 36 30 31 30 31 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 31  78",
      "ports": [{"name": "eth0"}]}]})";
  run_result r = run_zqsim({"--host", host, "zqinventory", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("name": "Q\u0001x)" "\xEF\xBF\xBD" R"(\"\\z")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("serial": "202601010000000000000001")"), std::string::npos) << r.out;
}

// Every action's document on every template validates (run_program checks
// each), and the run ends with the status the same run without --json has.
TEST(JsonEveryTemplate, EveryActionHasADocumentAndTheTextRunsStatus) {
  char tmpl[] = "/tmp/json-templates-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string mc = dir + "/mc.img";
  ASSERT_EQ(run_zqsim({"--make-image", mc, "3", "37", "7.8.0.1000"}).status, 0);
  const std::vector<std::vector<std::string>> actions = {
      {"zqupdate", "--list"},
      {"zqupdate"},
      {"zqupdate", "--image", mc},
      {"zqupdate", "--write", "-s", "--image", mc},
      {"zqupdate", "--write", "-y", "-i", "eth0", "--image", mc},
      {"zqupdate", "--restore-bootrom", "-s"},
      {"zqinventory"},
  };
  int hosts = 0;
  for (const char *name : {"demo", "empty", "no-driver", "esxi", "esx", "wide:3"}) {
    for (const auto &action : actions) {
      std::vector<int> status;
      for (bool json : {false, true}) {
        std::vector<std::string> args = {"--host", dir + "/h" + std::to_string(++hosts), "--template", name};
        args.insert(args.end(), action.begin(), action.end());
        if (json) args.push_back("--json");
        run_result r = run_zqsim(args);
        status.push_back(r.status);
        if (json) {
          EXPECT_EQ(json::parse(r.out, nullptr, false)["tool"], action[0]) << name << " " << r.out;
        }
      }
      std::string line = name;
      for (const auto &a : action) line += " " + a;
      EXPECT_EQ(status[0], status[1]) << line;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
