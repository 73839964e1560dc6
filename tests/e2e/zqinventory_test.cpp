// The inventory tool, run through the built zqsim: text and Ulvo XML
// inventories, actions, options and their errors, and what failing hosts and
// adapters give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_zqsim.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kInventoryUsageHint = "For usage information, run \"zqinventory --help\"\n";
const std::string kUsage =
    "\nUsage: zqinventory [options]\n\nAvailable options are:\n\n"
    "  -h, --help\n    This help.\n\n"
    "  -V, --version\n    Display version and exit.\n\n"
    "  --ulvo\n    Output inventory in Ulvo XML format.\n"
    "    Schema available at https://schemas.ulvo.example/inventory/2.9/SVMInventory.xsd\n\n"
    "  --output-file=(filename)\n    Output results to file.\n";
const std::string kVersionHead =
    "Veltra firmware inventory utility: v7.6.1.1006\n"
    "Copyright (c) Korvane. All rights reserved.\n";
const std::string kVersion = kVersionHead + "Network adapter driver version: 4.15.10.1003\n";
const std::string kNoAccess = "\nNo adapters could be accessed. You may need to run this utility as root.\n";

std::string block(const std::string &port, const std::string &mac, const std::string &mum, const std::string &uefi,
                  const std::string &bootrom, const std::string &mc, const std::string &bundle) {
  return "\n" + port + " - MAC: " + mac + "\n" +        //
         "    MUM version:        " + mum + "\n" +      //
         "    UEFI ROM version:   " + uefi + "\n" +     //
         "    Boot ROM version:   " + bootrom + "\n" +  //
         "    Controller version: " + mc + "\n" +       //
         "    Bundle version:     " + bundle + "\n";
}

const std::string kEth2 =
    block("eth2", "02-5A-51-00-00-30", "unknown", "unknown", "v4.2.2.1002", "v4.2.2.1003", "unknown");
const std::string kEth3 =
    block("eth3", "02-5A-51-00-00-31", "unknown", "unknown", "v4.2.2.1002", "v4.2.2.1003", "unknown");
// The bundle metadata, which gives the Q520's boot ROM and bundle versions
// first, is reachable through its first port only; the second reads its
// dynamic configuration's records, which hold no bundle version.
const std::string kEth0 =
    block("eth0", "02-5A-51-00-00-40", "v2.1.0.5", "v2.7.1.0", "v5.1.0.1004", "v7.6.1.1006", "v7.6.1.1006");
const std::string kEth1 =
    block("eth1", "02-5A-51-00-00-41", "v2.1.0.5", "v2.7.1.0", "v5.1.0.1004", "v7.6.1.1006", "unknown");
const std::string kDemoText = kEth2 + kEth3 + kEth0 + kEth1;

std::string xml_opening(const std::string &stamp, bool empty) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SVMInventory lang=\"en\" schemaVersion=\"2.9\" inventoryCollectorName=\"zqinventory\" "
         "inventoryCollectorVersion=\"7.6.1\" timeStamp=\"" +
         stamp + "\" " + (empty ? "/" : "") + ">\n";
}

const std::string kStart = "2026-01-01T00:00:00Z";  // the templates' clock
const std::string kEmptyDoc = xml_opening(kStart, true);

std::string q520_device(const std::string &bus, const std::string &device, const std::string &version) {
  return "\t<Device vendorID=\"1924\" deviceID=\"0b03\" subDeviceID=\"802c\" subVendorID=\"1924\" bus=\"" + bus +
         "\" device=\"" + device + "\" function=\"0\" display=\"Zenthra Q520-25G Adapter\">\n" +
         "\t\t<Application componentType=\"FRMW\" version=\"" + version + "\" display=\"Application Firmware\"/>\n" +
         "\t</Device>\n";
}

const std::string kDemoXml = xml_opening(kStart, false) + q520_device("4", "0", "7.6.1") + "</SVMInventory>\n";

class Zqinventory : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/zqinventory-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Every run gets a fresh host, so that the virtual clock (which the
  // previous runs' sleeps advance) reads the template's start.
  run_result inventory(const std::vector<std::string> &args, const std::string &tmpl = "demo") {
    return run_on(new_host(tmpl), args);
  }

  run_result run_on(const std::string &host, const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--host", host, "zqinventory"};
    all.insert(all.end(), args.begin(), args.end());
    return run_zqsim(all);
  }

  std::string new_host(const std::string &tmpl) {
    std::string host = dir + "/host" + std::to_string(++hosts);
    run_result made = run_zqsim({"--host", host, "--template", tmpl, "--show"});
    EXPECT_EQ(made.status, 0) << made.err;
    return host;
  }

  json load(const std::string &host) {
    std::ifstream in(host + "/host.json");
    return json::parse(in);
  }

  void save(const std::string &host, const json &h) { std::ofstream(host + "/host.json") << h.dump(1); }

  std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir;
  int hosts = 0;
};

struct inventory_case {
  std::vector<std::string> args;
  std::string tmpl;
  std::string out;
  std::string err;
  int status;
};

void expect_cases(Zqinventory *t, const std::vector<inventory_case> &cases) {
  for (const auto &c : cases) {
    std::string line = c.tmpl + ":";
    for (const auto &a : c.args) line += " " + a;
    run_result r = t->inventory(c.args, c.tmpl);
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}

TEST_F(Zqinventory, DemoHostInventories) {
  expect_cases(this, {
                         {{}, "demo", kDemoText, "", 0},
                         // Only the listed Q520 appears, once, through its first port.
                         {{"--ulvo"}, "demo", kDemoXml, "", 0},
                     });
}

TEST_F(Zqinventory, OutputFile) {
  std::string text = dir + "/inventory.txt", xml = dir + "/inventory.xml";
  std::ofstream(text) << "old contents that the run replaces, all of them\n";
  run_result r = inventory({"--output-file", text});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read(text), kDemoText);

  r = inventory({"--ulvo", "--output-file=" + xml});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read(xml), kDemoXml);

  // A file that cannot be made ends the run before anything is lost without
  // a word; in Ulvo mode the word is lost, but the status still tells.
  std::string bad = dir + "/no-such-dir/out";
  expect_cases(this, {
                         {{"--output-file", bad}, "demo", "", bad + ": No such file or directory\n", 1},
                         {{"--ulvo", "--output-file", bad}, "demo", "", "", 1},
                     });
}

TEST_F(Zqinventory, ActionsAndCommandLineErrors) {
  expect_cases(
      this,
      {
          {{"-h"}, "demo", kUsage, "", 0},
          {{"--help"}, "demo", kUsage, "", 0},
          {{"-V"}, "demo", kVersion, "", 0},
          {{"--version"}, "demo", kVersion, "", 0},
          // The last action named wins.
          {{"-h", "-V"}, "demo", kVersion, "", 0},
          {{"-V", "-h"}, "demo", kUsage, "", 0},
          {{"--ulvo", "--help"}, "demo", kUsage, "", 0},
          {{"-V"}, "empty", kVersionHead, "", 0},
          {{"-v"}, "demo", "", kInventoryUsageHint, 2},
          {{"-x"}, "demo", "", "zqinventory: invalid option -- 'x'\n" + kInventoryUsageHint, 2},
          {{"--bogus"}, "demo", "", "zqinventory: unrecognized option '--bogus'\n" + kInventoryUsageHint, 2},
          {{"--output-file"}, "demo", "", "zqinventory: option '--output-file' requires an argument\n" + kInventoryUsageHint, 2},
          {{"eth0"}, "demo", "", "zqinventory: invalid arguments\n" + kInventoryUsageHint, 2},
          {{"-V", "eth0"}, "demo", "", "zqinventory: invalid arguments\n" + kInventoryUsageHint, 2},
          // Standard error is gone from the moment --ulvo is read.
          {{"--ulvo", "--bogus"}, "demo", "", "", 2},
          {{"--ulvo", "eth0"}, "demo", "", "", 2},
          {{"--bogus", "--ulvo"}, "demo", "", "zqinventory: unrecognized option '--bogus'\n" + kInventoryUsageHint, 2},
      });
}

TEST_F(Zqinventory, HostsWithoutAdaptersOrDriver) {
  const std::string fatal_no_driver = kNoDriver + "Fatal error: No such file or directory (2)\n";
  expect_cases(this, {
                         {{}, "empty", "", "No Veltra adapters found\n", 1},
                         {{"--ulvo"}, "empty", kEmptyDoc, "", 0},
                         {{}, "no-driver", "", fatal_no_driver, 1},
                         {{"-h"}, "no-driver", "", fatal_no_driver, 1},
                         {{"-V"}, "no-driver", "", fatal_no_driver, 1},
                         {{"--ulvo"}, "no-driver", kEmptyDoc, "", 0},
                         {{"--ulvo", "-V"}, "no-driver", kEmptyDoc, "", 0},
                         // Adapters, but none that the vendor's table lists.
                         {{"--ulvo"}, "esxi", kEmptyDoc, "", 0},
                         {{"--ulvo"}, "esx", kEmptyDoc, "", 0},
                     });
}

TEST_F(Zqinventory, RealHostWithoutDriver) {
  run_result r = run_program(ZQINVENTORY_PATH, {}, "", "", "zqinventory");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNoDriver + "Fatal error: No such file or directory (2)\n");
  EXPECT_EQ(r.status, 1);

  // The real clock stands in the time stamp.
  r = run_program(ZQINVENTORY_PATH, {"--ulvo"}, "", "", "zqinventory");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::string head = xml_opening("", true);
  std::string stamp = "timeStamp=\"";
  ASSERT_EQ(r.out.size(), head.size() + kStart.size()) << r.out;
  size_t at = r.out.find(stamp) + stamp.size();
  EXPECT_EQ(r.out.substr(0, at) + r.out.substr(at + kStart.size()), head);
}

TEST_F(Zqinventory, EsxiAndEsxHosts) {
  auto vmnic = [](int n, const std::string &mac, const std::string &mum, const std::string &uefi,
                  const std::string &bootrom, const std::string &mc) {
    return block("vmnic" + std::to_string(n), "02-5A-51-00-00-" + mac, mum, uefi, bootrom, mc, "unknown");
  };
  const std::string brena = vmnic(0, "30", "unknown", "unknown", "v4.2.2.1002", "v4.2.2.1003") +
                            vmnic(1, "31", "unknown", "unknown", "v4.2.2.1002", "v4.2.2.1003");
  // On ESXi the serial comes from the static configuration, which this
  // edition reads for Brena and Calder only; the Dorran ports still reach
  // their shared configuration.
  const std::string unsupported = "get_zq_serial_esxi(): unsupported device type.\n";
  expect_cases(this, {
                         {{},
                          "esxi",
                          brena + vmnic(2, "50", "unknown", "unknown", "v4.8.1.1002", "v6.2.7.1001") +
                              vmnic(3, "51", "unknown", "unknown", "v4.8.1.1002", "v6.2.7.1001") +
                              vmnic(4, "60", "unknown", "v2.5.0.0", "v5.0.3.1002", "v6.6.2.1003") +
                              vmnic(5, "61", "unknown", "v2.5.0.0", "v5.0.3.1002", "v6.6.2.1003"),
                          unsupported + unsupported,
                          0},
                         {{}, "esx", brena, "", 0},
                         {{"-V"}, "esx", kVersion, "", 0},
                     });
}

TEST_F(Zqinventory, RecordedVersionsFromTheHostFile) {
  std::string host = new_host("demo");
  json h = load(host);
  h["clock"]["start"] = 1769903947;  // 2026-01-31T23:59:07Z
  json &q520 = h["adapters"][1];
  q520["ports"][0]["recorded"] = {
      {"versions", {{"mcfw", "7.7.0.1010"}, {"uefi", "9.9.9.9999"}, {"mumfw", "0.0.0.0"}, {"bundle", "7.7.0.1010"}}}};
  q520["recorded_bundle"] = {{"bootrom", "9.9.9.9999"}, {"bundle", "7.7.1.1012"}};
  h["adapters"][0]["ports"][1]["recorded"] = {{"versions", {{"mcfw", "65535.65535.65535.65535"}}}};
  save(host, h);

  run_result r = run_on(host, {});
  EXPECT_EQ(r.out,
            kEth2 +
                block("eth3", "02-5A-51-00-00-31", "unknown", "unknown", "v4.2.2.1002", "v65535.65535.65535.65535",
                      "unknown") +
                block("eth0", "02-5A-51-00-00-40", "unknown", "iPXE", "iPXE", "v7.7.0.1010", "v7.7.1.1012") +
                block("eth1", "02-5A-51-00-00-41", "unknown", "iPXE", "v5.1.0.1004", "v7.7.0.1010", "v7.7.0.1010"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The vendor's document shows three parts of the bundle version, and its
  // time stamp is UTC whatever the local zone (here five hours ahead, which
  // would already be the next day).
  const char *tz = std::getenv("TZ");
  std::string saved_tz = tz ? tz : "";
  ::setenv("TZ", "XYZ-05", 1);
  r = run_on(host, {"--ulvo"});
  if (tz)
    ::setenv("TZ", saved_tz.c_str(), 1);
  else
    ::unsetenv("TZ");
  EXPECT_EQ(r.out, xml_opening("2026-01-31T23:59:07Z", false) + q520_device("4", "0", "7.7.1") + "</SVMInventory>\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Zqinventory, ShowsWhatAnUpdateRecorded) {
  std::string host = new_host("demo"), image = dir + "/mc.img";
  ASSERT_EQ(run_zqsim({"--make-image", image, "3", "37", "7.8.0.1000"}).status, 0);
  run_result update = run_zqsim({"--host", host, "zqupdate", "--write", "--yes", "--image=" + image, "-i", "eth0"});
  ASSERT_EQ(update.status, 0) << update.err;

  // The Q520's configuration is shared by its ports: both show the new version.
  run_result r = run_on(host, {});
  EXPECT_EQ(
      r.out,
      kEth2 + kEth3 +
          block("eth0", "02-5A-51-00-00-40", "v2.1.0.5", "v2.7.1.0", "v5.1.0.1004", "v7.8.0.1000", "v7.6.1.1006") +
          block("eth1", "02-5A-51-00-00-41", "v2.1.0.5", "v2.7.1.0", "v5.1.0.1004", "v7.8.0.1000", "unknown"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Zqinventory, TwoListedAdaptersInPciOrder) {
  std::string host = new_host("demo");
  json h = load(host);
  // A second Q520 with its own serial, on a lower bus than the first but
  // with later names, at device 0x1c.
  json second = h["adapters"][1];
  second["bus"] = "0x02";
  std::string vpd = second["vpd"];
  const std::string serial_end =
                        "31323334525601"
                        "9f",
                    other_end =
                        "31323335525601"
                        "9e";
  ASSERT_NE(vpd.find(serial_end), std::string::npos);
  second["vpd"] = vpd.replace(vpd.find(serial_end), serial_end.size(), other_end);
  for (int i = 0; i < 2; i++) {
    json &port = second["ports"][i];
    port["name"] = "eth" + std::to_string(4 + i);
    port["mac"] = "02-5A-51-00-00-2" + std::to_string(i);
    port["device"] = "0x1c";
  }
  for (json &part : second["partitions"]) part.erase("file");  // erased flash, filled from the records
  second["ports"][0]["recorded"] = {{"versions", {{"mcfw", "7.6.0.1000"}, {"bootrom", "5.0.0.1000"}}}};
  second["recorded_bundle"] = {{"bundle", "7.6.0.1000"}};
  h["adapters"].push_back(second);
  save(host, h);

  run_result r = run_on(host, {"--ulvo"});
  EXPECT_EQ(r.out, xml_opening(kStart, false) + q520_device("2", "1c", "7.6.0") + q520_device("4", "0", "7.6.1") +
                       "</SVMInventory>\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = run_on(host, {});
  EXPECT_EQ(r.out,
            block("eth4", "02-5A-51-00-00-20", "unknown", "unknown", "v5.0.0.1000", "v7.6.0.1000", "v7.6.0.1000") +
                block("eth5", "02-5A-51-00-00-21", "unknown", "unknown", "v5.0.0.1000", "v7.6.0.1000", "unknown") +
                kDemoText);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Zqinventory, UnreadableDynamicConfigurations) {
  auto with_faults = [&](const std::string &tmpl, const json &faults, bool brena_only = false) {
    std::string host = new_host(tmpl);
    json h = load(host);
    h["faults"] = faults;
    if (brena_only) {
      h["adapters"].erase(1);
      h["interfaces"].erase(2);  // the VLAN on the Q520's port
    }
    save(host, h);
    return host;
  };
  auto fault = [](const char *target, const char *err) {
    return json{{"op", "read"}, {"target", target}, {"errno", err}};
  };
  // mtd3 and mtd6: the Brena ports' own configurations; mtd9: the Q520's.
  json brena_unreachable = json::array({fault("/dev/mtd3", "EOPNOTSUPP"), fault("/dev/mtd6", "EOPNOTSUPP")});
  json q520_broken = json::array({fault("/dev/mtd9", "EIO")});
  // The flash layer's own words on a failed read, one line each.
  const std::string brena_read_failed =
      "Failed to read partition eth2 zqc_dynamic_cfg:00 offset 0 size 4096\n"
      "Failed to read partition eth3 zqc_dynamic_cfg:00 offset 0 size 4096\n";

  // A port whose configuration is out of its reach is skipped quietly.
  run_result r = run_on(with_faults("demo", brena_unreachable), {});
  EXPECT_EQ(r.out, kEth0 + kEth1);
  EXPECT_EQ(r.err, brena_read_failed);
  EXPECT_EQ(r.status, 0);

  r = run_on(with_faults("demo", brena_unreachable, true), {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, brena_read_failed + kNoAccess);
  EXPECT_EQ(r.status, 1);

  // Any other failure ends the run; what was printed stays.
  r = run_on(with_faults("demo", json::array({fault("/dev/mtd6", "EIO")})), {});
  EXPECT_EQ(r.out, kEth2);
  EXPECT_EQ(r.err,
            "Failed to read partition eth3 zqc_dynamic_cfg:00 offset 0 size 4096\n"
            "Fatal error: Input/output error (5)\n");
  EXPECT_EQ(r.status, 1);

  r = run_on(with_faults("demo", q520_broken), {});
  EXPECT_EQ(r.out, kEth2 + kEth3);
  EXPECT_EQ(r.err,
            "Failed to read partition eth0 zqc_dynamic_cfg:00 offset 0 size 4096\n"
            "Fatal error: Input/output error (5)\n");
  EXPECT_EQ(r.status, 1);

  // In the vendor's document an inaccessible adapter is reported inside it.
  r = run_on(with_faults("demo", q520_broken), {"--ulvo"});
  EXPECT_EQ(r.out, xml_opening(kStart, false) +
                       "\t<SPStatus result=\"false\">\n"
                       "\t\t<Message id=\"1\">Device cannot be accessed. Please try running this utility as "
                       "root.</Message>\n"
                       "\t</SPStatus>\n"
                       "</SVMInventory>\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The bundle version stands in the adapter's bundle metadata, which only the
// first function reaches. A master port that cannot read it has no bundle
// version to report: the document says the adapter could not be accessed,
// rather than give 0.0.0 as installed.
TEST_F(Zqinventory, BundleMetadataOutOfTheMasterPortsReach) {
  const std::string no_access = xml_opening(kStart, false) +
                                "\t<SPStatus result=\"false\">\n"
                                "\t\t<Message id=\"1\">Device cannot be accessed. Please try running this utility as "
                                "root.</Message>\n"
                                "\t</SPStatus>\n"
                                "</SVMInventory>\n";
  const struct {
    const char *what;
    void (*edit)(json &);
  } cases[] = {
      // The functions in the other order: the master port is eth1, on function 0.
      {"functions swapped",
       [](json &h) {
         h["adapters"][1]["ports"][0]["function"] = 1;
         h["adapters"][1]["ports"][1]["function"] = 0;
       }},
      {"metadata unreadable",
       [](json &h) {
         h["faults"] = json::array({{{"op", "mcdi"}, {"target", "eth0:0x37"}, {"errno", "EIO"}, {"times", 0}}});
       }},
  };
  for (const auto &c : cases) {
    std::string host = new_host("demo");
    json h = load(host);
    c.edit(h);
    save(host, h);
    run_result r = run_on(host, {"--ulvo"});
    EXPECT_EQ(r.out, no_access) << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

TEST_F(Zqinventory, EnumerationFailure) {
  std::string host = new_host("demo");
  json h = load(host);
  h["faults"] = {{{"op", "list_dir"}, {"target", "/sys/class/net"}, {"errno", "EACCES"}}};
  save(host, h);
  run_result r = run_on(host, {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Fatal error: Permission denied (13)\n");
  EXPECT_EQ(r.status, 1);

  r = run_on(host, {"-V"});  // the system's text alone
  EXPECT_EQ(r.out, kVersionHead);
  EXPECT_EQ(r.err, "Permission denied\n");
  EXPECT_EQ(r.status, 0);

  r = run_on(host, {"--ulvo"});
  EXPECT_EQ(r.out, kEmptyDoc);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Zqinventory, DriverVersionUnreadable) {
  // The driver's version comes from the last driver-information request of
  // the version action; the enumeration makes the ones before it.
  std::string host = new_host("demo"), events = dir + "/events.log";
  ASSERT_EQ(run_zqsim({"--host", host, "--events", events, "zqinventory", "-V"}).status, 0);
  int requests = 0;
  std::ifstream in(events);
  for (std::string line; std::getline(in, line);)
    if (line.find("ioctl SIOCETHTOOL 0x3 ") != std::string::npos) ++requests;
  ASSERT_GT(requests, 1);

  json h = load(host);
  h["faults"] = {{{"op", "ioctl"}, {"target", "0x8946:0x3"}, {"nth", requests}, {"errno", "EIO"}}};
  save(host, h);
  run_result r = run_on(host, {"-V"});
  EXPECT_EQ(r.out, kVersionHead + "Network adapter driver version: unknown\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
