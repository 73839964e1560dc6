/*
 * Opens, reads, writes and checks files below a host directory one real directory at a time with
 * openat and O_NOFOLLOW, so no symbolic link below the base is followed. open_parent walks the
 * components to the leaf's directory, and stat_below, open_below, read_below, write_below and
 * check_tree_below build on it. A missing directory on the way reads as a missing file, shown by
 * an empty *err, rather than as an error. Writes go to a fresh temporary file in the same
 * directory, which is then renamed over the name, so a failed write leaves the old file as it was.
 * host_lock keeps runs on one host directory apart with flock.
 */
#include "files/host_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// A tree below a host directory deeper than this is not one zqsim made:
// the tools keep their state in one flat directory.
constexpr size_t deepest_tree = 16;
// How many temporary names write_below tries while each one already exists.
constexpr unsigned temporary_attempts = 100;

// Adds a slash only when base does not end in one, so "d/" and "f" give "d/f"; an empty rel gives
// base itself.
std::string joined(const std::string &base, std::string_view rel) {
  if (rel.empty()) return base;
  if (!base.empty() && base.back() == '/') return base + std::string(rel);
  return base + "/" + std::string(rel);
}

// Reads errno when called, so it must come before any call that may change errno.
std::string system_error(const std::string &path, const char *doing) {
  return path + ": " + doing + " (" + std::strerror(errno) + ")";
}

// The components of a relative name, without empty and "." ones.
std::vector<std::string> components(std::string_view rel) {
  // "a//./b" gives {"a", "b"}; ".." is kept, so open_dir_at can refuse it.
  std::vector<std::string> out;
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

std::string refusal(const std::string &path, mode_t mode, const char *what) {
  return path + ": " + entry_kind(mode) + ", not " + what;
}

// Opens one directory entry as a real directory below `dir`, making it
// first when `create`. -1 with *err empty and errno ENOENT when missing.
int open_subdir(int dir, const std::string &name, const std::string &path, bool create, std::string *err) {
  // The first attempt makes a missing directory when asked to (EEXIST from a racing maker counts
  // as made) and opens it again; a second ENOENT returns with *err empty.
  for (int attempt = 0; attempt < 2; attempt++) {
    // With O_NOFOLLOW, a link in place of the directory fails with ELOOP or ENOTDIR, which is
    // refused below with its kind.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENOENT && create && attempt == 0) {
      if (::mkdirat(dir, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
      *err = system_error(path, "cannot make the directory");
      return -1;
    }
    if (errno == ENOENT) return -1;
    struct ::stat st;
    if ((errno == ELOOP || errno == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      *err = refusal(path, st.st_mode, "a directory");
    else
      *err = system_error(path, "cannot open the directory");
    return -1;
  }
  errno = ENOENT;
  return -1;
}

// The directory that holds the last component of `rel`, reached one real
// directory at a time from `base`, and that component's name. -1 with *err
// empty when a directory on the way is missing (and not made).
int open_parent(const std::string &base, std::string_view rel, bool create, std::string *leaf, std::string *err) {
  std::vector<std::string> parts = components(rel);
  // A name made only of slashes and dots, such as "./", has no leaf.
  if (parts.empty()) {
    *err = joined(base, rel) + ": not a file name";
    return -1;
  }
  // The base is never made: without create, a missing base reads as a missing file; with create it
  // is an error.
  real_fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT && !create) return -1;
    *err = system_error(base, "cannot open the directory");
    return -1;
  }
  std::string path = base;
  // Every component but the last is entered; reset closes the directory before it.
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    path = joined(path, parts[i]);
    int next = open_subdir(dir.get(), parts[i], path, create, err);
    if (next < 0) return -1;
    dir.reset(next);
  }
  *leaf = parts.back();
  return dir.release();
}

}  // namespace

// Takes the other descriptor and closes the one held before.
real_fd &real_fd::operator=(real_fd &&other) noexcept {
  reset(other.release());
  return *this;
}

// errno is kept across close so that a caller who releases descriptors on a failure path still
// reports the first failure.
void real_fd::reset(int fd) {
  if (fd_ >= 0) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

const char *entry_kind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a named pipe";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "not a file";
  }
}

// Goes on after short writes and EINTR; a write of zero bytes is reported as EIO, so a false
// return always leaves an errno.
bool write_all(int fd, std::span<const std::byte> data) {
  const std::byte *p = data.data();
  size_t len = data.size();
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// 1 with *st filled (a link is described, not followed), 0 when it or a directory on the way is
// missing, -1 with *err.
int stat_below(const std::string &base, std::string_view rel, struct ::stat *st, std::string *err) {
  std::string leaf;
  err->clear();
  real_fd dir(open_parent(base, rel, false, &leaf, err));
  if (!dir.valid()) return err->empty() ? 0 : -1;
  if (::fstatat(dir.get(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  if (errno == ENOENT) return 0;
  *err = system_error(joined(base, rel), "cannot look at it");
  return -1;
}

// Gives a descriptor only for a regular file; -1 with *err empty and errno ENOENT when missing;
// other kinds give *err and EINVAL.
int open_below(const std::string &base, std::string_view rel, const char *what, std::string *err) {
  std::string leaf;
  err->clear();
  real_fd dir(open_parent(base, rel, false, &leaf, err));
  if (!dir.valid()) {
    if (err->empty()) errno = ENOENT;
    return -1;
  }
  const std::string path = joined(base, rel);
  // Looked at before it is opened: opening a device or a pipe can block or
  // act on it.
  struct ::stat before;
  if (::fstatat(dir.get(), leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) < 0) {
    if (errno != ENOENT) *err = system_error(path, "cannot look at it");
    return -1;
  }
  if (!S_ISREG(before.st_mode)) {
    *err = refusal(path, before.st_mode, what);
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK and O_NOCTTY keep a pipe or terminal swapped in after the check from blocking or
  // taking over the terminal.
  real_fd fd(::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    *err = system_error(path, "cannot open");
    return -1;
  }
  // ... and again once open, in case it was swapped in between.
  struct ::stat opened;
  // The same inode and device show it is the entry that was checked.
  if (::fstat(fd.get(), &opened) < 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino ||
      opened.st_dev != before.st_dev) {
    *err = path + ": changed while it was opened";
    errno = EINVAL;
    return -1;
  }
  return fd.release();
}

// 1 with the whole file in *out, 0 when missing, -1 with *err; more than `largest` bytes is
// refused.
int read_below(const std::string &base, std::string_view rel, const char *what, uint64_t largest, std::string *out,
               std::string *err) {
  real_fd fd(open_below(base, rel, what, err));
  if (!fd.valid()) return err->empty() ? 0 : -1;
  // Refused before a byte is read: a huge (or sparse) file would exhaust
  // memory first. The descriptor's size is the file that was opened.
  auto too_large = [&] {
    *err = joined(base, rel) + ": larger than " + what + " may be (" + std::to_string(largest) + " bytes)";
    return -1;
  };
  struct ::stat st;
  if (::fstat(fd.get(), &st) < 0) {
    *err = system_error(joined(base, rel), "cannot look at it");
    return -1;
  }
  // With largest 1024, a file of 2000 bytes is refused before any read.
  if (static_cast<uint64_t>(st.st_size) > largest) return too_large();
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = system_error(joined(base, rel), "cannot read");
      return -1;
    }
    if (n == 0) return 1;
    // ... and a file that grows while it is read is no smaller.
    if (static_cast<uint64_t>(n) > largest - out->size()) return too_large();
    out->append(buf, static_cast<size_t>(n));
  }
}

// Makes the directories on the way, lets `fill` write the temporary file, and renames it over the
// leaf only when fill and close both succeed.
bool write_below(const std::string &base, std::string_view rel, const std::function<bool(int fd)> &fill,
                 std::string *err) {
  std::string leaf;
  err->clear();
  const std::string path = joined(base, rel);
  real_fd dir(open_parent(base, rel, true, &leaf, err));
  if (!dir.valid()) {
    // A directory that vanished right after it was made leaves *err empty, so the error is set
    // here.
    if (err->empty()) *err = system_error(path, "cannot write");
    return false;
  }
  // A name no host-file entry may take, and never a file that is there
  // already: a link planted under it is not followed, a file not truncated.
  std::string temporary;
  real_fd out;
  // The pid and a counter shared by every call in the process keep names apart between runs and
  // calls; EEXIST tries the next number.
  static unsigned counter = 0;
  for (unsigned attempt = 0; attempt < temporary_attempts && !out.valid(); attempt++) {
    char name[64];
    std::snprintf(name, sizeof name, "%.*s-save-%ld-%u", static_cast<int>(reserved_prefix.size()),
                  reserved_prefix.data(), static_cast<long>(::getpid()), counter++);
    temporary = name;
    out.reset(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Any error other than EEXIST ends the attempts.
    if (!out.valid() && errno != EEXIST) break;
  }
  if (!out.valid()) {
    *err = system_error(path, "cannot write");
    return false;
  }
  bool written = fill(out.get());
  // Kept at once, since close and rename may overwrite errno.
  int saved = errno;
  // A close can report a deferred write error, so it counts as a failed write; release stops out
  // from closing the descriptor twice.
  if (written && ::close(out.release()) < 0) written = false, saved = errno;
  // A rename within one directory replaces the leaf in one step: readers see the old file or the
  // new one, never a part.
  if (written && ::renameat(dir.get(), temporary.c_str(), dir.get(), leaf.c_str()) < 0) written = false, saved = errno;
  if (!written) {
    // Closes the temporary file if fill failed; after release this does nothing.
    out.reset();
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    errno = saved;
    *err = system_error(path, "cannot write");
    return false;
  }
  return true;
}

bool write_below(const std::string &base, std::string_view rel, std::span<const std::byte> data, std::string *err) {
  return write_below(base, rel, [&](int fd) { return write_all(fd, data); }, err);
}

// Opens rel below an open directory without following links and refuses ".."; starting from "."
// gives a new descriptor, so `dir` stays the caller's and an empty rel returns a copy of it.
int open_dir_at(int dir, std::string_view rel) {
  real_fd at(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const std::string &part : components(rel)) {
    // Tests the openat of the step before; when the last step fails, release returns its -1.
    if (!at.valid()) return -1;
    if (part == "..") {
      errno = EINVAL;
      return -1;
    }
    at.reset(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return at.release();
}

// Makes each missing component of rel below base; existing directories are kept, while links and
// other kinds are refused.
bool make_dir_below(const std::string &base, std::string_view rel, std::string *err) {
  err->clear();
  real_fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    *err = system_error(base, "cannot open the directory");
    return false;
  }
  std::string path = base;
  for (const std::string &part : components(rel)) {
    path = joined(path, part);
    int next = open_subdir(dir.get(), part, path, true, err);
    if (next < 0) return false;
    dir.reset(next);
  }
  return true;
}

// Walks the tree depth first with its own stack and allows only regular files and directories; a
// missing root passes.
bool check_tree_below(const std::string &base, std::string_view rel, std::string *err) {
  err->clear();
  struct pending {
    std::string rel;
    size_t depth;
  };
  std::vector<pending> todo{{std::string(rel), 0}};
  while (!todo.empty()) {
    pending at = std::move(todo.back());
    todo.pop_back();
    std::string leaf;
    // Each directory is opened again from base, one real directory at a time, rather than through
    // the handle of its parent.
    real_fd parent(open_parent(base, at.rel, false, &leaf, err));
    if (!parent.valid()) {
      if (!err->empty()) return false;
      continue;
    }
    int fd = open_subdir(parent.get(), leaf, joined(base, at.rel), false, err);
    if (fd < 0) {
      if (!err->empty()) return false;
      continue;
    }
    // On success fdopendir owns fd and closedir closes it; on failure it is closed here.
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
      ::close(fd);
      *err = system_error(joined(base, at.rel), "cannot list the directory");
      return false;
    }
    bool ok = true;
    while (dirent *e = ::readdir(listing)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = at.rel + "/" + name;
      struct ::stat st;
      if (::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) {
        *err = system_error(joined(base, child), "cannot look at it");
        ok = false;
        break;
      }
      if (S_ISREG(st.st_mode)) continue;
      if (!S_ISDIR(st.st_mode)) {
        *err = refusal(joined(base, child), st.st_mode, "a regular file or a directory");
        ok = false;
        break;
      }
      // The root has depth 0, so with a limit of 16 a directory at depth 15 is kept and one at
      // depth 16 is refused.
      if (at.depth + 1 >= deepest_tree) {
        *err = joined(base, child) + ": directories nested more than " + std::to_string(deepest_tree) + " deep";
        ok = false;
        break;
      }
      todo.push_back({child, at.depth + 1});
    }
    ::closedir(listing);
    if (!ok) return false;
  }
  return true;
}

// The lock lasts as long as fd_ stays open; reset first closes any descriptor held before.
bool host_lock::take(const std::string &dir, std::string *err) {
  fd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) {
    *err = system_error(dir, "cannot open the host directory");
    return false;
  }
  // EWOULDBLOCK means another holder; any other error is final.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    *err = system_error(dir, "cannot lock the host directory");
    return false;
  }
  std::fprintf(stderr, "zqsim: %s: another zqsim run is using this host directory; waiting for it to end\n",
               dir.c_str());
  // Flushed so the note shows before the blocking wait, which is retried on EINTR.
  std::fflush(stderr);
  while (::flock(fd_.get(), LOCK_EX) < 0) {
    if (errno == EINTR) continue;
    *err = system_error(dir, "cannot lock the host directory");
    return false;
  }
  return true;
}

}  // namespace sim
