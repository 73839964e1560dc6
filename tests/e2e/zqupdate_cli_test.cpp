// The update tool's command line, run through the built zqsim.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_zqsim.h"
#include "e2e/zqupdate_host_test.h"

namespace {

namespace fs = std::filesystem;

// Each usage error ends with this hint after its own message, so kInvalid below and the
// getopt-style messages in the tests are built by appending it.
const std::string kUsageHint = "For usage information, run \"zqupdate --help\"\n";
const std::string kInvalid = "zqupdate: invalid arguments\n" + kUsageHint;
// The demo host's ports as --list prints them: eth2 and eth3 come before eth0 and eth1, so the
// expected text follows the tool's listing order rather than the names' order.
const std::string kDemoList =
    "eth2              02-5A-51-00-00-30\n"
    "eth3              02-5A-51-00-00-31\n"
    "eth0              02-5A-51-00-00-40\n"
    "eth1              02-5A-51-00-00-41\n";

// Each test gets its own temporary directory, made in SetUp and removed with everything under it
// in TearDown; the hosts, images, FIFOs and sockets a test makes all live inside it.
class ZqupdateCli : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable and the name is
    // read back from it afterwards; a failed call stops the test before dir is used.
    char tmpl[] = "/tmp/zqupdate-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // The host directory is named after the template, e.g. "demo" gives dir + "/host-demo", so later
  // calls with the same template in one test reuse that directory; the tool's arguments follow
  // "zqupdate" unchanged.
  run_result zqupdate(const std::vector<std::string> &args, const std::string &tmpl = "demo") {
    EXPECT_TRUE(ensure_host(dir + "/host-" + tmpl, tmpl));
    std::vector<std::string> all = {"--host", dir + "/host-" + tmpl, "--template", tmpl, "zqupdate"};
    all.insert(all.end(), args.begin(), args.end());
    return run_zqsim(all);
  }

  // A failed --make-image is recorded as a failure, but the path is still returned, so the steps
  // that use it fail on their own expectations too.
  std::string make_image(const std::string &name, const std::string &type, const std::string &subtype) {
    std::string path = dir + "/" + name;
    run_result r = run_zqsim({"--make-image", path, type, subtype, "7.8.0.1000", "64"});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }

  std::string dir;
};

// One expected run: the tool's arguments, the exact standard output and standard error, and the
// exit status.
struct cli_case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// All three results are compared for every case; the arguments joined with spaces label each
// failure so the failing case can be told apart.
void expect_cases(ZqupdateCli *t, const std::vector<cli_case> &cases, const std::string &tmpl = "demo") {
  for (const auto &c : cases) {
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    run_result r = t->zqupdate(c.args, tmpl);
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}

// Every argument error exits with status 2. When the combination itself is wrong, the banner is
// printed first unless -s is given; an unknown option or a missing argument is rejected before the
// banner, so standard output stays empty.
TEST_F(ZqupdateCli, InvalidCombinationsAndBadOptions) {
  expect_cases(this, {
                         {{"--image=f", "--mc"}, kZqupdateBanner, kInvalid, 2},
                         {{"--list", "--image=f"}, kZqupdateBanner, kInvalid, 2},
                         {{"--restore-bootrom", "--image=f"}, kZqupdateBanner, kInvalid, 2},
                         {{"-M", "--ipxe-image=f"}, kZqupdateBanner, kInvalid, 2},
                         {{"--list", "-i", "eth0"}, kZqupdateBanner, kInvalid, 2},
                         {{"--image=a", "--ipxe-image=b"}, kZqupdateBanner, kInvalid, 2},
                         {{"--fake-v1", "--fake-v9"}, kZqupdateBanner, kInvalid, 2},
                         {{"extra"}, kZqupdateBanner, kInvalid, 2},
                         {{"-s", "extra"}, "", kInvalid, 2},
                         {{"--bogus"}, "", "zqupdate: unrecognized option '--bogus'\n" + kUsageHint, 2},
                         {{"--image"}, "", "zqupdate: option '--image' requires an argument\n" + kUsageHint, 2},
                         {{"-i"}, "", "zqupdate: option requires an argument -- 'i'\n" + kUsageHint, 2},
                     });
}

// --li is accepted as a prefix of --list, and repeating --list is harmless; a port that cannot be
// matched is an argument error with status 2.
TEST_F(ZqupdateCli, ListAndPortSelection) {
  std::string not_ours = " is not a valid MAC address or Veltra adapter name\n";
  expect_cases(this, {
                         {{"--list"}, kZqupdateBanner + kDemoList, "", 0},
                         {{"--li", "-s"}, kDemoList, "", 0},  // unambiguous prefix
                         {{"--list", "--write", "--list"}, kZqupdateBanner + kDemoList, "", 0},
                         {{"-i", "eno1", "--list", "--write"}, kZqupdateBanner, "eno1" + not_ours, 2},
                         {{"-i", "nosuch0", "--write"}, kZqupdateBanner, "nosuch0" + not_ours, 2},
                         {{"-i", "02:5a:51:00:00:99", "--write"},
                          kZqupdateBanner,
                          "No Veltra adapters found with MAC address 02-5A-51-00-00-99\n",
                          2},
                     });
  // On the "empty" template, finding no adapter is not an argument error: it exits with status 1
  // and a message of its own.
  expect_cases(this, {{{"--list"}, kZqupdateBanner, "No Veltra adapters found\n", 1}}, "empty");
}

TEST_F(ZqupdateCli, PortIndependentActions) {
  run_result r = zqupdate({"-V"});
  EXPECT_EQ(r.out, kZqupdateBanner + "Veltra firmware update utility: v7.6.1.1006\n"
                             "Network adapter driver version: 4.15.10.1003\n");
  EXPECT_EQ(r.status, 0);
  r = zqupdate({"-V"}, "empty");
  EXPECT_EQ(r.out, kZqupdateBanner + "Veltra firmware update utility: v7.6.1.1006\n");
  EXPECT_EQ(r.status, 0);

  r = zqupdate({"--help", "-s"});
  EXPECT_EQ(r.status, 0);
  // The first 62 characters are the usage head, which starts with a blank line.
  EXPECT_EQ(r.out.substr(0, 62), "\nUsage: zqupdate [-i adapter] [options]\n\nAvailable options are");
  EXPECT_NE(r.out.find("  -i, --adapter=(ethN|XX:XX:XX:XX:XX:XX|XX-XX-XX-XX-XX-XX)\n"
                       "    Operate only on the specified adapter.\n\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("    Force update of all firmware, even if the installed firmware version \n"
                       "    is the same or more recent.\n\n"),
            std::string::npos);
  // Everything from the --output-file entry to the end must match exactly, so --ulvo has to stay
  // the last option in the help.
  EXPECT_EQ(r.out.substr(r.out.find("  --output-file")),
            "  --output-file=(filename)\n    Output results to file.\n\n"
            "  --ulvo\n    Output results in Ulvo format.\n\n");

  r = zqupdate({"-M", "-s"});
  EXPECT_EQ(r.status, 0);
  // Only the text before the subtype 17 entry is compared: the family version and the first PHY
  // line.
  EXPECT_EQ(r.out.substr(0, r.out.find("  type: 0   subtype: 17")),
            "Firmware family version: 7.7.0\n\nPHY firmware\n"
            "  type: 0   subtype: 9   version: n/a              extra: n/a              size: 0\n");

  // Each of them passes through the driver check first.
  for (const char *action : {"-h", "-V", "-M"}) {
    // On the "no-driver" host even these port-independent actions fail with status 1; -s keeps the
    // banner off standard output.
    r = zqupdate({action, "-s"}, "no-driver");
    EXPECT_EQ(r.out, "") << action;
    EXPECT_EQ(r.err, kNoDriver + "Fatal error: No such file or directory (2)\n") << action;
    EXPECT_EQ(r.status, 1) << action;
  }
}

TEST_F(ZqupdateCli, ImageFiles) {
  std::string good = make_image("mc.img", "3", "37");
  std::string bad = dir + "/bad.img";
  // The text does not begin with the reflash magic. The parser's own error goes to standard
  // output, and the invalid-image line goes to standard error.
  std::ofstream(bad) << "not an image at all, just text that is long enough to hold a header";
  std::string rom = dir + "/ipxe.rom";
  // This ROM is 8192 bytes, 3 header bytes and 8189 zeros. It is accepted as an iPXE image, while
  // the controller image given the same way is rejected.
  std::ofstream(rom) << std::string("\x55\xAA\x10", 3) << std::string(8189, '\0');
  expect_cases(this, {
                         // Not the reflash magic, so it is read as a signed envelope.
                         {{"-s", "--image=" + bad},
                          "ASN: Error: Nested TLV does not fit in the wrapper, 71 > 43\n"
                          "Failed to parse signed image: 1\n",
                          bad + ": Invalid firmware image\n",
                          1},
                         {{"-s", "--image=" + dir + "/missing"}, "", dir + "/missing: No such file or directory\n",
                          1},
                         // Silent, the compare prints nothing and ends as the report would.
                         {{"-s", "--image=" + good}, "", "", 0},
                         {{"-s", "--image=" + good, "-i", "eth0"}, "", "", 0},
                         {{"-s", "--image=" + good, "-i", "eth2"}, "", good + " cannot be applied to eth2\n", 1},
                         {{"-s", "--ipxe-image=" + rom}, "", "", 0},
                         {{"-s", "--ipxe-image=" + good}, "", good + ": Invalid firmware image\n", 1},
                     });
}

// A figure of the run's --stats file ("calls.read", "peak_rss_kb").
uint64_t stats_figure(const std::string &stats, const std::string &name) {
  // The first word of each line is the key. A line whose key does not match is skipped up to its
  // newline, reading at most 1 MiB. A missing key adds a failure and yields 0.
  std::ifstream in(stats);
  for (std::string key; in >> key;) {
    uint64_t value = 0;
    if (key == name && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  ADD_FAILURE() << name << " not in " << stats;
  return 0;
}

// Every kind of file an operator may name, and the sizes at the edge: each
// ends with a message naming the problem, and reads no more of the file
// than an image can hold. The file is read whole in one call, or not at
// all; the memory a read takes is measured against a run that read nothing.
TEST_F(ZqupdateCli, ImageFileKindsAndSizes) {
  // The limit is 64 MiB plus 64 KiB, or 67108864 + 65536 = 67174400 bytes. nothing is the all-ones
  // value that marks a case which must read no bytes.
  const uint64_t largest = (uint64_t{64} << 20) + (64 << 10), nothing = ~uint64_t{0};
  const std::string too_large = " bytes long, more than any firmware image (at most " + std::to_string(largest) +
                                " bytes)\n";
  std::string fifo = dir + "/fifo", sock = dir + "/socket", empty = dir + "/empty.img";
  // Each special file gets its own rejection message, which names its kind, before any read is
  // made.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // Binding the Unix socket creates the socket file at the path; the descriptor stays open until
  // the cases have run.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  std::ofstream{empty};
  auto sized = [&](const std::string &name, uint64_t size) {
    std::string path = dir + "/" + name;
    std::ofstream{path};
    fs::resize_file(path, size);  // sparse: no disk is spent on it
    return path;
  };
  // at-limit is exactly the largest size and is read; over is one byte more and is refused from
  // its size alone. huge, at 4 GiB (4294967296 bytes), does not fit in 32 bits.
  std::string at_limit = sized("at-limit.img", largest), over = sized("over.img", largest + 1),
              huge = sized("huge.img", uint64_t{4} << 30);
  const std::string zeros_parse = "ASN: Error: Sequence TLV expected, found tag=0x0 instead\n"
                                  "Failed to parse signed image: 3\n";
  const struct {
    std::string path;
    std::string input;  // standard input, a pipe
    std::string out, err;
    // nothing means the run must make no read call at all. Any other value is the byte count of
    // the one whole-file read.
    uint64_t read;      // bytes the run may read, or nothing
  } cases[] = {
      {dir, "", "", dir + ": Is a directory, not a firmware image file\n", nothing},
      {fifo, "", "", fifo + ": Is a pipe or FIFO, not a firmware image file\n", nothing},
      {"/dev/stdin", "piped", "", "/dev/stdin: Is a pipe or FIFO, not a firmware image file\n", nothing},
      {sock, "", "", sock + ": Is a socket, not a firmware image file\n", nothing},
      {"/dev/zero", "", "", "/dev/zero: Is a character device, not a firmware image file\n", nothing},
      {empty, "", "", empty + ": Invalid firmware image\n", 0},
      {at_limit, "", zeros_parse, at_limit + ": Invalid firmware image\n", largest},
      {over, "", "", over + ": Is " + std::to_string(largest + 1) + too_large, nothing},
      {huge, "", "", huge + ": Is " + std::to_string(uint64_t{4} << 30) + too_large, nothing},
  };
  std::string stats = dir + "/stats";
  uint64_t baseline_kb = 0;
  // Every case ends with status 1, including the empty file and the file at the limit, since
  // neither parses as an image.
  for (const auto &c : cases) {
    EXPECT_TRUE(ensure_host(dir + "/host-demo", "demo"));
    run_result r = run_zqsim({"--host", dir + "/host-demo", "--stats", stats, "zqupdate", "-s", "--image=" + c.path},
                             c.input);
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
    EXPECT_EQ(r.status, 1) << c.path;
    uint64_t peak_kb = stats_figure(stats, "peak_rss_kb");
    // The first case that reads nothing, the directory, sets the baseline peak memory that the
    // reading cases are measured against.
    if (c.read == nothing) {
      EXPECT_EQ(stats_figure(stats, "calls.read"), 0u) << c.path;
      if (!baseline_kb) baseline_kb = peak_kb;
    } else {
      // The bound for at-limit is the baseline + 65600 + 16400 + 8192 = 90192 KB. For the empty
      // file only the 8192 KB margin remains.
      EXPECT_EQ(stats_figure(stats, "calls.read"), 1u) << c.path;
      // What the allocator and a sanitizer's shadow add stays a fraction.
      EXPECT_LE(peak_kb, baseline_kb + c.read / 1024 + c.read / 4096 + 8192) << c.path;
    }
  }
  ::close(s);

  // Standard input redirected from an image file is that file.
  std::string good = make_image("mc.img", "3", "37");
  // Through the shell's redirection, /dev/stdin is a regular file rather than a pipe, so it is
  // accepted. exec hands that descriptor to zqsim; $0, $1 and $2 are the zqsim path, the host and
  // the image.
  run_result r = run_program("/bin/sh", {"-c", "exec \"$0\" --host \"$1\" zqupdate -s --image=/dev/stdin <\"$2\"",
                                         ZQSIM_PATH, dir + "/host-demo", good});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The JSON document gives the same words; no system error stands behind them.
  r = zqupdate({"--json", "--image=" + dir});
  EXPECT_NE(r.out.find("\"error\": {\n    \"errno\": null,\n    \"message\": \"" + dir +
                       ": Is a directory, not a firmware image file\"\n  }"),
            std::string::npos)
      << r.out;
}

// Runs the zqupdate binary directly instead of through zqsim: the banner is printed, then the
// driver check fails with status 1.
TEST(ZqupdateRealHost, EndsWithTheDriverCheck) {
  // This machine has no adapter driver: the real seam must say so.
  run_result r = run_program(ZQUPDATE_PATH, {"--list"}, "", "", "zqupdate");
  EXPECT_EQ(r.out, kZqupdateBanner);
  EXPECT_EQ(r.err, kNoDriver + "Fatal error: No such file or directory (2)\n");
  EXPECT_EQ(r.status, 1);
}

// Every way to name a port: each selects the port its interface name does,
// or says why it selects none.
TEST_F(ZqupdateCli, PortNames) {
  // The outputs for eth0 and eth1 are checked first, then used as the expected output for every
  // other way of naming those ports.
  run_result eth0 = zqupdate({"-i", "eth0"}), eth1 = zqupdate({"-i", "eth1"});
  ASSERT_NE(eth0.out.find("\neth0 - MAC: 02-5A-51-00-00-40\n"), std::string::npos) << eth0.out;
  ASSERT_EQ(eth0.out.find("eth1"), std::string::npos) << eth0.out;
  ASSERT_NE(eth1.out.find("\neth1 - MAC: 02-5A-51-00-00-41\n"), std::string::npos) << eth1.out;
  const std::string not_ours = " is not a valid MAC address or Veltra adapter name\n";
  expect_cases(this, {
                         {{"-i", "eth0"}, eth0.out, "", 0},
                         {{"-i", "02:5a:51:00:00:40"}, eth0.out, "", 0},
                         {{"-i", "02-5A-51-00-00-40"}, eth0.out, "", 0},
                         {{"-i", "0000:04:00.0"}, eth0.out, "", 0},
                         {{"-i", "04:00.0"}, eth0.out, "", 0},
                         {{"--adapter=04:00.1"}, eth1.out, "", 0},
                         {{"-i", "eth0.100"},
                          kZqupdateBanner,
                          "eth0.100" + not_ours + "eth0.100 is a VLAN on the port eth0; name eth0 to select that port\n",
                          2},
                         {{"-i", "eno1"}, kZqupdateBanner, "eno1" + not_ours, 2},
                         {{"-i", "0000:04:00.0/x"}, kZqupdateBanner, "0000:04:00.0/x" + not_ours, 2},
                         {{"-i", "02:5a:51:00:00:99"},
                          kZqupdateBanner,
                          "No Veltra adapters found with MAC address 02-5A-51-00-00-99\n",
                          2},
                         {{"-i", "0000:05:00.0"}, kZqupdateBanner, "No Veltra adapters found at PCI address 0000:05:00.0\n", 2},
                     });
}

// Golden files are read from golden/ beside this source file, found through __FILE__. A missing
// file reads as an empty string, so the comparison that uses it fails.
std::string golden(const std::string &name) {
  std::string here = __FILE__;
  std::ifstream in(here.substr(0, here.rfind('/')) + "/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ZqupdateCli, HelpAndManifestTextsByteForByte) {
  run_result r = zqupdate({"-s", "--help"});
  EXPECT_EQ(r.out, golden("zqupdate_help.txt"));
  r = zqupdate({"-s", "--manifest"});
  EXPECT_EQ(r.out, golden("zqupdate_manifest.txt"));
  EXPECT_EQ(r.status, 0);
}

// With no built-in images, --write still exits 0. The message names the port when one is selected
// and otherwise speaks of any adapter.
TEST_F(ZqupdateCli, ClosingMessagesWhenNothingIsOffered) {
  // This edition carries no built-in images.
  expect_cases(this, {
                         {{"-s", "--write", "-y"}, "", "", 0},
                         {{"--write", "-y", "-i", "eth0"}, kZqupdateBanner + "[100%] Complete" + std::string(62, ' ') + "\n",
                          "No firmware is available for eth0\n", 0},
                     });
  run_result r = zqupdate({"--write", "-y"});
  EXPECT_EQ(r.err, "No firmware is available for any adapter\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ZqupdateCli, EsxControlNodeThatCannotBeMadeEndsEachToolItsOwnWay) {
  std::string host = dir + "/host-esx";
  // The host is made first, so that its host.json exists and can be edited to add a mknod fault on
  // the control node.
  ASSERT_EQ(run_zqsim({"--host", host, "--template", "esx", "--show"}).status, 0);
  nlohmann::json h;
  std::ifstream(host + "/host.json") >> h;
  h["faults"] = nlohmann::json::array({{{"op", "mknod"}, {"target", "/dev/zqc_control"}, {"errno", "EROFS"}, {"times", 0}}});
  std::ofstream(host + "/host.json") << h.dump(1);
  const std::string why = "ESX host detected but could not create /dev/zqc_control on major 245 (30, Read-only file system)\n";

  // The zqupdate helper with "esx" uses dir + "/host-esx", the directory just edited, so this run
  // meets the fault.
  run_result r = zqupdate({"--list"}, "esx");
  EXPECT_EQ(r.out, kZqupdateBanner);
  EXPECT_EQ(r.err, why);
  EXPECT_EQ(r.status, 1);

  // zqinventory reports the same cause, then adds a fatal line that carries the system error.
  // zqupdate, above, stops after the cause alone.
  r = run_zqsim({"--host", host, "zqinventory"});
  EXPECT_EQ(r.err, why + "Fatal error: Read-only file system (30)\n");
  EXPECT_EQ(r.status, 1);

  // The collector still gets a document.
  r = run_zqsim({"--host", host, "zqinventory", "--ulvo"});
  EXPECT_EQ(r.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SVMInventory lang=\"en\" schemaVersion=\"2.9\" inventoryCollectorName=\"zqinventory\" "
            "inventoryCollectorVersion=\"7.6.1\" timeStamp=\"2026-01-01T00:00:00Z\" />\n");
  EXPECT_EQ(r.status, 0);
}

// The file gets everything the terminal would have shown, banner included, and standard output
// stays empty.
TEST_F(ZqupdateCli, OutputFile) {
  std::string out = dir + "/out.txt";
  run_result r = zqupdate({"--output-file=" + out, "--list"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), kZqupdateBanner + kDemoList);

  // A file that cannot be created is reported, not silently lost.
  r = zqupdate({"--output-file", dir + "/no/such/dir/out.txt", "--list"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, dir + "/no/such/dir/out.txt: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// Only the Device element is kept from the list, and it has no children; the diagnostics and list
// lines go nowhere.
TEST_F(ZqupdateCli, UlvoModeKeepsOnlyListedAdapters) {
  // The list line is terminal text: it goes with the discarded diagnostics.
  run_result r = zqupdate({"--ulvo", "--list"});
  EXPECT_EQ(r.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SVMExecution lang=\"en\">\n"
            "\t<Device display=\"Zenthra Q520-25G Adapter\">\n"
            "\t</Device>\n"
            "\t<RebootRequired>0</RebootRequired>\n"
            "</SVMExecution>\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // For eth1 alone the document has no Device element, and the run exits with status 1.
  r = zqupdate({"--ulvo", "-i", "eth1"});
  EXPECT_EQ(r.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SVMExecution lang=\"en\">\n"
            "\t<RebootRequired>0</RebootRequired>\n"
            "</SVMExecution>\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
