// The simulated kernel's count of calls that changed the host, which the
// crash-point sweeps stop after, and the state directory as it shows itself
// to the tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "kernel/mtd_devices.h"
#include "sim.h"
#include "sim_host_fixture.h"

namespace sim_changes {
namespace {

namespace fs = std::filesystem;

using SimChanges = SimDemoHostTest;

// Each row runs one call on the simulated kernel and checks that the change count rose by exactly
// one if the row is marked as changing the host, or stayed put otherwise. The rows run in order,
// and later rows rely on what earlier ones left behind.
TEST_F(SimChanges, EveryCallThatChangesTheHostIsCountedAndNoOther) {
  sim::kernel k(h);
  sys::os &os = k;
  // The demo's Q520 controller firmware is its MTD device 8.
  int mtd = os.open("/dev/mtd8", O_RDWR, 0);
  ASSERT_GE(mtd, 0);
  int sock = os.socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Stays -1 until the "make a state file" row stores open's result here, so the write, flush and
  // close rows use that descriptor.
  int state_fd = -1;
  struct ifreq ifr {};
  std::strcpy(ifr.ifr_name, "eth0");
  char buf[64];
  struct stat st;
  struct call {
    const char *name;
    std::function<int()> run;
    bool changes;
  };
  // Order matters: rename needs f to have been made and closed, and unlink removes the name g that
  // rename produced.
  const call calls[] = {
      {"read flash", [&] { return static_cast<int>(os.read(mtd, buf, sizeof buf)); }, false},
      {"erase flash",
       [&] {
         uint32_t erase[2] = {0, 65536};
         return os.ioctl(mtd, sim::mtd_memerase, erase);
       },
       true},
      {"write flash", [&] { return static_cast<int>(os.write(mtd, buf, sizeof buf)); }, true},
      {"read interface flags", [&] { return os.ioctl(sock, SIOCGIFFLAGS, &ifr); }, false},
      {"set interface flags", [&] { return os.ioctl(sock, SIOCSIFFLAGS, &ifr); }, true},
      {"make a state file",
       [&] { return state_fd = os.open("/var/lib/zqutils/f", O_WRONLY | O_CREAT | O_EXCL, 0600); }, true},
      {"write it", [&] { return static_cast<int>(os.write(state_fd, "x", 1)); }, true},
      {"flush it", [&] { return os.fsync(state_fd); }, false},
      {"close it", [&] { return os.close(state_fd); }, false},
      {"look at it", [&] { return os.lstat("/var/lib/zqutils/f", &st); }, false},
      {"rename it", [&] { return os.rename("/var/lib/zqutils/f", "/var/lib/zqutils/g"); }, true},
      {"remove it", [&] { return os.unlink("/var/lib/zqutils/g"); }, true},
      {"make a directory", [&] { return os.mkdir("/var/lib/zqutils/d", 0700); }, true},
      {"make a node", [&] { return os.mknod("/var/lib/zqutils/n", S_IFCHR | 0600, makedev(90, 16)); }, true},
      {"load a module", [&] { return os.run_shell("modprobe mtdblock >/dev/null 2>&1"); }, true},
      {"sleep", [&] {
         os.sleep_us(10);
         return 0;
       },
       false},
  };
  for (const call &c : calls) {
    // The count is sampled just before each call, so the difference covers that call alone.
    uint64_t before = k.changes();
    // A failing call still has its count checked, and its name and errno text are reported.
    EXPECT_GE(c.run(), 0) << c.name << ": " << std::strerror(errno);
    EXPECT_EQ(k.changes() - before, c.changes ? 1u : 0u) << c.name;
  }
  os.close(mtd);
  os.close(sock);
}

TEST_F(SimChanges, TheStateDirectoryLooksAsTheHostFileSays) {
  // Checks the directory case and the symlink case, each with a fresh kernel built from the
  // updated host h.
  for (bool link : {false, true}) {
    // From the checks below, the fields are the owner, the mode and whether the path is a link.
    h.state_look = {0, 0755, link};
    sim::kernel k(h);
    sys::os &os = k;
    struct stat st;
    ASSERT_EQ(os.lstat("/var/lib/zqutils", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // With link set, lstat shows the link itself as S_IFLNK | 0777, while stat on the next call
    // follows it to the directory.
    EXPECT_EQ(st.st_mode, link ? (S_IFLNK | 0777) : (S_IFDIR | 0755));
    ASSERT_EQ(os.stat("/var/lib/zqutils", &st), 0);
    EXPECT_EQ(st.st_mode, S_IFDIR | 0755u) << "stat follows the link";
    // Cleared so the ELOOP check below reflects only this open.
    errno = 0;
    // O_NOFOLLOW refuses the link, so fd is valid exactly when link is false.
    int fd = os.open("/var/lib/zqutils", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    EXPECT_EQ(fd >= 0, !link);
    if (fd >= 0) {
      // What lies below belongs to root, whoever runs the simulation.
      int file = os.open("/var/lib/zqutils/f", O_WRONLY | O_CREAT, 0640);
      ASSERT_GE(file, 0);
      ASSERT_EQ(os.fstat(file, &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      os.close(file);
      os.close(fd);
    } else {
      EXPECT_EQ(errno, ELOOP);
    }
  }
  // Owner 1000 and mode 0777 show that lstat reports whatever the host file gives rather than
  // fixed values.
  h.state_look = {1000, 0777, false};
  sim::kernel k(h);
  struct stat st;
  ASSERT_EQ(k.lstat("/var/lib/zqutils", &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0777u);
}

}  // namespace
}  // namespace sim_changes
