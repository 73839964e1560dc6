// An OS seam that forwards every call to another one, for tests that change
// what one call answers (a driver's reply the simulated host never gives)
// by overriding that call alone.
#pragma once

#include "sys/os.h"

// Each override passes its arguments unchanged to the wrapped os and returns its result. A
// subclass that overrides one call changes only that call, and can still reach the wrapped os
// through the base version.
class forwarding_os : public sys::os {
 public:
  // Holds only a reference: the wrapped os is not owned and must outlive this object.
  explicit forwarding_os(sys::os &to) : to_(to) {}

  int open(const char *path, int flags, mode_t mode) override { return to_.open(path, flags, mode); }
  ssize_t read(int fd, void *buf, size_t len) override { return to_.read(fd, buf, len); }
  ssize_t write(int fd, const void *buf, size_t len) override { return to_.write(fd, buf, len); }
  off_t lseek(int fd, off_t offset, int whence) override { return to_.lseek(fd, offset, whence); }
  int close(int fd) override { return to_.close(fd); }
  int stat(const char *path, struct ::stat *st) override { return to_.stat(path, st); }
  int fstat(int fd, struct ::stat *st) override { return to_.fstat(fd, st); }
  int list_dir(const char *path, std::vector<std::string> *names) override { return to_.list_dir(path, names); }
  int mkdir(const char *path, mode_t mode) override { return to_.mkdir(path, mode); }
  int mknod(const char *path, mode_t mode, dev_t dev) override { return to_.mknod(path, mode, dev); }
  int unlink(const char *path) override { return to_.unlink(path); }
  int rename(const char *from, const char *to) override { return to_.rename(from, to); }
  int socket(int domain, int type, int protocol) override { return to_.socket(domain, type, protocol); }
  int ioctl(int fd, unsigned long request, void *arg) override { return to_.ioctl(fd, request, arg); }
  int flock(int fd, int operation) override { return to_.flock(fd, operation); }
  int uname(struct utsname *buf) override { return to_.uname(buf); }
  uid_t geteuid() override { return to_.geteuid(); }
  int run_shell(const char *command) override { return to_.run_shell(command); }
  int run_shell_output(const char *command, std::string *output) override {
    return to_.run_shell_output(command, output);
  }
  // Sleeping and the clock also pass through, so whatever the wrapped os does for time still holds
  // under the wrapper.
  void sleep_us(unsigned long usec) override { to_.sleep_us(usec); }
  time_t now() override { return to_.now(); }
  FILE *reopen_stream(const char *path, const char *mode, FILE *stream) override {
    return to_.reopen_stream(path, mode, stream);
  }
  void system_log(int priority, const char *message) override { to_.system_log(priority, message); }

 private:
  // A reference cannot be reseated, so the target is fixed at construction and any copy forwards
  // to the same os.
  sys::os &to_;
};
