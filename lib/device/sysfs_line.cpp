/*
 * Reads a small file in chunks until a newline, end of file or a full buffer, then trims the text
 * to its first line.
 */
#include "device/sysfs_line.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "sys/os.h"
#include "sys/unique_fd.h"

int read_first_line(const char *path, std::span<char> line) {
  char *buf = line.data();
  size_t size = line.size();
  sys::os &os = sys::host();
  sys::unique_fd fd(os.open(path, O_RDONLY, 0));
  if (!fd.valid()) return -1;
  size_t got = 0;
  bool failed = false;
  // One byte stays free for the NUL, so got stays below size; an empty span reads nothing and
  // returns 0.
  while (got + 1 < size) {
    ssize_t n = os.read(fd.get(), buf + got, size - 1 - got);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (std::memchr(buf, '\n', got)) break;
  }
  fd.reset();
  if (failed || got == 0) {
    if (size) buf[0] = '\0';
    return 0;
  }
  // Keep only the first line, as a line-oriented read would.
  if (const char *nl = static_cast<const char *>(std::memchr(buf, '\n', got))) got = static_cast<size_t>(nl - buf) + 1;
  buf[got] = '\0';
  return 1;
}
