// Faults beyond the virtual kernel's own calls: pass-through files that fail
// to seek, lock or close, a standard output that cannot be reopened, a
// network ioctl refused on one interface; each shows in the event log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "load_firmware.h"
#include "mtd_devices.h"
#include "output_file.h"
#include "sim.h"

namespace {

namespace fs = std::filesystem;

sim::fault make_fault(const std::string &op, const std::string &target, int error = EIO) {
  sim::fault f;
  f.op = op;
  f.target = target;
  f.error = error;
  return f;
}

bool logged(const sim::kernel &k, const std::string &kind, const std::string &text) {
  const auto &ev = k.events();
  return std::any_of(ev.begin(), ev.end(), [&](const sim::event &e) { return e.kind == kind && e.text == text; });
}

class SimFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim::make_template("demo", &h));
    char tmpl[] = "/tmp/sim-faults-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    h.state_dir = dir + "/state";
    fs::create_directories(h.state_dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  sim::host h;
  std::string dir;
};

// The image file is real; its seek, lock and close fail as asked, once, and
// a failed close still releases the descriptor, as the kernel's does.
TEST_F(SimFaults, PassThroughFilesFailToSeekLockAndClose) {
  const std::string file = dir + "/image.bin";
  std::ofstream(file) << "0123456789";
  struct row {
    const char *op;
    int error;
    std::function<long(sys::os &, int)> call;
    long then;  // the same call once the fault is spent
  };
  const row rows[] = {
      {"lseek", EIO, [](sys::os &os, int fd) { return static_cast<long>(os.lseek(fd, 0, SEEK_END)); }, 10},
      {"flock", EAGAIN, [](sys::os &os, int fd) { return static_cast<long>(os.flock(fd, LOCK_EX | LOCK_NB)); }, 0},
      {"close", EIO, [](sys::os &os, int fd) { return static_cast<long>(os.close(fd)); }, -1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.op);
    h.faults = {make_fault(r.op, file, r.error)};
    sim::kernel k(h);
    sim::scoped_install seam(k);
    sys::os &os = sys::host();
    int fd = os.open(file.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_LT(fd, sim::kernel::first_fd);
    EXPECT_EQ(r.call(os, fd), -1);
    EXPECT_EQ(errno, r.error);
    EXPECT_TRUE(logged(k, "fault", std::string(r.op) + " " + file + " " + sim::errno_name(r.error)));
    if (std::string(r.op) == "close") {
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is gone";
      continue;
    }
    EXPECT_EQ(r.call(os, fd), r.then);
    EXPECT_EQ(os.close(fd), 0);
  }
}

// The update tool's own image loading meets the failed seek.
TEST_F(SimFaults, ImageLoadingSeesTheFailedSeek) {
  const std::string file = dir + "/mc.img";
  std::ofstream(file) << "not even an image";
  h.faults = {make_fault("lseek", file, EIO)};
  sim::kernel k(h);
  sim::scoped_install seam(k);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_firmware(file.c_str(), false), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), file + ": Input/output error\n");
}

// A virtual file's failed close is released too, and the close of an MTD
// device still ends the driver's update.
TEST_F(SimFaults, VirtualDescriptorsCloseEvenWhenTheCloseFails) {
  std::string mcfw;  // the Q520's controller firmware, published as MTD
  std::vector<sim::mtd_device> devices = sim::mtd_devices(h);
  for (size_t n = 0; n < devices.size(); n++)
    if (devices[n].name == "eth0 zqc_mcfw:25") mcfw = "/dev/mtd" + std::to_string(n);
  ASSERT_FALSE(mcfw.empty());
  h.faults = {make_fault("close", "/sys/class/net/eth0/ifindex"), make_fault("close", mcfw)};
  sim::kernel k(h);
  int fd = k.open("/sys/class/net/eth0/ifindex", O_RDONLY, 0);
  ASSERT_GE(fd, sim::kernel::first_fd);
  EXPECT_EQ(k.close(fd), -1);
  EXPECT_EQ(errno, EIO);
  char c;
  EXPECT_EQ(k.read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(logged(k, "fault", "close /sys/class/net/eth0/ifindex EIO"));

  int mtd = k.open(mcfw.c_str(), O_RDWR, 0);
  ASSERT_GE(mtd, 0);
  ASSERT_EQ(k.write(mtd, "\0", 1), 1);
  EXPECT_EQ(k.close(mtd), -1);
  EXPECT_EQ(k.log().count("status"), 1u);
}

// A refused reopen of standard output reaches the tools' --output-file
// routine; the stream stays as it was and no file appears.
TEST_F(SimFaults, StandardOutputCannotBeReopened) {
  const std::string out = dir + "/report.txt";
  h.faults = {make_fault("reopen_stream", out, EACCES)};
  sim::kernel k(h);
  sim::scoped_install seam(k);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(reopen_stdout(out.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), out + ": Permission denied\n");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(logged(k, "fault", "reopen_stream " + out + " EACCES"));
}

// A network ioctl's fault may name the interface: here the flags of eth1
// cannot be set while eth0's can.
TEST_F(SimFaults, IoctlTargetsMayNameTheInterface) {
  h.faults = {make_fault("ioctl", "eth1:0x8914", EPERM)};
  h.faults[0].times = 0;
  sim::kernel k(h);
  int sock = k.socket(AF_INET, SOCK_STREAM, 0);
  for (const char *name : {"eth0", "eth1"}) {
    struct ifreq ifr {};
    std::strcpy(ifr.ifr_name, name);
    ifr.ifr_flags = 0x1042;
    EXPECT_EQ(k.ioctl(sock, SIOCSIFFLAGS, &ifr), std::string(name) == "eth0" ? 0 : -1) << name;
  }
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(h.adapters[1].ports[1].flags, 0x1043u);
  EXPECT_TRUE(logged(k, "fault", "ioctl eth1:0x8914 EPERM"));
}

}  // namespace
