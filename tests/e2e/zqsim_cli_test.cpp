// The zqsim command line, run as a separate program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/run_zqsim.h"

namespace {

namespace fs = std::filesystem;

class ZqsimCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing six X's in place with a unique suffix, so the template must be
    // a writable array ending in exactly XXXXXX; a string literal could not be used here.
    char tmpl[] = "/tmp/zqsim-cli-test-XXXXXX";
    // An assertion failure here stops the test before its body runs, so every test body sees a
    // directory that really exists.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // remove_all also takes away the host directories, event files and flash files that the runs
  // made inside dir.
  void TearDown() override { fs::remove_all(dir); }
  // Reads the file's bytes whole, without newline translation; a file that cannot be opened yields
  // an empty string rather than an error.
  std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir;
};

TEST_F(ZqsimCli, ListsTemplates) {
  run_result r = run_zqsim({"--templates"});
  // The template list goes to standard output only, with status 0; the text is compared exactly,
  // so column widths and order matter.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "demo       Linux host: Q520 (Dorran2) and Brena two-port adapters, lo, eno1, VLAN eth0.100\n"
            "empty      Linux host, driver loaded, no adapters\n"
            "no-driver  Linux host with a Q520 adapter, driver not loaded\n"
            "esxi       ESXi host: Brena, Calder and Dorran two-port adapters (vmnic0-5)\n"
            "esx        ESX host with service console, root, zqc module loaded, one Brena adapter\n"
            "wide:N     Linux host: N two-port adapters (1 to 1024), Q520 and Brena in turn, lo, eno1\n");
}

TEST_F(ZqsimCli, ShowsTheDemoHost) {
  // Without --host the directory is ./zqsim-host, made from the demo template.
  run_result r = run_zqsim({"--show"}, "", dir);
  EXPECT_EQ(r.status, 0);
  // The only standard error is the notice that a host was made from the demo template, in the form
  // made_from_template builds.
  EXPECT_EQ(r.err, made_from_template("zqsim-host", "demo"));
  EXPECT_TRUE(fs::exists(dir + "/zqsim-host/host.json"));
  // The whole description is compared byte for byte, so any change to the demo template's
  // adapters, partitions, recorded versions or interfaces, or to their order, changes this text.
  EXPECT_EQ(r.out,
            "host: linux, kernel 6.1.0-18-amd64, euid 0\n"
            "driver: zqc loaded\n"
            "adapter 0000:03 1924:0803 subsystem 1924:8027 Brena, serial SKA21R000731\n"
            "  port eth2 0000:03:00.0 MAC 02-5A-51-00-00-30 PHY 4\n"
            "  port eth3 0000:03:00.1 MAC 02-5A-51-00-00-31 PHY 4\n"
            "  partition mcfw:14 type 0x1 size 512K erase 64K mtd via all ports\n"
            "  partition exp_rom:02 type 0x7 size 256K erase 64K mtd via all ports\n"
            "  partition static_cfg:00 type 0x3 size 16K erase 4K mtd via eth2\n"
            "  partition dynamic_cfg:00 type 0x5 size 16K erase 4K mtd via eth2\n"
            "  partition exp_rom_cfg:00 type 0x8 size 4K erase 4K mtd via eth2\n"
            "  partition static_cfg:00 type 0x4 size 16K erase 4K mtd via eth3\n"
            "  partition dynamic_cfg:00 type 0x6 size 16K erase 4K mtd via eth3\n"
            "  partition exp_rom_cfg:00 type 0x9 size 4K erase 4K mtd via eth3\n"
            "  recorded eth2: mcfw 4.2.2.1003, bootrom 4.2.2.1002, phy 2.0.3.0, VD \"4.2.2.1003\"\n"
            "  recorded eth3: mcfw 4.2.2.1003, bootrom 4.2.2.1002, phy 2.0.3.0, VD \"4.2.2.1003\"\n"
            "adapter 0000:04 1924:0b03 subsystem 1924:802c Dorran2, serial 202601150000000000041234\n"
            "  port eth0 0000:04:00.0 MAC 02-5A-51-00-00-40 PHY none\n"
            "  port eth1 0000:04:00.1 MAC 02-5A-51-00-00-41 PHY none\n"
            "  partition mcfw:25 type 0x100 size 512K erase 64K mtd via all ports\n"
            "  partition dynamic_cfg:00 type 0x500 size 64K erase 4K mtd via all ports\n"
            "  partition static_cfg:00 type 0x400 size 64K erase 4K mtd via all ports\n"
            "  partition exp_rom:07 type 0x300 size 256K erase 64K mtd via all ports\n"
            "  partition exp_rom_cfg:00 type 0x600 size 4K erase 4K mtd via all ports\n"
            "  partition uefi:00 type 0xd00 size 256K erase 64K via all ports\n"
            "  partition status:00 type 0x1600 size 4K erase 4K via eth0\n"
            "  partition mumfw:02 type 0xc00 size 128K erase 64K via eth0\n"
            "  partition dynamic_cfg_dflt:00 type 0x1b00 size 64K erase 4K via eth0\n"
            "  partition exp_rom_cfg_dflt:00 type 0x1c00 size 4K erase 4K via eth0\n"
            "  partition bundle:01 type 0x1e00 size 512K erase 64K via eth0\n"
            "  partition bundle_metadata:00 type 0x1e01 size 4K erase 4K via eth0\n"
            "  recorded eth0: mcfw 7.6.1.1006, bootrom 5.1.0.1004, uefi 2.7.1.0, mumfw 2.1.0.5, VD \"7.6.1.1006\", "
            "2 segments\n"
            "  recorded eth1: mcfw 7.6.1.1006, bootrom 5.1.0.1004, uefi 2.7.1.0, mumfw 2.1.0.5, VD \"7.6.1.1006\", "
            "2 segments\n"
            "  bundle metadata: bootrom 5.1.0.1004, bundle 7.6.1.1006\n"
            "interface lo: no ethtool\n"
            "interface eno1: driver igb, MAC 02-00-00-00-00-01\n"
            "interface eth0.100: VLAN on eth0\n");
}

TEST_F(ZqsimCli, HostDirectoryIsReusedAndSavedBack) {
  std::string host = dir + "/h";
  run_result made = run_zqsim({"--host", host, "--template", "esx", "--show"});
  ASSERT_EQ(made.status, 0) << made.err;
  // rfind with position 0 returns 0 only when the output starts with the given line; the rest of
  // the output is not compared.
  EXPECT_EQ(made.out.rfind("host: esx, kernel 2.6.18-128.ESX, euid 0\n", 0), 0u) << made.out;

  // An existing host wins over --template; hand edits and flash contents
  // survive a tool run, which saves the host back.
  std::string json = read(host + "/host.json");
  size_t at = json.find("\"driver_loaded\": true");
  ASSERT_NE(at, std::string::npos);
  // 21 is the length of "driver_loaded": true with its quotes, so only that member is replaced by
  // its false form; the file is edited as text, not parsed.
  json.replace(at, 21, "\"driver_loaded\": false");
  std::ofstream(host + "/host.json") << json;
  // Erased flash has no file until it is written; a file written by hand
  // under the name host.json gives it is read.
  std::string flash = host + "/flash/0000-03-00-mcfw-1.bin";
  // Checking that host.json names this file first makes the test fail here, with a clear cause, if
  // the template names its flash files differently.
  ASSERT_NE(json.find("\"flash/0000-03-00-mcfw-1.bin\""), std::string::npos);
  ASSERT_FALSE(fs::exists(flash));
  // 512 KiB of 0xff, the size the esx host's mcfw partition shows, with one marked byte at offset
  // 100 that erased contents would not have.
  std::string bytes(512 * 1024, '\xff');
  bytes[100] = 'Z';
  std::ofstream(flash, std::ios::binary) << bytes;

  // The --opt=value form is used, and the demo template is named only to show it is ignored
  // because the host already exists.
  run_result tool = run_zqsim({"--host=" + host, "--template=demo", "--events", dir + "/events.txt",
                               "zqinventory"});
  EXPECT_TRUE(fs::exists(dir + "/events.txt"));
  // The marked byte is still there, so the tool run read and saved the hand-written file instead
  // of writing erased flash over it.
  EXPECT_EQ(read(flash)[100], 'Z');
  run_result shown = run_zqsim({"--host", host, "--show"});
  // The esx kind shows --template=demo was ignored, and "not loaded" shows the hand edit to
  // host.json survived the save.
  EXPECT_EQ(shown.out.rfind("host: esx, kernel 2.6.18-128.ESX, euid 0\ndriver: zqc not loaded\n", 0), 0u)
      << shown.out;
}

TEST_F(ZqsimCli, ToolKeepsItsStreamsAndStatus) {
  // Option handling does not touch the host, so the simulated run and the
  // real program answer alike.
  for (const char *tool : {"zqupdate", "zqinventory"}) {
    SCOPED_TRACE(tool);
    // ZQUPDATE_PATH and ZQINVENTORY_PATH give the paths of the real programs, so the same binary
    // runs both directly and under zqsim.
    std::string path = std::string(tool) == "zqupdate" ? ZQUPDATE_PATH : ZQINVENTORY_PATH;
    run_result direct = run_program(path, {"--no-such-option"}, "", "", tool);
    // Making the host first keeps zqsim's notice about creating one out of simulated.err, which
    // must equal the direct run's standard error exactly.
    ASSERT_TRUE(ensure_host(dir + "/h"));
    run_result simulated = run_zqsim({"--host", dir + "/h", tool, "--no-such-option"});
    EXPECT_EQ(simulated.status, direct.status);
    EXPECT_EQ(simulated.out, direct.out);
    EXPECT_EQ(simulated.err, direct.err);
  }
}

TEST_F(ZqsimCli, UsageErrors) {
  // Every usage error prints its own first line and then this whole text on standard error, so one
  // mismatch in spacing fails every row.
  const std::string usage =
      "usage: zqsim [--host DIR] [--template NAME] [--events FILE] [--stats FILE]\n"
      "             [--record FILE] [--stop-after N] [--power-loss] [--changes FILE]\n"
      "             TOOL [ARG...]\n"
      "       zqsim [--host DIR] [--template NAME] --show\n"
      "       zqsim [--host SRC [--template NAME] [--events FILE]] --capture NEW\n"
      "             [--capture-flash] [--anonymise]\n"
      "       zqsim --replay FILE [--stats FILE]\n"
      "       zqsim [--host DIR] [--template NAME] [--events FILE] --kernel-link\n"
      "       zqsim --templates\n"
      "       zqsim --make-image FILE TYPE SUBTYPE VERSION [CODE_SIZE]\n"
      "TOOL is zqupdate or zqinventory. DIR (default ./zqsim-host) is created from\n"
      "template NAME (default demo) when it holds no host. --capture copies the host\n"
      "zqsim runs on (or the simulated host in SRC) into the new host directory NEW.\n";
  // One bad command line and the first error line it must print.
  struct row {
    std::vector<std::string> args;
    std::string first_line;
  } rows[] = {
      {{}, "zqsim: no tool given\n"},
      {{"--host", dir + "/h"}, "zqsim: no tool given\n"},
      {{"--frobnicate", "zqupdate"}, "zqsim: unknown option --frobnicate\n"},
      {{"--host"}, "zqsim: option --host needs a value\n"},
      {{"--host", dir + "/h", "zqfoo"}, "zqsim: unknown tool zqfoo\n"},
      {{"--show", "zqupdate"}, "zqsim: --show takes no tool\n"},
      {{"--stats", dir + "/s", "--show"}, "zqsim: --stats and --record go with a tool run or --replay\n"},
      {{"--replay", dir + "/r", "zqupdate"}, "zqsim: --replay takes only --stats\n"},
      {{"--replay", dir + "/r", "--host", dir + "/h"}, "zqsim: --replay takes only --stats\n"},
      {{"--kernel-link", "zqupdate"}, "zqsim: --kernel-link takes only --host, --template and --events\n"},
      {{"--kernel-link", "--stop-after", "3"}, "zqsim: --kernel-link takes only --host, --template and --events\n"},
      {{"--replay", dir + "/r", "--power-loss"}, "zqsim: --replay takes only --stats\n"},
      {{"--host", dir + "/h", "--power-loss", "zqupdate"}, "zqsim: --power-loss goes with --stop-after or --changes\n"},
  };
  for (const auto &r : rows) {
    // Runs in dir, so any default ./zqsim-host would be made inside the test's directory and
    // removed with it.
    run_result got = run_zqsim(r.args, "", dir);
    // Usage errors end with status 2 and leave standard output empty.
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, r.first_line + usage);
  }
  // Several rows name dir/h, some of them alongside a valid tool; none may create it, so checks
  // come before any host is made.
  EXPECT_FALSE(fs::exists(dir + "/h")) << "no host is made for a usage error";

  // An unknown template also gives status 2, but its standard error is that single line, with no
  // usage text after it.
  run_result bad_template = run_zqsim({"--host", dir + "/t", "--template", "nope", "--show"});
  EXPECT_EQ(bad_template.status, 2);
  EXPECT_EQ(bad_template.err, "zqsim: unknown template nope\n");
}

}  // namespace
