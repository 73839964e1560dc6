/*
 * Checks read_first_line on temporary files shaped like sysfs attributes. It returns 1 with the
 * first line and its newline, 0 and an empty string for an empty file, and -1 with errno ENOENT
 * for a missing path. A 300-character line leaves 99 characters and a terminator in the 100-byte
 * buffer.
 */
#include "device/sysfs_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// mkstemp replaces the XXXXXX in path with a unique name and creates the file. Its descriptor is
// closed because the contents are written through an ofstream that reopens that name.
std::string temp_file(const std::string &contents) {
  char path[] = "/tmp/sysfs-line-XXXXXX";
  int fd = ::mkstemp(path);
  ::close(fd);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

}  // namespace

TEST(ReadFirstLine, ShapesOfAttributeFiles) {
  const struct {
    const char *name;
    std::string contents;
    int rc;
    std::string line;
  } cases[] = {
      {"number", "0x1924\n", 1, "0x1924\n"},
      {"no newline", "4", 1, "4"},
      {"second line ignored", "7\n8\n", 1, "7\n"},
      {"empty", "", 0, ""},
      {"longer than the buffer", std::string(300, '9') + "\n", 1, std::string(99, '9')},
  };
  for (const auto &c : cases) {
    std::string path = temp_file(c.contents);
    char buf[100];
    EXPECT_EQ(read_first_line(path.c_str(), buf), c.rc) << c.name;
    EXPECT_EQ(std::string(buf), c.line) << c.name;
    std::remove(path.c_str());
  }
  char buf[100];
  errno = 0;
  EXPECT_EQ(read_first_line("/nonexistent/attr", buf), -1);
  EXPECT_EQ(errno, ENOENT);
}
