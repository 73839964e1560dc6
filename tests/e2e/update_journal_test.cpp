// The update journal from the operator's side: zqsim stopping a tool as a
// power loss would, what the next runs of both tools say, how the next
// update finishes each thing an interrupted one left, and what the tools
// refuse: journal entries they cannot believe, and a state directory that
// others could have written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/zqupdate_host_test.h"

namespace update_journal_e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json host_file(const std::string &host) {
  json h;
  std::ifstream(host + "/host.json") >> h;
  return h;
}

long port_flags(const std::string &host, const std::string &name) {
  const json h = host_file(host);
  for (const json &a : h["adapters"])
    for (const json &p : a["ports"])
      if (p["name"] == name) return std::stol(p["flags"].get<std::string>(), nullptr, 16);
  return -1;
}

std::string recorded(const std::string &host, const std::string &port) {
  std::istringstream show(run_zqsim({"--host", host, "--show"}).out);
  for (std::string line; std::getline(show, line);)
    if (line.rfind("  recorded " + port + ":", 0) == 0) return line;
  return "";
}

// The flash files and the state directory, to see that a run changed
// neither: each file's name and a hash of its bytes.
std::string files_of(const std::string &host) {
  std::string all;
  for (const char *sub : {"flash", "state"})
    for (const auto &e : fs::recursive_directory_iterator(fs::path(host) / sub))
      if (e.is_regular_file())
        all += fs::relative(e.path(), host).string() + " " +
               std::to_string(std::hash<std::string>{}(read_file(e.path().string()))) + "\n";
  return all;
}

class UpdateJournal : public ZqupdateHostTest {
 protected:
  // A host from the template, kept as the starting point of every stop.
  void start_from(const std::string &tmpl) {
    base = dir + "/base";
    ASSERT_EQ(run_zqsim({"--host", base, "--template", tmpl, "--show"}).status, 0);
  }

  run_result on(const std::string &h, std::vector<std::string> zqsim_args, const std::vector<std::string> &tool) {
    std::vector<std::string> argv = {"--host", h};
    argv.insert(argv.end(), zqsim_args.begin(), zqsim_args.end());
    argv.insert(argv.end(), tool.begin(), tool.end());
    return run_zqsim(argv);
  }

  // The calls of the whole update that changed the host.
  std::vector<uint64_t> changing_calls(const std::vector<std::string> &update) {
    std::string whole = dir + "/whole", list = dir + "/changes";
    fs::remove_all(whole);
    fs::copy(base, whole, fs::copy_options::recursive);
    EXPECT_EQ(on(whole, {"--changes", list}, update).status, 0);
    std::istringstream in(read_file(list));
    std::vector<uint64_t> calls;
    for (uint64_t n; in >> n;) calls.push_back(n);
    return calls;
  }

  // The update on a fresh copy of the base, stopped at the first of its
  // changing calls after which `left` holds of the host; false when none.
  bool stop_where(const std::vector<std::string> &update, const std::function<bool()> &left) {
    for (uint64_t n : changing_calls(update)) {
      fs::remove_all(host);
      fs::copy(base, host, fs::copy_options::recursive);
      EXPECT_EQ(on(host, {"--stop-after", std::to_string(n)}, update).status, 137);
      if (left()) return true;
    }
    return false;
  }

  std::string base;
};

const std::string kFinishMc = "To finish it, run: zqupdate --write --image=";

TEST_F(UpdateJournal, ZqsimStopsTheToolAsAPowerLossWould) {
  start_from("demo");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  // Not silent: the banner and the progress lines wait in the tool's buffer.
  std::vector<std::string> update = {"zqupdate", "--write", "-y", "--image=" + mc, "-i", "eth0"};
  std::vector<uint64_t> calls = changing_calls(update);
  ASSERT_GE(calls.size(), 10u);
  // The first change is the journal's, before the first progress line
  // flushes what the tool printed.
  uint64_t n = calls.front();
  fs::copy(base, host, fs::copy_options::recursive);
  std::string stats = dir + "/stats";
  run_result r = on(host, {"--stop-after", std::to_string(n), "--stats", stats}, update);
  EXPECT_EQ(r.status, 137);
  EXPECT_EQ(r.out, "") << "what the tool had not flushed is lost";
  EXPECT_NE(read_file(stats).find("\ncalls " + std::to_string(n) + "\n"), std::string::npos);
  // The host is saved as the calls left it: the journal's directory made,
  // its entry not yet.
  EXPECT_TRUE(fs::is_directory(host + "/state/journal"));
  EXPECT_FALSE(fs::exists(host + "/state/journal/0000:04:00.0"));
  EXPECT_EQ(port_flags(host, "eth0"), 0x1043);

  // A tool that ends before the call keeps its own status and output.
  run_result list = on(host, {"--stop-after", "100000"}, {"zqupdate", "--list", "-s"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "eth2              02-5A-51-00-00-30\neth3              02-5A-51-00-00-31\n"
                      "eth0              02-5A-51-00-00-40\neth1              02-5A-51-00-00-41\n");

  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"--stop-after", "0", "zqupdate"}, {"--stop-after", "x1", "zqupdate"},
        {"--stop-after", "3", "--show"}, {"--changes", "f", "--show"}}) {
    run_result u = on(host, bad, {});
    EXPECT_EQ(u.status, 2) << bad[0] << " " << bad[1];
    EXPECT_EQ(u.err.rfind("zqsim: ", 0), 0u) << u.err;
  }
}

TEST_F(UpdateJournal, BothToolsSayFirstThatAnUpdateDidNotFinishAndChangeNothing) {
  start_from("demo");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  std::vector<std::string> update = {"zqupdate", "--write", "-s", "--image=" + mc, "-i", "eth0"};
  // Stopped with the interface down and the controller firmware half-way.
  ASSERT_TRUE(stop_where(update, [&] { return port_flags(host, "eth0") == 0x1002; }));
  std::string before = files_of(host);
  const std::string warning = "Warning: the update of eth0 (0000:04:00.0) that started at 2026-01-01 00:00:00 UTC "
                              "did not finish: controller firmware 7.8.0.1000.\n" +
                              kFinishMc + mc + " -i 0000:04:00.0\n";
  std::string events = dir + "/events";
  for (const std::vector<std::string> &run : {std::vector<std::string>{"zqupdate"}, {"zqupdate", "--list"},
                                              {"zqinventory"}}) {
    run_result r = on(host, {"--events", events}, run);
    EXPECT_EQ(r.err.substr(0, warning.size()), warning) << run.back();
    EXPECT_EQ(read_file(events).find(" erase "), std::string::npos) << run.back();
    EXPECT_EQ(read_file(events).find(" write "), std::string::npos) << run.back();
  }
  // Both tools' JSON documents list it; the warning stays on standard error.
  for (const std::vector<std::string> &run :
       {std::vector<std::string>{"zqupdate", "--json", "-s"}, {"zqinventory", "--json"}}) {
    run_result as_json = on(host, {}, run);
    EXPECT_EQ(as_json.err.substr(0, warning.size()), warning) << run.front();
    EXPECT_NE(as_json.out.find("  \"unfinished\": [\n    {\n      \"interface\": \"eth0\",\n      \"pci_address\": "
                               "\"0000:04:00.0\",\n      \"kinds\": [\n        \"mc\"\n      ],\n      \"started\": "
                               "\"2026-01-01T00:00:00Z\"\n    }\n  ]"),
              std::string::npos)
        << as_json.out;
  }
  // In Ulvo mode standard output stays the document alone (run_program
  // parses it) and standard error was discarded before anything was said.
  for (const std::vector<std::string> &run :
       {std::vector<std::string>{"zqupdate", "--ulvo"}, {"zqinventory", "--ulvo"}}) {
    run_result r = on(host, {}, run);
    EXPECT_EQ(r.err, "") << run.front();
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << run.front();
  }
  EXPECT_EQ(files_of(host), before);
}

TEST_F(UpdateJournal, AConfigurationCaughtHalfWrittenIsRestoredBeforeTheUpdateRunsAgain) {
  start_from("demo");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  std::vector<std::string> update = {"zqupdate", "--write", "-s", "--image=" + mc, "-i", "eth0"};
  ASSERT_TRUE(stop_where(update, [&] { return recorded(host, "eth0") == "  recorded eth0: unreadable"; }));
  run_result again = on(host, {}, update);
  EXPECT_EQ(again.status, 0) << again.err;
  // Every record of the two segments, the dynamic VPD's included, is kept.
  EXPECT_EQ(recorded(host, "eth0"), "  recorded eth0: mcfw 7.8.0.1000, bootrom 5.1.0.1004, uefi 2.7.1.0, mumfw 2.1.0.5, "
                                    "2 segments");
  EXPECT_EQ(port_flags(host, "eth0"), 0x1043);
}

// A fixed family is recorded with no firmware written before it: its
// rewrite has an entry and a copy all the same.
TEST_F(UpdateJournal, AFixedFamilyCaughtHalfWrittenIsRestoredToo) {
  start_from("demo");
  std::vector<std::string> update = {"zqupdate", "--write", "-s", "--fake-v1", "-i", "eth0"};
  ASSERT_TRUE(stop_where(update, [&] { return recorded(host, "eth0") == "  recorded eth0: unreadable"; }));
  EXPECT_EQ(on(host, {}, {"zqupdate", "-s"}).err,
            "Warning: the update of eth0 (0000:04:00.0) that started at 2026-01-01 00:00:00 UTC did not finish: its "
            "configuration.\nTo finish it, run: zqupdate --write --fake-v1 -i 0000:04:00.0\n");
  // Finished as the warning says.
  run_result again = on(host, {}, {"zqupdate", "--write", "-s", "--fake-v1", "-i", "0000:04:00.0"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(recorded(host, "eth0"), recorded(dir + "/whole", "eth0"));
  EXPECT_FALSE(fs::exists(host + "/state/journal/0000:04:00.0"));
}

// An update that fails before its first change has nothing to finish: no
// entry stays, and no later run warns of it.
TEST_F(UpdateJournal, AnUpdateThatFailsBeforeItsFirstChangeLeavesNoEntry) {
  start_from("demo");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  std::string tabbed = image("mc\ttab.img", "3", "37", "7.8.0.1000");
  struct row {
    const char *name;
    json faults;
    std::vector<std::string> update;
    std::string err;
  };
  const row rows[] = {
      {"the backup cannot be saved",
       json::array({{{"op", "rename"}, {"target", "/var/lib/zqutils/MCPU_3_37_v7.6.1.1006.dat"}, {"errno", "EIO"}}}),
       {"--write", "--backup", "-s", "--image=" + mc, "-i", "eth0"},
       "eth0: Could not save old controller firmware\nFatal error: Input/output error (5)\n"},
      {"the interface cannot be taken down",
       json::array({{{"op", "ioctl"}, {"target", "eth0:0x8914"}, {"errno", "EIO"}}}),
       {"--write", "-s", "--image=" + mc, "-i", "eth0"},
       "eth0: Could not set device flag\nFatal error: Input/output error (5)\n"},
      // The next run could not read the entry back to print its command.
      {"an image path the journal cannot hold", json::array(), {"--write", "-s", "--image=" + tabbed, "-i", "eth0"},
       "eth0: Could not write the update journal in /var/lib/zqutils/journal (Invalid argument)\n"
       "Fatal error: Invalid argument (22)\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(host);
    fs::copy(base, host, fs::copy_options::recursive);
    json h = host_file(host);
    h["faults"] = r.faults;
    std::ofstream(host + "/host.json") << h.dump(1);
    std::vector<std::string> tool = {"zqupdate"};
    tool.insert(tool.end(), r.update.begin(), r.update.end());
    run_result u = on(host, {}, tool);
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.err, r.err);
    EXPECT_FALSE(fs::exists(host + "/state/journal/0000:04:00.0"));
    EXPECT_EQ(on(host, {}, {"zqupdate", "-s"}).err, "");
    EXPECT_EQ(port_flags(host, "eth0"), 0x1043);
  }
}

TEST_F(UpdateJournal, SharedFirmwareIsRecordedOnEveryPortEvenWhenTheFirstLooksCurrent) {
  start_from("demo");
  std::string brena = image("brena.img", "3", "20", "4.2.2.1010");
  std::vector<std::string> update = {"zqupdate", "--write", "-s", "--image=" + brena};
  ASSERT_TRUE(stop_where(update, [&] {
    return recorded(host, "eth2").find("mcfw 4.2.2.1010") != std::string::npos &&
           recorded(host, "eth3").find("mcfw 4.2.2.1003") != std::string::npos;
  }));
  run_result again = on(host, {}, update);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(recorded(host, "eth2"), "  recorded eth2: mcfw 4.2.2.1010, bootrom 4.2.2.1002, phy 2.0.3.0");
  EXPECT_EQ(recorded(host, "eth3"), "  recorded eth3: mcfw 4.2.2.1010, bootrom 4.2.2.1002, phy 2.0.3.0");
}

TEST_F(UpdateJournal, AnInterfaceTakenDownComesBackUpEvenUnderForce) {
  start_from("demo");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  std::vector<std::string> update = {"zqupdate", "--write", "-s", "--image=" + mc, "-i", "eth0"};
  ASSERT_TRUE(stop_where(update, [&] { return port_flags(host, "eth0") == 0x1002; }));
  run_result again = on(host, {}, {"zqupdate", "--write", "--force", "-s", "--image=" + mc, "-i", "eth0"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(port_flags(host, "eth0"), 0x1043);
  EXPECT_FALSE(fs::exists(host + "/state/journal/0000:04:00.0"));
}

TEST_F(UpdateJournal, AnEntryThatCannotBeBelievedIsKeptAndStopsItsAdapter) {
  start_from("demo");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  std::string brena = image("brena.img", "3", "20", "4.2.2.1010");
  std::vector<std::string> update = {"zqupdate", "--write", "-s", "--image=" + mc, "-i", "eth0"};
  ASSERT_TRUE(stop_where(update, [&] { return port_flags(host, "eth0") == 0x1002; }));
  std::string entry = host + "/state/journal/0000:04:00.0";
  std::string bytes = read_file(entry);
  bytes[100] = static_cast<char>(bytes[100] ^ 0x40);
  std::ofstream(entry, std::ios::binary) << bytes;

  const std::string kept = "Warning: the update journal entry /var/lib/zqutils/journal/0000:04:00.0 is not believed "
                           "(a checksum does not match); it is kept for inspection and nothing is written from it.\n";
  EXPECT_EQ(on(host, {}, {"zqupdate", "-s"}).err, kept);
  std::string flash = files_of(host);
  run_result refused = on(host, {}, update);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, kept +
                             "eth0: the update journal entry /var/lib/zqutils/journal/0000:04:00.0 is kept for "
                             "inspection (a checksum does not match), and eth0 is not updated while it is there\n"
                             "Fatal error: Bad message (74)\n");
  EXPECT_EQ(files_of(host), flash);
  // The other adapter is not held up by it.
  EXPECT_EQ(on(host, {}, {"zqupdate", "--write", "-s", "--image=" + brena, "-i", "eth2"}).status, 0);
  EXPECT_EQ(read_file(entry), bytes);
}

// The journal is on a disk that fills or fails like any other. Before the
// update's first change such a failure stops the update with nothing
// changed; after it, the update goes on: what is on disk still leads the
// next run to a sound finish.
TEST_F(UpdateJournal, AJournalThatCannotBeWrittenStopsTheUpdateBeforeItsFirstChange) {
  start_from("demo");
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  const std::string tmp = "/var/lib/zqutils/journal/0000:04:00.0.tmp";
  struct row {
    const char *name;
    json fault;
    int status;
    std::string message;
    int status_errno = 0;  // the failure's errno, when the update is refused
  };
  const row rows[] = {
      {"disk full", {{"op", "write"}, {"target", tmp}, {"errno", "ENOSPC"}}, 1,
       "eth0: Could not write the update journal in /var/lib/zqutils/journal (No space left on device)\n"
       "Fatal error: No space left on device (28)\n",
       ENOSPC},
      {"not flushed", {{"op", "fsync"}, {"target", tmp}, {"errno", "EIO"}}, 1,
       "eth0: Could not write the update journal in /var/lib/zqutils/journal (Input/output error)\n"
       "Fatal error: Input/output error (5)\n",
       EIO},
      {"directory not flushed", {{"op", "fsync"}, {"target", "/var/lib/zqutils/journal"}, {"errno", "EIO"}}, 1,
       "eth0: Could not write the update journal in /var/lib/zqutils/journal (Input/output error)\n"
       "Fatal error: Input/output error (5)\n",
       EIO},
      {"read-only", {{"op", "mkdir"}, {"target", "/var/lib/zqutils/journal"}, {"errno", "EROFS"}}, 1,
       "/var/lib/zqutils/journal cannot be used: Read-only file system\n"
       "eth0: Could not write the update journal in /var/lib/zqutils/journal (Read-only file system)\n"
       "Fatal error: Read-only file system (30)\n",
       EROFS},
      {"a later save fails", {{"op", "fsync"}, {"target", tmp}, {"errno", "EIO"}, {"nth", 2}}, 0,
       "eth0: Could not write the update journal in /var/lib/zqutils/journal (Input/output error)\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(host);
    fs::copy(base, host, fs::copy_options::recursive);
    json h = host_file(host);
    h["faults"] = json::array({r.fault});
    std::ofstream(host + "/host.json") << h.dump(1);
    std::string flash = files_of(host);
    run_result u = on(host, {}, {"zqupdate", "--write", "-s", "--image=" + mc, "-i", "eth0"});
    EXPECT_EQ(u.status, r.status);
    EXPECT_EQ(u.err, r.message);
    EXPECT_EQ(port_flags(host, "eth0"), 0x1043);
    if (r.status != 0) {
      EXPECT_EQ(files_of(host), flash) << "nothing changed";
    } else {
      EXPECT_NE(recorded(host, "eth0").find("mcfw 7.8.0.1000"), std::string::npos);
      EXPECT_FALSE(fs::exists(host + "/state/journal/0000:04:00.0"));
    }
    if (r.status == 0) continue;
    // The execution report, whose reader never sees standard error, says why too.
    fs::remove_all(host);
    fs::copy(base, host, fs::copy_options::recursive);
    std::ofstream(host + "/host.json") << h.dump(1);
    run_result ulvo = on(host, {}, {"zqupdate", "--write", "-y", "--ulvo", "--image=" + mc, "-i", "eth0"});
    EXPECT_EQ(ulvo.status, 1);
    const std::string why = "Could not write the update journal in /var/lib/zqutils/journal (" +
                            std::string(std::strerror(r.status_errno)) + ").";
    EXPECT_NE(ulvo.out.find("<Message id=\"0\"> Update failure. " + why + "</Message>"), std::string::npos)
        << ulvo.out;
  }
}

TEST_F(UpdateJournal, AStateDirectoryOthersCouldWriteIsNotUsed) {
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  const std::string refused = "/var/lib/zqutils is not a directory owned by root that only root may write; not using it\n";
  const json looks[] = {{{"owner", 1000}}, {{"mode", "0775"}}, {{"mode", "0757"}}, {{"link", true}}};
  for (const json &look : looks) {
    SCOPED_TRACE(look.dump());
    fs::remove_all(host);
    ASSERT_EQ(run_zqsim({"--host", host, "--show"}).status, 0);
    json h = host_file(host);
    h["state_dir"].update(look);
    std::ofstream(host + "/host.json") << h.dump(1);
    std::string flash = files_of(host);
    run_result status = zqupdate({"-s"});
    EXPECT_EQ(status.err, refused +
                              "Warning: the update journal cannot be read: whether an earlier update did not finish "
                              "is not known.\n");
    run_result write = zqupdate({"--write", "-s", "--image=" + mc, "-i", "eth0"});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("eth0: Could not read the update journal in /var/lib/zqutils/journal"),
              std::string::npos)
        << write.err;
    EXPECT_EQ(files_of(host), flash);
  }
}

}  // namespace
}  // namespace update_journal_e2e
