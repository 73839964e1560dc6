// A seam that answers every call from a recording (seam_recording.h) and
// touches nothing: the tool's run costs what the tool costs. The tool must
// make the recorded calls in the recorded order; at the first call that
// differs the replay says where and ends the process with status 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recording/seam_recording.h"
#include "sys/os.h"

namespace sim {

class seam_replay final : public sys::os {
 public:
  // Reads the whole recording into memory, so that playing it reads no file.
  bool load(const std::string &path, std::string *err);
  // The recorded tool run: the tool's name, then its arguments.
  const std::vector<std::string> &args() const { return args_; }
  uint64_t calls_played() const { return played_; }
  size_t recording_size() const { return data_.size(); }
  // Whether calls are left that the tool did not make.
  bool calls_left();

  int open(const char *path, int flags, mode_t mode) override;
  ssize_t read(int fd, void *buf, size_t len) override;
  ssize_t write(int fd, const void *buf, size_t len) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int close(int fd) override;
  int stat(const char *path, struct ::stat *st) override;
  int fstat(int fd, struct ::stat *st) override;
  int list_dir(const char *path, std::vector<std::string> *names) override;
  int mkdir(const char *path, mode_t mode) override;
  int mknod(const char *path, mode_t mode, dev_t dev) override;
  int unlink(const char *path) override;
  int rename(const char *from, const char *to) override;
  int socket(int domain, int type, int protocol) override;
  int ioctl(int fd, unsigned long request, void *arg) override;
  int flock(int fd, int operation) override;
  int uname(struct utsname *buf) override;
  uid_t geteuid() override;
  int run_shell(const char *command) override;
  int run_shell_output(const char *command, std::string *output) override;
  void sleep_us(unsigned long usec) override;
  time_t now() override;
  FILE *reopen_stream(const char *path, const char *mode, FILE *stream) override;
  void system_log(int priority, const char *message) override;
  int fsync(int fd) override;
  int lstat(const char *path, struct ::stat *st) override;

 private:
  // The next recorded call, which must be `op` with these arguments and key.
  call_entry next(seam_op op, std::initializer_list<int64_t> args, std::string_view key = {});
  [[noreturn]] void diverged(seam_op op, const std::string &why);
  // errno as recorded, and the recorded return value.
  int64_t finish(const call_entry &e);
  const uint8_t *bytes_at(uint64_t offset) const { return data_.data() + offset; }

  std::vector<uint8_t> data_;
  size_t at_ = 0;
  uint64_t played_ = 0;
  std::vector<std::string> args_;
};

}  // namespace sim
