// Files under a host directory, which may come from anyone: a capture
// attached to a bug report, unpacked from an archive and opened as root.
// Every file is reached without following a link, one directory at a time
// below the host directory, and must be a regular file; every directory
// must be a real directory. Files are replaced through a temporary created
// exclusively under a name that no host-file entry may take, then renamed
// over the old one. These are zqsim's own files, not the tools': they are
// reached with the real system calls, never through the OS seam.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace sim {

// A descriptor zqsim opened for itself, closed with the real close().
class real_fd {
 public:
  real_fd() = default;
  explicit real_fd(int fd) : fd_(fd) {}
  real_fd(real_fd &&other) noexcept : fd_(other.release()) {}
  real_fd &operator=(real_fd &&other) noexcept;
  real_fd(const real_fd &) = delete;
  real_fd &operator=(const real_fd &) = delete;
  ~real_fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Names in a host directory that belong to zqsim itself (its temporaries):
// a host file may name no file or directory that starts so.
inline constexpr std::string_view reserved_prefix = ".zqsim";

// "a symbolic link", "a directory", "a named pipe", ... for messages.
const char *entry_kind(mode_t mode);

// Paths below `base` are relative, '/'-separated, without "." or ".."
// components (the host file's names are checked so before they get here).
// Each call names the file in its message as base/rel.

// What `rel` is, without following a link: 1 with *st filled, 0 when it is
// missing, -1 with *err when a directory on the way is not a real
// directory or it cannot be looked at.
int stat_below(const std::string &base, std::string_view rel, struct ::stat *st, std::string *err);

// The regular file `rel`, opened for reading: the descriptor, or -1 with
// errno ENOENT when it is missing, or -1 with *err when it is something
// else (a link, a directory, a device ...) or cannot be opened. `what`
// names what the file should be ("a flash file") for the message.
int open_below(const std::string &base, std::string_view rel, const char *what, std::string *err);

// Reads the whole regular file: 1 when read, 0 when missing, -1 with *err,
// also when it holds more than `largest` bytes.
int read_below(const std::string &base, std::string_view rel, const char *what, uint64_t largest, std::string *out,
               std::string *err);

// Replaces `rel` by what `fill` writes to a new file: the directories on
// the way are made when missing, the new file is created exclusively under a
// reserved name beside it and renamed over `rel`. False with *err (naming
// the system error); nothing is left behind then.
bool write_below(const std::string &base, std::string_view rel, const std::function<bool(int fd)> &fill,
                 std::string *err);
bool write_below(const std::string &base, std::string_view rel, std::span<const std::byte> data, std::string *err);

// The directory `rel` (made when missing, with its parents), as a real
// directory. False with *err.
bool make_dir_below(const std::string &base, std::string_view rel, std::string *err);

// The directory `rel` below the open directory `dir` ("" for `dir` itself),
// reached one real directory at a time without following a link: a new
// descriptor, or -1 with errno (ELOOP where an entry on the way is a link,
// ENOTDIR where it is something else). For the tools' state directory,
// whose calls fail as the system calls they stand for.
int open_dir_at(int dir, std::string_view rel);

// Every entry below the directory `rel`, at any depth, is a regular file or
// a real directory; missing is fine. False with *err naming the first that
// is not, or a tree deeper than zqsim will walk.
bool check_tree_below(const std::string &base, std::string_view rel, std::string *err);

// Writes all of `data` to the descriptor; false with errno.
bool write_all(int fd, std::span<const std::byte> data);

// The lock on a host directory that a run holds from loading the host until
// it has saved it, so that two runs on one directory never interleave: a
// second run waits, saying so on standard error. The lock is an flock on
// the directory itself, so a read-only directory can be locked too.
class host_lock {
 public:
  // False with *err when the directory cannot be opened or locked.
  bool take(const std::string &dir, std::string *err);
  void release() { fd_.reset(); }

 private:
  real_fd fd_;
};

}  // namespace sim
