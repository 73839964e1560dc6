// The OS seam: the one narrow interface through which the product reaches the
// host kernel. The tools install the real implementation; zqsim installs its
// simulated host. Everything else in lib/ and app/ calls only through here.
//
// Every call keeps the libc contract it stands for: -1 (or null) on failure
// with the reason in errno, so callers read exactly like the C they replace.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace sys {

class os {
 public:
  virtual ~os() = default;

  // Files and devices.
  virtual int open(const char *path, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void *buf, size_t len) = 0;
  virtual ssize_t write(int fd, const void *buf, size_t len) = 0;
  virtual off_t lseek(int fd, off_t offset, int whence) = 0;
  virtual int close(int fd) = 0;
  virtual int stat(const char *path, struct ::stat *st) = 0;
  virtual int fstat(int fd, struct ::stat *st) = 0;

  // Every entry of a directory, "." and ".." included, in no particular
  // order. Returns the count, or -1 with errno.
  virtual int list_dir(const char *path, std::vector<std::string> *names) = 0;

  virtual int mkdir(const char *path, mode_t mode) = 0;
  virtual int mknod(const char *path, mode_t mode, dev_t dev) = 0;
  virtual int unlink(const char *path) = 0;
  // Replaces `to` by `from` in one step, as rename(2) does: a file saved
  // under a temporary name and renamed over the old one is either the old
  // or the new file, never a part of the new.
  virtual int rename(const char *from, const char *to) = 0;

  // Sockets and device control.
  virtual int socket(int domain, int type, int protocol) = 0;
  virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
  virtual int flock(int fd, int operation) = 0;

  // Identity of the host and of the caller.
  virtual int uname(struct utsname *buf) = 0;
  virtual uid_t geteuid() = 0;

  // Shell commands. run_shell returns the wait status as system() does;
  // run_shell_output collects what the command printed on its standard
  // output (as popen(command, "r") would) and returns its wait status, or -1
  // when the pipe cannot be started.
  virtual int run_shell(const char *command) = 0;
  virtual int run_shell_output(const char *command, std::string *output) = 0;

  // Time. Sleeps on the simulated host advance its clock and return at once.
  virtual void sleep_us(unsigned long usec) = 0;
  virtual time_t now() = 0;

  // Reopens a standard stream onto a path, as freopen does.
  virtual FILE *reopen_stream(const char *path, const char *mode, FILE *stream) = 0;

  // The system log. One record, under the tools' tag "zqupdate", at a
  // syslog(3) priority (LOG_NOTICE, LOG_ERR, ...).
  virtual void system_log(int priority, const char *message) = 0;
};

// The seam in force. Until install() is called this is the real host.
os &host();

// Chosen once, at process start, before any other library call.
void install(os &impl);

// The real implementation: thin forwarding to libc.
os &real_os();

}  // namespace sys
