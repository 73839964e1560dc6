// A descriptor from the OS seam with one owner, closed through the seam when
// the owner goes; closing on a failure path keeps the failure's errno. Where
// the result of close matters (a file just written), call close() and check.
#pragma once

#include <cerrno>
#include <utility>

#include "sys/os.h"

namespace sys {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, keeping errno.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int saved = errno;
      host().close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  // Closes now and gives close's own result (errno set on failure).
  int close() { return fd_ >= 0 ? host().close(release()) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace sys
