// The tools' state directory "/var/lib/zqutils" on disk: the host
// directory's state/, or a private temporary directory for a host that was
// never saved. A host directory may come from anyone, and whoever may write
// it can swap a directory in it for a link while root runs a tool: every
// call here reaches its file from the directory that holds the state
// directory, one real directory at a time, and follows no link, the last
// component's included. Loading refuses links there, so one met here was put
// there during the run, and leads nowhere: ELOOP.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace sim {

class state_tree {
 public:
  // `dir` is where the state directory lives (read at every call, so a test
  // may set it after making the kernel); when empty, a temporary directory
  // made at first use and removed with the tree.
  explicit state_tree(const std::string &dir) : dir_(dir) {}
  ~state_tree();
  state_tree(const state_tree &) = delete;
  state_tree &operator=(const state_tree &) = delete;

  // `rel` names an entry below the state directory ("journal/0000:04:00.0"),
  // or the directory itself (""). Each call keeps the contract of the
  // system call it stands for: -1 with errno on failure.
  int open(std::string_view rel, int flags, mode_t mode);
  // As stat would describe it; a link, which stat would follow, is ELOOP.
  int stat(std::string_view rel, struct ::stat *st);
  int lstat(std::string_view rel, struct ::stat *st);
  // Every name in the directory, "." and ".." included, in the order the
  // file system gives them.
  int list(std::string_view rel, std::vector<std::string> *names);
  int mkdir(std::string_view rel, mode_t mode);
  int unlink(std::string_view rel);
  int rename(std::string_view from, std::string_view to);
  // Removes the entry, and for a directory everything below it.
  int remove_all(std::string_view rel);

 private:
  // The directory that holds rel's last component, as a new descriptor,
  // and that component.
  int parent(std::string_view rel, std::string *leaf);
  const std::string &dir_;
  std::string temporary_;  // the private directory's parent, when made
};

}  // namespace sim
