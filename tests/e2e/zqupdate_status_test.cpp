// The status report, zqupdate's default action, run through zqsim on hosts
// made from the demo template and edited for each case: standard output,
// standard error and exit status compared whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/zqupdate_host_test.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;


const std::string kNothingBuiltIn =
    "This utility does not contain Boot ROM firmware for this adapter\n"
    "This utility does not contain controller firmware for this adapter\n";

// The demo's Brena port as the template leaves it.
std::string brena_report(const std::string &port, const std::string &mac) {
  return "\n" + port + " - MAC: " + mac +
         "\n"
         "    Firmware version:   v4.2.2.1003\n"
         "    Controller type:    Korvane KM300 family\n"
         "    Controller version: v4.2.2.1003\n"
         "    Boot ROM version:   v4.2.2.1002\n\n" +
         kNothingBuiltIn;
}

// The lines of the demo's Dorran2 port eth0 down to its controller version.
std::string eth0_head(const std::string &controller = "v7.6.1.1006") {
  return "\neth0 - MAC: 02-5A-51-00-00-40\n"
         "    Firmware version:   v7.6.1.1006\n"
         "    Controller type:    Korvane KM450 family\n"
         "    Controller version: " +
         controller + "\n";
}

// A port that nothing at hand fits: its heading, its family line and the
// empty line before the verdicts, of which there are none.
std::string bare_report(const std::string &port, const std::string &mac, const std::string &family) {
  return "\n" + port + " - MAC: " + mac + "\n    Firmware version:   v" + family + "\n\n";
}

const std::string kBareBrenaPorts =
    bare_report("eth2", "02-5A-51-00-00-30", "4.2.2.1003") + bare_report("eth3", "02-5A-51-00-00-31", "4.2.2.1003");

class ZqupdateStatus : public ZqupdateHostTest {
 protected:
  // A fresh host from the template, its host file then changed by `edit`.
  void make_host(const std::function<void(json &)> &edit = {}, const std::string &tmpl = "demo",
                 const std::string &where = "") {
    std::string path = where.empty() ? host : where;
    fs::remove_all(path);
    ASSERT_EQ(run_zqsim({"--host", path, "--template", tmpl, "--show"}).status, 0);
    if (!edit) return;
    json h;
    std::ifstream(path + "/host.json") >> h;
    edit(h);
    std::ofstream(path + "/host.json") << h.dump(1);
  }

  // A raw boot ROM that the iPXE option takes.
  std::string ipxe_rom() {
    std::string path = dir + "/ipxe.rom";
    std::ofstream(path) << std::string("\x55\xAA\x10", 3) << std::string(8189, '\0');
    return path;
  }

  void expect_run(const std::vector<std::string> &args, const std::string &out, const std::string &err, int status) {
    run_result r = zqupdate(args);
    EXPECT_EQ(r.out, out) << testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << testing::PrintToString(args);
    EXPECT_EQ(r.status, status) << testing::PrintToString(args);
  }
};

json &port_recorded(json &h, int adapter, int port) { return h["adapters"][adapter]["ports"][port]["recorded"]; }

// The rest of eth0's report as the template leaves it.
const std::string kEth0Rest =
    "    Boot ROM version:   v5.1.0.1004\n"
    "    MUM type:           Micro-controller\n"
    "    MUM version:        v2.1.0.5\n"
    "    UEFI ROM version:   v2.7.1.0\n"
    "    Bundle type:        Q520 Ulvo\n"
    "    Bundle version:     v7.6.1.1006\n\n"
    "This utility does not contain Boot ROM firmware for this adapter\n"
    "This utility does not contain UEFI ROM firmware for this adapter\n"
    "This utility does not contain controller firmware for this adapter\n"
    "This utility does not contain MUM firmware for this adapter\n"
    "This utility does not contain Bundle firmware for this adapter\n";

std::string demo_brena_ports() {
  return brena_report("eth2", "02-5A-51-00-00-30") + brena_report("eth3", "02-5A-51-00-00-31");
}

TEST_F(ZqupdateStatus, StatusReportOfTheDemoHost) {
  make_host();
  expect_run({},
             kZqupdateBanner + demo_brena_ports() + eth0_head() + kEth0Rest +
                 "\neth1 - MAC: 02-5A-51-00-00-41\n"
                 "    Firmware version:   v7.6.1.1006\n"
                 "    Controller type:    Korvane KM450 family\n"
                 "    Controller version: v7.6.1.1006\n"
                 "    Boot ROM version:   v5.1.0.1004\n"
                 "    UEFI ROM version:   v2.7.1.0\n\n"
                 "This utility does not contain Boot ROM firmware for this adapter\n"
                 "This utility does not contain UEFI ROM firmware for this adapter\n"
                 "This utility does not contain controller firmware for this adapter\n",
             "", 0);
}

TEST_F(ZqupdateStatus, UserImageOnEveryPort) {
  make_host();
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  const std::string newer =
      "\nThis is more recent controller firmware [v7.8.0.1000]\n"
      "   - run \"zqupdate --write\" to perform an update\n";
  // The Brena ports have nothing the image fits.
  expect_run({"--image=" + mc},
             kZqupdateBanner + kBareBrenaPorts +
                 eth0_head() + newer +
                 "\neth1 - MAC: 02-5A-51-00-00-41\n"
                 "    Firmware version:   v7.6.1.1006\n"
                 "    Controller type:    Korvane KM450 family\n"
                 "    Controller version: v7.6.1.1006\n" +
                 newer,
             "", 0);
}

TEST_F(ZqupdateStatus, VerdictsAgainstAUserImage) {
  struct row {
    std::string installed;  // empty: the template's 7.6.1.1006
    std::string version;
    std::vector<std::string> extra;
    std::string verdict;
  };
  const std::string up_to_date = "The controller firmware is up to date\n";
  const std::vector<row> rows = {
      {"", "7.8.0.1000", {}, "This is more recent controller firmware [v7.8.0.1000]\n"
                             "   - run \"zqupdate --write\" to perform an update\n"},
      {"", "7.6.1.1006", {}, up_to_date},
      {"", "7.6.1.1006", {"--force"}, up_to_date + "   - run \"zqupdate --force --write\" to perform an update\n"},
      {"", "7.6.1.999", {}, up_to_date},
      {"", "7.6.1.999", {"--force"}, up_to_date + "   - run \"zqupdate --force --write\" to perform an update\n"},
      // Components compare as numbers, not as text.
      {"7.9.65535.65535", "7.10.0.0", {}, "This is more recent controller firmware [v7.10.0.0]\n"
                                          "   - run \"zqupdate --write\" to perform an update\n"},
      {"7.10.0.0", "7.9.65535.65535", {}, up_to_date},
  };
  for (const auto &row : rows) {
    make_host([&](json &h) {
      if (!row.installed.empty()) port_recorded(h, 1, 0)["versions"]["mcfw"] = row.installed;
    });
    std::vector<std::string> args = {"-i", "eth0", "--image=" + image("mc.img", "3", "37", row.version)};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    std::string installed = row.installed.empty() ? "7.6.1.1006" : row.installed;
    expect_run(args, kZqupdateBanner + eth0_head("v" + installed) + "\n" + row.verdict, "", 0);
  }
}

TEST_F(ZqupdateStatus, KindsWithoutAnImageOrAnyVersion) {
  // Known installed version, no image: the controller. Neither: everything
  // else of eth0, which then prints nothing and is not offered.
  make_host([](json &h) {
    port_recorded(h, 1, 0)["versions"] = {{"mumfw", "0.0.0.0"}, {"uefi", "0.0.0.0"}};
    h["adapters"][1]["recorded_bundle"] = {{"bootrom", "0.0.0.0"}, {"bundle", "0.0.0.0"}};
  });
  expect_run({"-i", "eth0"},
             kZqupdateBanner + eth0_head() + "\nThis utility does not contain controller firmware for this adapter\n", "", 0);

  // With the controller's version gone too nothing matches at all.
  make_host([](json &h) {
    port_recorded(h, 1, 0)["versions"] = {{"mcfw", "0.0.0.0"}, {"mumfw", "0.0.0.0"}, {"uefi", "0.0.0.0"}};
    h["adapters"][1]["recorded_bundle"] = {{"bootrom", "0.0.0.0"}, {"bundle", "0.0.0.0"}};
  });
  expect_run({"-i", "eth0"}, kZqupdateBanner + "\neth0 - MAC: 02-5A-51-00-00-40\n    Firmware version:   v7.6.1.1006\n\n",
             "No firmware is available for eth0\n", 0);
}

TEST_F(ZqupdateStatus, InstalledIpxeBootRom) {
  make_host([](json &h) { h["adapters"][1]["recorded_bundle"] = {{"bootrom", "9.9.9.9999"}}; });
  expect_run({"-i", "eth0"},
             kZqupdateBanner + eth0_head() +
                 "    Boot ROM version:   iPXE\n"
                 "    MUM type:           Micro-controller\n"
                 "    MUM version:        v2.1.0.5\n"
                 "    UEFI ROM version:   v2.7.1.0\n"
                 "    Bundle type:        Q520 Ulvo\n"
                 "    Bundle version:     v7.6.1.1006\n\n"
                 "The current Boot ROM is an iPXE image.\n"
                 "This utility does not contain UEFI ROM firmware for this adapter\n"
                 "This utility does not contain controller firmware for this adapter\n"
                 "This utility does not contain MUM firmware for this adapter\n"
                 "This utility does not contain Bundle firmware for this adapter\n",
             "", 0);
  // Against an iPXE image the boot ROM is forced, and still the iPXE line
  // stands in for its verdict; the boot ROM entry names the controller type.
  expect_run({"-i", "eth0", "--ipxe-image=" + ipxe_rom()},
             kZqupdateBanner +
                 "\neth0 - MAC: 02-5A-51-00-00-40\n"
                 "    Firmware version:   v7.6.1.1006\n"
                 "    Controller type:    Korvane KM450\n"
                 "    Boot ROM version:   iPXE\n\n"
                 "The current Boot ROM is an iPXE image.\n",
             "", 0);
}

TEST_F(ZqupdateStatus, IpxeImageFitsTheDorranAndDorran2BootRoms) {
  // The demo host plus a Dorran adapter (eth4, eth5) on a later bus, taken
  // from the ESXi template with its flash. The image says subtype 6; the
  // Dorran2 ports rewrite it to 7 and the Dorran ports after them still take
  // it. The Brena boot ROM never does.
  std::string esxi = dir + "/esxi";
  make_host({}, "esxi", esxi);
  json e;
  std::ifstream(esxi + "/host.json") >> e;
  json dorran = e["adapters"][2];
  ASSERT_EQ(dorran["device_id"], "0x0a03");
  dorran["ports"][0]["name"] = "eth4";
  dorran["ports"][1]["name"] = "eth5";
  make_host([&](json &h) { h["adapters"].push_back(dorran); });
  for (const auto &part : dorran["partitions"]) {
    // Erased flash has no file.
    std::string file = part["file"].get<std::string>();
    if (fs::exists(esxi + "/" + file)) fs::copy_file(esxi + "/" + file, host + "/" + file);
  }

  const std::string newer =
      "\nThis is more recent Boot ROM firmware [v9.9.9.9999]\n"
      "   - run \"zqupdate --write\" to perform an update\n";
  auto rom_report = [&](const std::string &port, const std::string &mac, const std::string &family,
                        const std::string &board, const std::string &installed) {
    return "\n" + port + " - MAC: " + mac + "\n    Firmware version:   v" + family +
           "\n    Controller type:    Korvane " + board + "\n    Boot ROM version:   v" + installed + "\n" + newer;
  };
  expect_run({"--ipxe-image=" + ipxe_rom()},
             kZqupdateBanner + kBareBrenaPorts +
                 rom_report("eth0", "02-5A-51-00-00-40", "7.6.1.1006", "KM450", "5.1.0.1004") +
                 rom_report("eth1", "02-5A-51-00-00-41", "7.6.1.1006", "KM450", "5.1.0.1004") +
                 rom_report("eth4", "02-5A-51-00-00-60", "6.6.2.1003", "KM420", "5.0.3.1002") +
                 rom_report("eth5", "02-5A-51-00-00-61", "6.6.2.1003", "KM420", "5.0.3.1002"),
             "", 0);
  // A Brena port alone: the iPXE image fits nothing there.
  std::string rom = ipxe_rom();
  expect_run({"-i", "eth2", "--ipxe-image=" + rom},
             kZqupdateBanner + bare_report("eth2", "02-5A-51-00-00-30", "4.2.2.1003"), rom + " cannot be applied to eth2\n", 1);
}

TEST_F(ZqupdateStatus, FamilyLineNeedsTwoCharacters) {
  struct row {
    json family;  // null: no "VD" keyword at all
    std::string line;
  } rows[] = {
      {"7", ""},
      {"76", "    Firmware version:   v76\n"},
      {nullptr, ""},
      // Only 24 characters of a longer text are read.
      {"7.6.1.1006-abcdefghijklmnopqrstuvwxyz", "    Firmware version:   v7.6.1.1006-abcdefghijklm\n"},
  };
  for (const auto &r : rows) {
    make_host([&](json &h) { port_recorded(h, 0, 0)["strings"]["VD"] = r.family; });
    expect_run({"-i", "eth2"},
               kZqupdateBanner + "\neth2 - MAC: 02-5A-51-00-00-30\n" + r.line +
                   "    Controller type:    Korvane KM300 family\n"
                   "    Controller version: v4.2.2.1003\n"
                   "    Boot ROM version:   v4.2.2.1002\n\n" +
                   kNothingBuiltIn,
               "", 0);
  }
}

// The Dorran2's dynamic configuration reached through eth0 only.
void dynamic_cfg_via_eth0(json &h) {
  for (auto &p : h["adapters"][1]["partitions"])
    if (p["kind"] == "dynamic_cfg") p["ports"] = json::array({0});
}

TEST_F(ZqupdateStatus, ConfigurationReachableOnlyThroughAnotherPort) {
  make_host(dynamic_cfg_via_eth0);
  const std::string eth1 =
      "\neth1 - MAC: 02-5A-51-00-00-41\n"
      "    Firmware cannot be accessed via this interface,\n"
      "    please use eth0.\n";
  expect_run({}, kZqupdateBanner + demo_brena_ports() + eth0_head() + kEth0Rest + eth1, "", 0);
  // Alone it is the one port asked for, and it was not reached.
  expect_run({"-i", "eth1"}, kZqupdateBanner + eth1,
             "\nNo adapters could be accessed. You may need to run this utility as root.\n", 1);
}

TEST_F(ZqupdateStatus, CorruptConfiguration) {
  // eth0 reads its configuration through /dev/mtd9, which gives 2 bytes where
  // the probe asks for 4; eth1 can only go through eth0.
  make_host([](json &h) {
    dynamic_cfg_via_eth0(h);
    h["faults"] = json::array({{{"op", "read"}, {"target", "/dev/mtd9"}, {"short", 2}, {"times", 0}}});
  });
  auto corrupt = [](const std::string &port) {
    return "\nDynamic configuration is corrupt. Run 'zqboot -i " + port +
           " --repair' to revert back to firmware defaults.\n"
           "\nPlease contact support@korvane.example to report this incident and for more information on "
           "recovery procedure\n";
  };
  const std::string eth0 = "\neth0 - MAC: 02-5A-51-00-00-40\n    Firmware cannot be accessed via this interface.\n" +
                           corrupt("eth0");
  const std::string eth1 =
      "\neth1 - MAC: 02-5A-51-00-00-41\n"
      "    Firmware cannot be accessed via this interface,\n"
      "    please use eth0.\n" +
      corrupt("eth1");
  // Not fatal: the Brena ports were reached.
  expect_run({}, kZqupdateBanner + demo_brena_ports() + eth0 + eth1, "", 0);
  expect_run({"-i", "eth0"}, kZqupdateBanner + eth0,
             "\nNo adapters could be accessed. You may need to run this utility as root.\n", 1);
}

TEST_F(ZqupdateStatus, ImageThatFitsNoAdapter) {
  make_host();
  std::string img = image("other.img", "3", "99", "7.8.0.1000");
  expect_run({"--image=" + img},
             kZqupdateBanner + kBareBrenaPorts + bare_report("eth0", "02-5A-51-00-00-40", "7.6.1.1006") +
                 bare_report("eth1", "02-5A-51-00-00-41", "7.6.1.1006"),
             img + " cannot be applied to any adapter\n", 1);
  expect_run({"-i", "eth1", "--image=" + img}, kZqupdateBanner + bare_report("eth1", "02-5A-51-00-00-41", "7.6.1.1006"),
             img + " cannot be applied to eth1\n", 1);
}

TEST_F(ZqupdateStatus, OnePortByNameOrByMac) {
  make_host();
  expect_run({"-i", "eth3"}, kZqupdateBanner + brena_report("eth3", "02-5A-51-00-00-31"), "", 0);
  for (const char *mac : {"02:5a:51:00:00:30", "02-5A-51-00-00-30"})
    expect_run({"-i", mac}, kZqupdateBanner + brena_report("eth2", "02-5A-51-00-00-30"), "", 0);
}

TEST_F(ZqupdateStatus, PortWithoutDynamicConfiguration) {
  // The Brena board given an Arlo device id: no dynamic configuration, so
  // each kind is opened on the port and its version is unknown. Opening the
  // boot ROM through eth2 (/dev/mtd1) fails once.
  make_host([](json &h) {
    h["adapters"][0]["device_id"] = "0x0711";
    h["faults"] = json::array({{{"op", "open"}, {"target", "/dev/mtd1"}, {"errno", "EIO"}}});
  });
  std::string rom = image("rom.img", "2", "2", "5.0.0.1");
  const std::string failed = "Failed to check firmware on eth2: Input/output error\n";
  expect_run({"--image=" + rom, "-i", "eth2"}, kZqupdateBanner + "\neth2 - MAC: 02-5A-51-00-00-30\n\n",
             failed + rom + " cannot be applied to eth2\n", 1);
  // Over all ports the report goes on: eth3 opens its boot ROM through the
  // controller and has it to offer.
  run_result r = zqupdate({"--image=" + rom});
  EXPECT_EQ(r.err, failed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find("\neth0 - ")), kZqupdateBanner +
                                                         "\neth2 - MAC: 02-5A-51-00-00-30\n\n"
                                                         "\neth3 - MAC: 02-5A-51-00-00-31\n"
                                                         "    Controller type:    Korvane KL221\n"
                                                         "    Boot ROM version:   unknown\n\n"
                                                         "This is more recent Boot ROM firmware [v5.0.0.1]\n"
                                                         "   - run \"zqupdate --write\" to perform an update\n");
  // Without an image no kind of eth3 has a version on either side: nothing
  // is shown, nothing offered.
  expect_run({"-i", "eth3"}, kZqupdateBanner + "\neth3 - MAC: 02-5A-51-00-00-31\n\n", "No firmware is available for eth3\n", 0);
}

}  // namespace
