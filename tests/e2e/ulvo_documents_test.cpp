// The Ulvo documents of both tools in the cases that used to break them:
// terminal text inside the document, markup in outside values, a fatal end
// in the middle of the report, a malformed signed image, damaged
// configuration partitions, and adapters without a readable serial. Every
// run here is also read by a real XML parser (run_program's check).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/ulvo_hosts.h"
#include "e2e/zqupdate_host_test.h"

namespace {

using json = nlohmann::json;
using namespace ulvo_hosts;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string report(const std::string &devices) {
  return kDeclaration + "<SVMExecution lang=\"en\">\n" + devices +
         "\t<RebootRequired>0</RebootRequired>\n"
         "</SVMExecution>\n";
}

const std::string kEmptyReport = report("");

std::string device(const std::string &inside) {
  return "\t<Device display=\"Zenthra Q520-25G Adapter\">\n" + inside + "\t</Device>\n";
}

std::string application(const std::string &bundle, const std::string &packages, const std::string &status) {
  return "\t\t<Application componentType=\"FRMW\" version=\"" + bundle + "\" display=\"Application Firmware\">\n" +
         packages + status + "\t\t</Application>\n";
}

const std::string kSuccess =
    "\t\t\t<SPStatus result=\"true\">\n"
    "\t\t\t\t<Message id=\"0\"> Update success.</Message>\n"
    "\t\t\t</SPStatus>\n";
const std::string kPackage780 = "\t\t\t<Package version=\"7.8.0\"/>\n";

std::string inventory(const std::string &devices, const std::string &stamp = "2026-01-01T00:00:00Z") {
  return kDeclaration +
         "<SVMInventory lang=\"en\" schemaVersion=\"2.9\" inventoryCollectorName=\"zqinventory\" "
         "inventoryCollectorVersion=\"7.6.1\" timeStamp=\"" +
         stamp + "\" " + (devices.empty() ? "/>\n" : ">\n" + devices + "</SVMInventory>\n");
}

std::string inventory_device(const std::string &bus, const std::string &version) {
  return "\t<Device vendorID=\"1924\" deviceID=\"0b03\" subDeviceID=\"802c\" subVendorID=\"1924\" bus=\"" + bus +
         "\" device=\"0\" function=\"0\" display=\"Zenthra Q520-25G Adapter\">\n"
         "\t\t<Application componentType=\"FRMW\" version=\"" +
         version + "\" display=\"Application Firmware\"/>\n\t</Device>\n";
}

class UlvoDocuments : public ZqupdateHostTest {
 protected:
  run_result run(const std::string &tool, const std::vector<std::string> &args, const std::string &input = "",
                 const std::string &events = "") {
    std::vector<std::string> all = {"--host", host};
    if (!events.empty()) all.insert(all.end(), {"--events", events});
    all.push_back(tool);
    all.insert(all.end(), args.begin(), args.end());
    return run_zqsim(all, input);
  }

  // The event lines of one kind, in order.
  std::vector<std::string> events_of(const std::string &log, const std::string &kind) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(kind + " ", 0) == 0) lines.push_back(line);
    return lines;
  }
};

TEST_F(UlvoDocuments, TwoQ520AdaptersOnEsxiAreReportedAndUpdatedAsTwo) {
  ASSERT_TRUE(make_esxi_two_q520(host));
  run_result r = run("zqinventory", {"--ulvo"});
  EXPECT_EQ(r.out, inventory(inventory_device("4", "7.6.1") + inventory_device("5", "7.6.0")));
  EXPECT_EQ(r.status, 0);

  std::string events = dir + "/events.log";
  r = run("zqupdate", {"--ulvo", "--write", "--image=" + image("mc.img", "3", "37", "7.8.0.1000")}, "", events);
  EXPECT_EQ(r.out, report(device(application("7.6.1", kPackage780, kSuccess)) +
                          device(application("7.6.0", kPackage780, kSuccess))));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(events_of(events, "status"), (std::vector<std::string>{"status vmnic0 mcfw:25 update_err 0 verify 0",
                                                                   "status vmnic2 mcfw:25 update_err 0 verify 0"}));
}

TEST_F(UlvoDocuments, FatalErrorOnTheSecondAdapterStillClosesTheDocument) {
  ASSERT_TRUE(make_linux_two_q520(host));
  json h = load(host);
  // The second adapter's configuration answers the accessibility probe (the
  // first read), then fails to be read.
  h["faults"] = json::array({{{"op", "mcdi"}, {"target", "eth4:0x39"}, {"errno", "EIO"}, {"nth", 2}, {"times", 0}}});
  save(host, h);
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  run_result r = run("zqupdate", {"--ulvo", "--write", "--image=" + mc});
  // The second adapter's Device element closes without an Application:
  // one would name a bundle version that was never read.
  EXPECT_EQ(r.out, report(device(application("7.6.1", kPackage780, kSuccess)) + device("")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  // Outside Ulvo mode the run ends as before.
  r = run("zqupdate", {"-s", "--write", "--force", "--image=" + mc});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error 5 (Input/output error) doing nv-read MCDI ioctl on 10000\n"
            "Fatal error: Input/output error (5)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(UlvoDocuments, ListLinesAndRestoreProgressStayOutOfTheDocument) {
  ASSERT_TRUE(make_markup_names(host));
  run_result r = run("zqupdate", {"--ulvo", "--list"});
  EXPECT_EQ(r.out, report(device("")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  std::string events = dir + "/events.log";
  r = run("zqupdate", {"--ulvo", "--restore-bootrom"}, "y\n", events);
  EXPECT_EQ(r.out, report(device("")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(events_of(events, "status"),
            (std::vector<std::string>{"status " + kMarkupName + " exp_rom:7 update_err 0 verify 0"}));

  // Terminal text keeps the name as it is.
  r = run("zqupdate", {"-s", "--list"});
  EXPECT_NE(r.out.find(kMarkupName + "            02-5A-51-00-00-40\n"), std::string::npos) << r.out;
}

TEST_F(UlvoDocuments, MalformedSignedImageGivesTheEmptyReport) {
  ASSERT_TRUE(make(host, "demo"));
  std::string bad = dir + "/bad.img";
  std::ofstream(bad) << "not an image at all, just text that is long enough to hold a header";
  // The walker's complaints went to standard output, and no document at all.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--ulvo", "--write", "--image=" + bad},
                                               std::vector<std::string>{"--ulvo", "--image=" + bad}}) {
    run_result r = run("zqupdate", args);
    EXPECT_EQ(r.out, kEmptyReport) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << testing::PrintToString(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
  }
}

TEST_F(UlvoDocuments, DamagedDynamicConfigurationWithMarkupInItsDump) {
  ASSERT_TRUE(make(host, "demo"));
  json h = load(host);
  h["adapters"][1]["ports"][0]["recorded"] = {{"strings", {{"V1", "<b&c"}, {"V3", "x"}}}};
  save(host, h);
  // A run that only reads writes nothing; a capture of the host carries the
  // records in its flash files.
  std::string recorded = dir + "/recorded";
  ASSERT_EQ(run_zqsim({"--host", host, "--capture", recorded}).status, 0);
  host = recorded;
  // One changed byte in the first segment: its checksum no longer holds,
  // and the check dumps the segment with its strings as text.
  std::string file = flash_file(host, 1, "dynamic_cfg");
  std::string bytes = read_file(file);
  size_t at = bytes.find("<b&cV3\x01x");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 7] = 'y';
  write_file(file, bytes);
  std::string copy = dir + "/copy";
  std::filesystem::copy(host, copy, std::filesystem::copy_options::recursive);

  run_result r = run("zqinventory", {"--ulvo"});
  EXPECT_EQ(r.out, inventory(inventory_device("4", "7.6.1")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = run("zqupdate", {"--ulvo", "--write", "--image=" + image("mc.img", "3", "37", "7.8.0.1000")});
  EXPECT_EQ(r.out, report(device(application("7.6.1", kPackage780, kSuccess))));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Outside Ulvo mode the check still speaks on standard output.
  host = copy;
  r = run("zqinventory", {});
  EXPECT_NE(r.out.find("(Dynamic configuration: checksum is incorrect)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  +0010: 56 31 04 3c   V1.<\n  +0014: 62 26 63 56   b&cV\n"), std::string::npos) << r.out;
}

TEST_F(UlvoDocuments, DamagedStaticConfigurationReadByEsxiDiscovery) {
  ASSERT_TRUE(make(host, "esxi"));
  std::string file = flash_file(host, 1, "static_cfg");  // the Calder's
  std::string bytes = read_file(file);
  bytes[28] = static_cast<char>(bytes[28] ^ 1);  // in the first item's value
  write_file(file, bytes);

  run_result r = run("zqinventory", {"--ulvo"});
  EXPECT_EQ(r.out, inventory(""));
  EXPECT_EQ(r.status, 0);
  r = run("zqupdate", {"--ulvo", "--write"});
  EXPECT_EQ(r.out, kEmptyReport);  // no adapter here is in the vendor's table
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  r = run("zqupdate", {"-s", "--list"});
  EXPECT_EQ(r.out.rfind("(Static configuration: checksum is incorrect)\nTag 0xc7a2da7a: 12 bytes", 0), 0u) << r.out;
}

TEST_F(UlvoDocuments, EveryEarlyEndStillGivesADocument) {
  struct early_end {
    std::string tmpl;
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  ASSERT_TRUE(make(host, "demo"));
  json h = load(host);
  h["faults"] = {{{"op", "list_dir"}, {"target", "/sys/class/net"}, {"errno", "EACCES"}}};
  save(host, h);
  const early_end cases[] = {
      {"no-driver", {"--ulvo", "--write"}, kEmptyReport, 1},
      {"no-driver", {"--ulvo", "-V"}, kEmptyReport, 1},
      {"demo", {"--ulvo", "-i", "nosuch0"}, kEmptyReport, 2},
      {"demo", {"--ulvo", "-i", "eno1", "--write"}, kEmptyReport, 2},
      {"demo", {"--ulvo", "--write", "--image=" + dir + "/missing.img"}, kEmptyReport, 1},
      {"demo", {"--ulvo", "-i", "02:5a:51:00:00:99"}, kEmptyReport, 2},
      {"empty", {"--ulvo", "--write"}, kEmptyReport, 1},
      // The command line itself refused: nothing ran, nothing is written.
      {"demo", {"--ulvo", "extra"}, "", 2},
      {"demo", {"--ulvo", "--bogus"}, "", 2},
  };
  for (const auto &c : cases) {
    std::string where = dir + "/" + c.tmpl;
    if (!std::filesystem::exists(where)) {
      ASSERT_TRUE(make(where, c.tmpl));
    }
    std::vector<std::string> all = {"--host", where, "zqupdate"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    run_result r = run_zqsim(all);
    EXPECT_EQ(r.out, c.out) << c.tmpl << " " << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << c.tmpl << " " << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << c.tmpl << " " << testing::PrintToString(c.args);
  }
  // An enumeration that fails.
  run_result r = run("zqupdate", {"--ulvo", "--write"});
  EXPECT_EQ(r.out, kEmptyReport);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
