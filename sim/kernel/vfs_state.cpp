/*
 * Carries out each state_tree call on disk without following links. parent() picks the top
 * directory, which is either the caller's or a temporary one made once and removed by the
 * destructor. It opens the directory that holds the top and, from there, the directory above the
 * call's last component. Each call then acts on that component by name, relative to the descriptor
 * it got. remove_all is built from lstat, list and parent.
 */
#include "kernel/vfs_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "files/host_dir.h"

namespace sim {

namespace {

// Keeps the system-call contract in one expression: errno set, -1 returned.
int failing_with(int err) {
  errno = err;
  return -1;
}

// Adds a slash only when both sides are non-empty, so below("state", "") is "state" and an empty
// rel names the state directory itself.
std::string below(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !name.empty()) out += '/';
  out += name;
  return out;
}

}  // namespace

// Only a temporary tree is removed. Errors land in ec, so the destructor never throws.
state_tree::~state_tree() {
  if (temporary_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(temporary_, ec);
}

// Worked example: with top "/h/state" and rel "journal/x", holder is "/h", path is
// "state/journal/x", leaf is "x" and above is "state/journal". With rel "", leaf is "state" and
// above is empty, so the directory opened is holder itself.
int state_tree::parent(std::string_view rel, std::string *leaf) {
  std::string top = dir_;
  if (top.empty()) {
    if (temporary_.empty()) {
      // mkdtemp replaces the XXXXXX suffix. temporary_ keeps the directory it made, so later calls
      // reuse it.
      char tmpl[] = "/tmp/zqsim-state-XXXXXX";
      if (!::mkdtemp(tmpl)) return -1;
      temporary_ = tmpl;
      if (::mkdir((temporary_ + "/state").c_str(), 0755) < 0) return -1;
    }
    top = temporary_ + "/state";
  }
  // The directory named for the host is the caller's: it may be reached
  // through a link of theirs. From it on, nothing is.
  std::filesystem::path state(top);
  std::string holder = state.parent_path().string();
  std::string path = below(state.filename().string(), rel);
  size_t slash = path.rfind('/');
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // A leaf of . or .. would act on a directory other than the one named, so it is refused.
  if (*leaf == "." || *leaf == "..") return failing_with(EINVAL);
  // A top with no parent part gives an empty holder, which means the working directory.
  real_fd base(::open(holder.empty() ? "." : holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return -1;
  std::string_view above = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
  return open_dir_at(base.get(), above);
}

int state_tree::open(std::string_view rel, int flags, mode_t mode) {
  std::string leaf;
  real_fd dir(parent(rel, &leaf));
  if (!dir.valid()) return -1;
  // O_NOFOLLOW keeps the last component from being a link; parent() has already handled the
  // components above it.
  return ::openat(dir.get(), leaf.c_str(), flags | O_NOFOLLOW, mode);
}

int state_tree::lstat(std::string_view rel, struct ::stat *st) {
  std::string leaf;
  real_fd dir(parent(rel, &leaf));
  if (!dir.valid()) return -1;
  return ::fstatat(dir.get(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int state_tree::stat(std::string_view rel, struct ::stat *st) {
  if (lstat(rel, st) < 0) return -1;
  // lstat never follows the leaf, so a link found there becomes ELOOP instead of being looked
  // through.
  return S_ISLNK(st->st_mode) ? failing_with(ELOOP) : 0;
}

int state_tree::list(std::string_view rel, std::vector<std::string> *names) {
  std::string leaf;
  real_fd dir(parent(rel, &leaf));
  if (!dir.valid()) return -1;
  int fd = ::openat(dir.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // On success fdopendir owns fd and closedir releases it; on failure the real_fd closes it.
  DIR *listing = ::fdopendir(fd);
  if (!listing) {
    real_fd closing(fd);
    return -1;
  }
  names->clear();
  // readdir returns null both at the end and on error; clearing errno beforehand tells the two
  // apart.
  errno = 0;
  while (dirent *e = ::readdir(listing)) names->emplace_back(e->d_name);
  int err = errno;
  ::closedir(listing);
  if (err) return failing_with(err);
  return static_cast<int>(names->size());
}

int state_tree::mkdir(std::string_view rel, mode_t mode) {
  std::string leaf;
  real_fd dir(parent(rel, &leaf));
  if (!dir.valid()) return -1;
  return ::mkdirat(dir.get(), leaf.c_str(), mode);
}

int state_tree::unlink(std::string_view rel) {
  std::string leaf;
  real_fd dir(parent(rel, &leaf));
  if (!dir.valid()) return -1;
  return ::unlinkat(dir.get(), leaf.c_str(), 0);
}

int state_tree::rename(std::string_view from, std::string_view to) {
  std::string from_leaf, to_leaf;
  // Each side gets its own parent descriptor, so from and to may lie in different directories.
  real_fd from_dir(parent(from, &from_leaf));
  if (!from_dir.valid()) return -1;
  real_fd to_dir(parent(to, &to_leaf));
  if (!to_dir.valid()) return -1;
  return ::renameat(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str());
}

int state_tree::remove_all(std::string_view rel) {
  struct ::stat st;
  // A missing entry counts as removed. lstat does not follow links, so a link is unlinked and
  // never descended into.
  if (lstat(rel, &st) < 0) return errno == ENOENT ? 0 : -1;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    // Children go first, since AT_REMOVEDIR removes only an empty directory.
    if (list(rel, &names) < 0) return -1;
    for (const std::string &name : names)
      if (name != "." && name != ".." && remove_all(below(rel, name)) < 0) return -1;
  }
  std::string leaf;
  real_fd dir(parent(rel, &leaf));
  if (!dir.valid()) return -1;
  return ::unlinkat(dir.get(), leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

}  // namespace sim
