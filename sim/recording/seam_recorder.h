// The seam in front of a simulated kernel that counts the tool's calls
// (host calls per port, for benchmarks and tests) and, when asked, records
// each call with the kernel's answer for seam_replay (seam_recording.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/kernel.h"
#include "recording/seam_recording.h"
#include "sys/os.h"

namespace sim {

class seam_recorder final : public sys::os {
 public:
  explicit seam_recorder(kernel &k) : k_(k), changes_seen_(k.changes()) {}
  ~seam_recorder() override;
  seam_recorder(const seam_recorder &) = delete;
  seam_recorder &operator=(const seam_recorder &) = delete;

  // From now on also writes every call to `path`, a recording of the tool
  // run `args` (the tool's name first). False with a reason.
  bool record_to(const std::string &path, const std::vector<std::string> &args, std::string *err);
  // Ends the recording; false when it could not be written whole.
  bool finish_recording(std::string *err);

  uint64_t calls() const { return total_; }
  uint64_t calls(seam_op op) const { return counts_[static_cast<size_t>(op)]; }
  // The numbers (from 1, in calls() order) of the calls after which the
  // kernel counted a change of the host (kernel::changes).
  const std::vector<uint64_t> &changing_calls() const { return changing_; }
  // Right after call n returns, `stop` runs; it is not expected to return.
  void stop_after(uint64_t n, std::function<void()> stop);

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
  // Counts the call and records it with errno as the kernel left it, which
  // it keeps for the caller.
  void note(seam_op op, int64_t ret, std::array<int64_t, 3> args = {}, std::string_view key = {},
            const void *out = nullptr, size_t out_len = 0, bool via_data = false);
  uint64_t blob(const void *bytes, size_t len);
  void put(const void *bytes, size_t len);

  kernel &k_;
  std::array<uint64_t, seam_op_count> counts_{};
  uint64_t total_ = 0;
  uint64_t changes_seen_ = 0;
  std::vector<uint64_t> changing_;
  uint64_t stop_after_ = 0;
  std::function<void()> on_stop_;
  std::FILE *file_ = nullptr;
  uint64_t offset_ = 0;
  bool write_failed_ = false;
  std::unordered_map<std::string, uint64_t> blobs_;  // each distinct byte string, where it lies
};

}  // namespace sim
