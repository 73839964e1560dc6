// Updates on the simulated demo host, run through zqsim.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/zqupdate_host_test.h"

namespace {

namespace fs = std::filesystem;


// Adds nothing to ZqupdateHostTest; it only gathers these update tests under a suite name of their
// own.
class ZqupdateUpdate : public ZqupdateHostTest {};

// Three runs on one host: a write over every port, a report on the second port, then a repeat
// write on the first port, which the tool must decline.
TEST_F(ZqupdateUpdate, WriteIsRecordedAndSeenByTheNextRun) {
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  // With no -i every port is a target; -y and -s together are expected to leave both stdout and
  // stderr empty.
  run_result r = zqupdate({"--write", "-s", "-y", "--image=" + mc});
  EXPECT_EQ(r.out, "");
  // The adapter-wide record makes the second port find it done.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Without --write the tool only reports, so this run shows what the first write left behind.
  r = zqupdate({"-i", "eth1", "--image=" + mc});
  EXPECT_EQ(r.out, kZqupdateBanner +
                       "\neth1 - MAC: 02-5A-51-00-00-41\n"
                       "    Controller type:    Korvane KM450 family\n"
                       "    Controller version: v7.8.0.1000\n\n"
                       "The controller firmware is up to date\n");
  // A write to the version already installed is declined with a message on stderr, and the status
  // stays 0, because declining is not counted as a failure.
  r = zqupdate({"--write", "-i", "eth0", "--image=" + mc});
  EXPECT_EQ(r.err, "eth0: not changing controller firmware from 7.8.0.1000 to 7.8.0.1000\n");
  EXPECT_EQ(r.status, 0);
}

// Only a yes answer goes ahead; an empty line, a plain "n", a longer word and end of input all
// decline.
TEST_F(ZqupdateUpdate, ConfirmationPrompt) {
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  const std::string prompt =
      "eth0: will be disabled during controller firmware update\n"
      "To continue, press Y then Enter\nTo skip this update, press Enter\n";
  // The empty string gives the tool no input at all, so it covers end of input at the prompt.
  for (const char *no : {"\n", "n\n", "yess\n", ""}) {
    run_result r = zqupdate({"--write", "-i", "eth0", "--image=" + mc}, no);
    EXPECT_EQ(r.err, prompt) << no;
    // Even for a declined answer the test expects the updating line and a finished progress line
    // on stdout; only the run with "Ye" below checks for the writing line.
    EXPECT_EQ(r.out, kZqupdateBanner + "eth0: updating controller firmware from 7.6.1.1006 to 7.8.0.1000\n" +
                         "[100%] Complete" + std::string(62, ' ') + "\n")
        << no;
    EXPECT_EQ(r.status, 0) << no;
  }
  // "Ye" is accepted where "yess" is not; the writing line and the version shown by the next run
  // both confirm it.
  run_result r = zqupdate({"--write", "-i", "eth0", "--image=" + mc}, "Ye\n");
  EXPECT_EQ(r.err, prompt);
  EXPECT_NE(r.out.find("eth0: writing controller firmware\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  r = zqupdate({"-i", "eth0", "--image=" + mc});
  EXPECT_NE(r.out.find("    Controller version: v7.8.0.1000\n"), std::string::npos);
}

// Saves the old firmware with --backup, then offers the saved file back to the tool as an image.
TEST_F(ZqupdateUpdate, BackupFileIsAnImageTheToolTakesBack) {
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  run_result r = zqupdate({"--write", "-y", "--backup", "-i", "eth0", "--image=" + mc});
  // The file name carries the same 3 and 37 that were passed to image() along with the version
  // being replaced, 7.6.1.1006, not the new one.
  std::string backup = "/var/lib/zqutils/MCPU_3_37_v7.6.1.1006.dat";
  EXPECT_NE(r.out.find("eth0: saving old controller firmware to " + backup + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  // The tool reports the host path, but the test expects the same file name under host/state in
  // the simulated host's tree.
  std::string saved = host + "/state/MCPU_3_37_v7.6.1.1006.dat";
  ASSERT_TRUE(fs::exists(saved));
  // Going back to the saved image needs --force, since it is older.
  r = zqupdate({"-i", "eth0", "--image=" + saved});
  EXPECT_EQ(r.out, kZqupdateBanner +
                       "\neth0 - MAC: 02-5A-51-00-00-40\n"
                       "    Controller type:    Korvane KM450 family\n"
                       "    Controller version: v7.8.0.1000\n\n"
                       "The controller firmware is up to date\n");
  EXPECT_EQ(r.status, 0);
}

// With --ulvo, stdout carries an XML execution report in place of the usual text; head and tail
// are the parts both runs share.
TEST_F(ZqupdateUpdate, UlvoExecutionReport) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SVMExecution lang=\"en\">\n"
      "\t<Device display=\"Zenthra Q520-25G Adapter\">\n"
      "\t\t<Application componentType=\"FRMW\" version=\"7.6.1\" display=\"Application Firmware\">\n";
  // Reboot is always reported as not required in both expected reports.
  const std::string tail =
      "\t\t</Application>\n"
      "\t</Device>\n"
      "\t<RebootRequired>0</RebootRequired>\n"
      "</SVMExecution>\n";
  run_result r = zqupdate({"--ulvo", "--write", "--image=" + image("mc.img", "3", "37", "7.8.0.1000")});
  // On success the report names the package as 7.8.0, only the first three fields of the image's
  // 7.8.0.1000, and gives message id 0.
  EXPECT_EQ(r.out, head +
                       "\t\t\t<Package version=\"7.8.0\"/>\n"
                       "\t\t\t<SPStatus result=\"true\">\n"
                       "\t\t\t\t<Message id=\"0\"> Update success.</Message>\n"
                       "\t\t\t</SPStatus>\n" +
                       tail);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // An image for another board: nothing matched, and it cannot be applied.
  r = zqupdate({"--ulvo", "--write", "--image=" + image("other.img", "3", "18", "7.8.0.1000")});
  // When no port matched, the report has no Package element, gives message id 10 and result false,
  // and the exit status is 1.
  EXPECT_EQ(r.out, head +
                       "\t\t\t<SPStatus result=\"false\">\n"
                       "\t\t\t\t<Message id=\"10\"> Update failure: Could not write new image. A newer zqc driver "
                       "may be required.</Message>\n"
                       "\t\t\t</SPStatus>\n" +
                       tail);
  EXPECT_EQ(r.status, 1);
}

// Two ports share one controller firmware: without -i it is written once, through eth2, and eth3
// is skipped with a note on stderr.
TEST_F(ZqupdateUpdate, ForcedSharedFirmwareIsWrittenOnceThroughPortZero) {
  std::string mc = image("km300.img", "3", "20", "4.2.2.1003");
  run_result r = zqupdate({"--write", "--force", "-y", "--mc", "--image=" + mc});
  EXPECT_EQ(r.status, 2);  // a kind option with an image file is refused
  r = zqupdate({"--write", "--force", "-y", "--image=" + mc});
  EXPECT_EQ(r.err, "eth3: not changing controller firmware, shared with eth2\n");
  EXPECT_NE(r.out.find("eth2: writing controller firmware\n"), std::string::npos);
  EXPECT_EQ(r.out.find("eth3: writing controller firmware\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  // Naming the second port writes through it.
  r = zqupdate({"--write", "--force", "-y", "-i", "eth3", "--image=" + mc});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("eth3: writing controller firmware\n"), std::string::npos);
}

TEST_F(ZqupdateUpdate, IpxeBootRomIsLeftAloneUntilAskedFor) {
  host = dir + "/esxi";
  std::string rom = dir + "/ipxe.rom";
  // A 3-byte start padded with zeros to 8192 bytes in all.
  std::ofstream(rom) << std::string("\x55\xAA\x10", 3) << std::string(8189, '\0');
  // On this host the tool prints this line twice on stderr for the run below, and the comparison
  // expects exactly two.
  const std::string noise = "get_zq_serial_esxi(): unsupported device type.\n";
  ASSERT_EQ(run_zqsim({"--host", host, "--template", "esxi", "--show"}).status, 0);
  // Installs the iPXE boot ROM on vmnic4 first, so that the next write finds it in place.
  run_result r = zqupdate({"--write", "-y", "-s", "-i", "vmnic4", "--ipxe-image=" + rom});
  EXPECT_EQ(r.status, 0);
  // An ordinary boot ROM image does not replace iPXE: the tool says so on stderr and still exits
  // 0.
  r = zqupdate({"--write", "-y", "-i", "vmnic4", "--image=" + image("rom.img", "2", "6", "6.0.0.0")});
  EXPECT_EQ(r.err, noise + noise + "vmnic4: not upgrading iPXE Boot ROM image\n");
  EXPECT_EQ(r.status, 0);
  r = zqupdate({"-i", "vmnic4"});
  EXPECT_NE(r.out.find("    Boot ROM version:   iPXE\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nThe current Boot ROM is an iPXE image.\n"), std::string::npos);
}

// The Q520 keeps bundle metadata that names the maker's boot ROM; the iPXE
// image written over it is known from the configuration's record alone.
TEST_F(ZqupdateUpdate, IpxeBootRomOutranksTheBundleMetadata) {
  std::string rom = dir + "/ipxe.rom";
  std::ofstream(rom) << std::string("\x55\xAA\x10", 3) << std::string(8189, '\0');
  run_result r = zqupdate({"--write", "-y", "-s", "-i", "eth0", "--ipxe-image=" + rom});
  EXPECT_EQ(r.status, 0) << r.err;
  // Same sequence as the esxi test, on the default host's eth0, and here stderr is expected to
  // hold only the iPXE notice.
  r = zqupdate({"--write", "-y", "-i", "eth0", "--image=" + image("rom.img", "2", "7", "6.0.0.0")});
  EXPECT_EQ(r.err, "eth0: not upgrading iPXE Boot ROM image\n");
  EXPECT_EQ(r.status, 0);
  r = zqupdate({"-i", "eth0"});
  EXPECT_NE(r.out.find("    Boot ROM version:   iPXE\n"), std::string::npos) << r.out;
}

TEST_F(ZqupdateUpdate, WriteRefusedByTheDriverInTheUlvoReport) {
  // The --show run makes sure host.json exists before the test loads it and adds faults.
  ASSERT_EQ(run_zqsim({"--host", host, "--show"}).status, 0);
  nlohmann::json h;
  std::ifstream(host + "/host.json") >> h;
  // Injects EPERM on every ioctl call with this request number; a times value of 0 is used as
  // given by the simulator's fault format.
  h["faults"] = nlohmann::json::array({{{"op", "ioctl"}, {"target", "0x40084d02"}, {"errno", "EPERM"}, {"times", 0}}});
  std::ofstream(host + "/host.json") << h.dump(1);
  // An installed image that the new one must be erased over (erased flash
  // would take it without an erase).
  std::ofstream(host + "/flash/0000-04-00-mcfw-100.bin", std::ios::binary | std::ios::trunc)
      << std::string(512 * 1024, '\0');
  run_result r = zqupdate({"--ulvo", "--write", "--image=" + image("mc.img", "3", "37", "7.8.0.1000")});
  // The refused write gives message id 9 and result false, but the Package element still names
  // 7.8.0.
  EXPECT_NE(r.out.find("\t\t\t<Package version=\"7.8.0\"/>\n"
                       "\t\t\t<SPStatus result=\"false\">\n"
                       "\t\t\t\t<Message id=\"9\"> Update failure. Update failure: Could not write new image. Newer "
                       "zqc driver required.</Message>\n"
                       "\t\t\t</SPStatus>\n"
                       "\t\t</Application>\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);  // a failed port counts as one the image was not applied to
}

TEST_F(ZqupdateUpdate, FailureAfterTheWriteStillBringsTheInterfaceBack) {
  ASSERT_EQ(run_zqsim({"--host", host, "--show"}).status, 0);
  nlohmann::json h;
  std::ifstream(host + "/host.json") >> h;
  // The controller firmware goes in; recording its version then fails.
  h["faults"] = nlohmann::json::array({{{"op", "write"}, {"target", "/dev/mtd9"}, {"errno", "EIO"}, {"times", 0}}});
  std::ofstream(host + "/host.json") << h.dump(1);
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  std::string events = dir + "/events.log";
  // Each mode on a host of its own: the first run leaves its update in the
  // journal, and a second run on that host would have to finish it first.
  std::string base = dir + "/base";
  // Moves the prepared host aside as a template, so that each mode below starts from an identical
  // copy.
  std::filesystem::rename(host, base);
  for (const char *mode : {"-s", "--ulvo"}) {
    std::filesystem::remove_all(host);
    std::filesystem::copy(base, host, std::filesystem::copy_options::recursive);
    // --events makes zqsim log what the tool does to the host; only the interface flag changes are
    // checked here.
    run_result r = run_zqsim({"--host", host, "--events", events, "zqupdate", "--write", mode, "-i", "eth0",
                              "--image=" + mc});
    EXPECT_EQ(r.status, 1) << mode;
    std::ifstream in(events);
    std::string line, flags;
    while (std::getline(in, line))
      if (line.rfind("ifflags ", 0) == 0) flags += line + "\n";
    // Exactly one down and one up, in that order: the failure after the write must not skip
    // bringing eth0 back up.
    EXPECT_EQ(flags, "ifflags eth0 down\nifflags eth0 up\n") << mode;
  }
}

// The kernel's flags word is 16 bits wide; its top bit set is an ordinary
// interface, not a failure to read one.
TEST_F(ZqupdateUpdate, AnInterfaceWithTheTopFlagSetGoesDownAndComesBackAsItWas) {
  ASSERT_EQ(run_zqsim({"--host", host, "--show"}).status, 0);
  nlohmann::json h;
  std::ifstream(host + "/host.json") >> h;
  for (auto &a : h["adapters"])
    for (auto &p : a["ports"])
      if (p["name"] == "eth0") p["flags"] = "0x9043";
  std::ofstream(host + "/host.json") << h.dump(1);
  std::string mc = image("mc.img", "3", "37", "7.8.0.1000");
  // The run must succeed despite the top bit; a failure would show the tool taking that value as
  // an error.
  run_result r = zqupdate({"--write", "-s", "-i", "eth0", "--image=" + mc});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream(host + "/host.json") >> h;
  for (auto &a : h["adapters"])
    for (auto &p : a["ports"]) {
      if (p["name"] != "eth0") continue;
      // After the port has gone down and up, its flags must be restored exactly as they were, top
      // bit included.
      EXPECT_EQ(p["flags"], "0x9043");
    }
}

}  // namespace
