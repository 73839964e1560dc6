// The real seam must give the host's own answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "sys/os.h"

// Runs against the live machine, not a simulation. It expects Linux, a readable /proc/self, no zqc
// driver directory, a working shell and /dev/null, so it passes only on such a host.
TEST(RealOs, ForwardsToTheHost) {
  sys::os &os = sys::real_os();
  struct utsname uts {};
  ASSERT_EQ(os.uname(&uts), 0);
  EXPECT_STREQ(uts.sysname, "Linux");
  EXPECT_EQ(os.geteuid(), ::geteuid());

  struct stat st {};
  EXPECT_EQ(os.stat("/proc/self", &st), 0);
  errno = 0;
  EXPECT_EQ(os.stat("/sys/bus/pci/drivers/zqc", &st), -1);
  EXPECT_EQ(errno, ENOENT);

  std::vector<std::string> names;
  ASSERT_GT(os.list_dir("/proc/self", &names), 2);
  // list_dir includes "." and "..", which is why the count must be above 2.
  EXPECT_NE(std::find(names.begin(), names.end(), ".."), names.end());

  std::string out;
  int status = os.run_shell_output("echo seam", &out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "seam\n");
  EXPECT_NE(os.run_shell("exit 3"), 0);

  int fd = os.open("/dev/null", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  char byte;
  // Reading /dev/null returns 0 at once, meaning end of file.
  EXPECT_EQ(os.read(fd, &byte, 1), 0);
  EXPECT_EQ(os.close(fd), 0);
}
