// The kernel's own machinery: pass-through of real paths, the state
// directory, fault injection, the clock and shell commands.
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim.h"
#include "sim_host_fixture.h"

namespace {

namespace fs = std::filesystem;

using SimKernel = SimDemoHostTest;

TEST_F(SimKernel, RealPathsAndDescriptorsPassThrough) {
  std::string file = dir + "/image.bin";
  std::ofstream(file) << "real bytes";
  sim::kernel k(h);
  // Installing the seam points sys::host() at k for the rest of this scope, so os below is the
  // simulated one, yet the real file still opens as a real descriptor, numbered below first_fd.
  sim::scoped_install seam(k);
  sys::os &os = sys::host();
  int fd = os.open(file.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_LT(fd, sim::kernel::first_fd);
  char buf[32] = {};
  // The read asks for 32 bytes but the file holds the ten bytes of "real bytes", so 10 comes back,
  // and buf stays NUL-terminated from its zero initialiser.
  EXPECT_EQ(os.read(fd, buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "real bytes");
  EXPECT_EQ(os.close(fd), 0);

  // /dev/null is not in the model either, so it also opens as a real descriptor below first_fd.
  int null = os.open("/dev/null", O_WRONLY, 0);
  ASSERT_GE(null, 0);
  EXPECT_LT(null, sim::kernel::first_fd);
  EXPECT_EQ(os.write(null, "x", 1), 1);
  os.close(null);

  // A socket of another family is a real one.
  int unix_sock = os.socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(unix_sock, 0);
  EXPECT_LT(unix_sock, sim::kernel::first_fd);
  os.close(unix_sock);

  // The real host's own /sys is hidden behind the model.
  struct stat st;
  // A /sys path is answered from the model alone: one the model lacks fails with ENOENT instead of
  // reaching the real /sys.
  EXPECT_EQ(os.stat("/sys/kernel", &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Paths under /var/lib/zqutils are redirected into h.state_dir, the scratch directory made in
// SetUp, so the bytes written land on the real disk there.
TEST_F(SimKernel, StateDirectoryMapsIntoTheHostDirectory) {
  sim::kernel k(h);
  const char *backup = "/var/lib/zqutils/backup.dat";
  int fd = k.open(backup, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(k.write(fd, "old", 3), 3);
  k.close(fd);
  EXPECT_TRUE(fs::exists(h.state_dir + "/backup.dat"));
  // mkdir of the mapped directory itself reports EEXIST, because the scratch state directory
  // already exists.
  EXPECT_EQ(k.mkdir("/var/lib/zqutils", 0755), -1);
  EXPECT_EQ(errno, EEXIST);

  // Device nodes there are model entries that list and stat like nodes.
  ASSERT_EQ(k.mknod("/var/lib/zqutils/dev_mtd3", S_IFCHR | 0600, makedev(90, 6)), 0);
  EXPECT_FALSE(fs::exists(h.state_dir + "/dev_mtd3"));
  ASSERT_EQ(h.nodes.size(), 1u);
  EXPECT_EQ(h.nodes[0].path, "/var/lib/zqutils/dev_mtd3");
  struct stat st;
  ASSERT_EQ(k.stat("/var/lib/zqutils/dev_mtd3", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  std::vector<std::string> names;
  // list_dir returns the entry count, here 4, with the model node listed alongside the real files.
  ASSERT_EQ(k.list_dir("/var/lib/zqutils", &names), 4);
  // A node cannot be made over a real file already in the mapped directory; that also fails with
  // EEXIST.
  EXPECT_EQ(k.mknod("/var/lib/zqutils/backup.dat", S_IFCHR | 0600, makedev(90, 0)), -1);
  EXPECT_EQ(errno, EEXIST);
  // The node's event text is path, type, major:minor and octal permission bits, and it stays the
  // last event after the failed mknod above.
  EXPECT_EQ(k.events().back().text, "/var/lib/zqutils/dev_mtd3 char 90:6 0600");
}

// A fault matches on op and exact target; nth = 2 fires it on the second matching call only.
TEST_F(SimKernel, FaultsFireOnTheNthMatchingCall) {
  sim::fault f;
  f.op = "open";
  f.target = "/sys/bus/pci/devices/0000:04:00.0/vendor";
  f.nth = 2;
  f.error = EIO;
  h.faults.push_back(f);
  sim::kernel k(h);
  // Yields 0 on success or the errno of the failure, closing any descriptor it got so the repeated
  // opens do not pile up.
  auto try_open = [&]() {
    int fd = k.open("/sys/bus/pci/devices/0000:04:00.0/vendor", O_RDONLY, 0);
    if (fd >= 0) k.close(fd);
    return fd >= 0 ? 0 : errno;
  };
  // An open of another file of the same device, which must not count towards the nth match.
  EXPECT_EQ(k.open("/sys/bus/pci/devices/0000:04:00.0/device", O_RDONLY, 0) >= 0, true);
  EXPECT_EQ(try_open(), 0);
  EXPECT_EQ(try_open(), EIO);
  // With times left unset, the fault fires once, so the third matching open succeeds again.
  EXPECT_EQ(try_open(), 0);
  // The fault is still the last event after the successful third open, so these plain opens add no
  // event after it.
  EXPECT_EQ(k.events().back().kind, "fault");
  EXPECT_EQ(k.events().back().text, "open /sys/bus/pci/devices/0000:04:00.0/vendor EIO");
}

// times = 0 makes the ioctl fault fire on every matching call, and short_len turns the read fault
// into a short read instead of an error.
TEST_F(SimKernel, FaultsOnIoctlsAndShortReads) {
  sim::fault ioctl_fault;
  ioctl_fault.op = "ioctl";
  ioctl_fault.target = "0x8946:0x3";  // SIOCETHTOOL with GDRVINFO
  ioctl_fault.times = 0;              // every call from the first on
  ioctl_fault.error = EBUSY;
  sim::fault short_read;
  short_read.op = "read";
  short_read.target = "/sys/class/net/eth0/device/vpd";
  short_read.short_len = 5;
  h.faults = {ioctl_fault, short_read};
  sim::kernel k(h);

  int sock = k.socket(AF_INET, SOCK_STREAM, 0);
  // Both calls fail, showing that times = 0 does not stop after one firing.
  for (int i = 0; i < 2; i++) {
    // The first word of the ethtool buffer is the command matched by the part of the target after
    // the colon; the rest stays zero.
    uint32_t cmd[49] = {3};
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strcpy(ifr.ifr_name, "eth0");
    ifr.ifr_data = reinterpret_cast<char *>(cmd);
    EXPECT_EQ(k.ioctl(sock, SIOCETHTOOL, &ifr), -1);
    EXPECT_EQ(errno, EBUSY);
  }
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strcpy(ifr.ifr_name, "eth0");
  // SIOCGIFFLAGS on the same interface is another request, so the fault leaves it alone.
  EXPECT_EQ(k.ioctl(sock, SIOCGIFFLAGS, &ifr), 0) << "other requests are untouched";

  int fd = k.open("/sys/class/net/eth0/device/vpd", O_RDONLY, 0);
  char buf[64];
  // The first read returns short_len bytes, 5 of the 64 asked for; the next read is not cut.
  EXPECT_EQ(k.read(fd, buf, sizeof buf), 5);
  EXPECT_GT(k.read(fd, buf, sizeof buf), 5) << "only the first read is short";
  // A short read is logged like every other fault; each names the target it was given.
  std::vector<std::string> faults;
  for (const auto &e : k.events())
    if (e.kind == "fault") faults.push_back(e.text);
  EXPECT_EQ(faults, (std::vector<std::string>{"ioctl 0x8946:0x3 EBUSY", "ioctl 0x8946:0x3 EBUSY",
                                              "read /sys/class/net/eth0/device/vpd short 5"}));
}

// now() starts at h.clock.start and moves only with sleep_us: three 1 ms sleeps plus 1 s and 4 s
// add 5,003,000 microseconds, which is 5 whole seconds on the time_t clock.
TEST_F(SimKernel, ClockAdvancesOnlyBySleeps) {
  sim::kernel k(h);
  time_t start = k.now();
  EXPECT_EQ(start, h.clock.start);
  for (int i = 0; i < 3; i++) k.sleep_us(1000);
  k.sleep_us(1000000);
  k.sleep_us(4000000);
  EXPECT_EQ(k.now(), start + 5);
  EXPECT_EQ(h.clock.elapsed_us, 5003000u);
  // Each sleep_us call is its own log entry, five here, and the first event holds the first
  // sleep's 1000 microseconds.
  EXPECT_EQ(k.log().count("sleep"), 5u) << "sleeps are never coalesced";
  EXPECT_EQ(k.events().front().text, "1000");
}

// run_shell returns a wait status with the exit code shifted left eight bits: 127 << 8 is exit 127
// for a command the model does not recognise.
TEST_F(SimKernel, ShellCommands) {
  sim::kernel k(h);
  EXPECT_EQ(k.run_shell("rm -rf /"), 127 << 8);
  // With mtdchar neither loaded nor available, modprobe exits 1; making mtdblock available lets
  // modprobe succeed and mark it loaded in the host.
  h.mtd.mtdchar_loaded = h.mtd.mtdchar_available = false;
  EXPECT_EQ(k.run_shell("modprobe mtdchar >/dev/null 2>&1"), 1 << 8);
  h.mtd.mtdblock_available = true;
  EXPECT_EQ(k.run_shell("modprobe mtdblock >/dev/null 2>&1"), 0);
  EXPECT_TRUE(h.mtd.mtdblock_loaded);
  std::string out;
  // grep exits 1 with empty output because the demo host's /proc/devices has no zqc_control line.
  EXPECT_EQ(k.run_shell_output("grep zqc_control /proc/devices", &out), 1 << 8) << "no control device on Linux";
  EXPECT_EQ(out, "");
  EXPECT_EQ(k.events().front().text, "rm -rf / -> 127");
}

// A non-zero euid makes state changes fail: mknod with EPERM, and opening a /sys attribute for
// writing with EACCES.
TEST_F(SimKernel, UnprivilegedStateChanges) {
  h.euid = 1000;
  sim::kernel k(h);
  EXPECT_EQ(k.mknod("/var/lib/zqutils/dev_mtd0", S_IFCHR | 0600, makedev(90, 0)), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(k.open("/sys/bus/pci/devices/0000:04:00.0/phy_flash_cfg", O_WRONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
