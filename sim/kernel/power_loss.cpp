/*
 * Keeps an in-memory copy of the state directory tree so a power cut can roll the real tree back
 * to what was last flushed. Each object is a directory, regular file or device node, with its
 * current names in entries. The first change after a flush saves the old names in disk_entries or
 * the old bytes in disk_data. Callers send open, mkdir, unlink and rename through this class so
 * copies are taken before the tree changes. They also report writes, flushes and closes by
 * descriptor, and lose rebuilds the tree and the host's device nodes from the saved state.
 */
#include "kernel/power_loss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "files/host_dir.h"
#include "kernel/vfs.h"

namespace sim {

namespace {

// Adds '/' only between two non-empty parts: ("", "a") gives "a" and ("a", "") gives "a".
std::string entry_in(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !name.empty()) out += '/';
  out += name;
  return out;
}

// The part of a model node's path below the state directory; false for a
// node elsewhere.
bool node_rel(const std::string &path, std::string *rel) {
  std::string p = is_normalized(path) ? path : normalize_path(path);
  if (!is_state_path(p)) return false;
  *rel = state_rel(p);
  return true;
}

// Reads errno, so it must be called straight after the failing call.
std::string state_error(const std::string &rel, const char *doing) {
  return entry_in(state_root, rel) + ": " + doing + " (" + std::strerror(errno) + ")";
}

}  // namespace

power_loss::power_loss(state_tree &tree, host &h) : tree_(tree), h_(h) {
  struct ::stat st;
  // The tree is loaded only if the state root is a directory. disk_root_ starts equal to root_, so
  // nothing is pending after construction.
  if (tree_.lstat("", &st) == 0 && S_ISDIR(st.st_mode)) {
    root_ = disk_root_ = add(kind::dir, st.st_mode & 07777);
    load_dir("", root_);
  }
  // Host device nodes under the state root join the tree when their parent directory is known. A
  // node at the root itself is skipped.
  for (const device_node &n : h_.nodes) {
    std::string rel, leaf;
    if (!node_rel(n.path, &rel) || rel.empty()) continue;
    size_t dir = parent(rel, &leaf);
    if (dir == none) continue;
    size_t id = add(kind::node, n.mode);
    objects_[id].node = n;
    objects_[dir].entries[leaf] = id;
  }
}

void power_loss::load_dir(const std::string &rel, size_t dir) {
  std::vector<std::string> names;
  // A directory that cannot be listed stays empty in the copy.
  if (tree_.list(rel, &names) < 0) return;
  for (const std::string &name : names) {
    if (name == "." || name == "..") continue;
    std::string child = entry_in(rel, name);
    struct ::stat st;
    if (tree_.lstat(child, &st) < 0) continue;
    // Anything else was put there by someone else since the host was
    // loaded: not the tools' to lose.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    size_t id = add(S_ISDIR(st.st_mode) ? kind::dir : kind::file, st.st_mode & 07777);
    objects_[dir].entries[name] = id;
    if (S_ISDIR(st.st_mode)) load_dir(child, id);
  }
}

// An object's id is its index in objects_. Nothing here ever removes an object, so ids stay valid.
size_t power_loss::add(kind what, mode_t mode) {
  objects_.push_back(object{});
  objects_.back().what = what;
  objects_.back().mode = mode;
  return objects_.size() - 1;
}

// Follows one path component per step, and an empty path is the root. A missing name, a component
// below a file, or an unloaded root gives none.
size_t power_loss::find(std::string_view rel) const {
  size_t at = root_;
  while (!rel.empty() && at != none) {
    size_t slash = rel.find('/');
    auto it = objects_[at].entries.find(std::string(rel.substr(0, slash)));
    at = it == objects_[at].entries.end() ? none : it->second;
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  }
  return at;
}

// Example: "a/b/c" gives leaf "c" and the object at "a/b". The result is none unless that object
// is a directory.
size_t power_loss::parent(std::string_view rel, std::string *leaf) const {
  size_t slash = rel.rfind('/');
  *leaf = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  size_t dir = find(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
  return dir != none && objects_[dir].what == kind::dir ? dir : none;
}

// Depth-first search through the current names from the root, so an object that has lost its last
// name yields nullopt.
std::optional<std::string> power_loss::path_of(size_t id) const {
  if (id == root_) return std::string();
  struct step {
    size_t dir;
    std::string rel;
  };
  std::vector<step> todo;
  if (root_ != none) todo.push_back({root_, ""});
  while (!todo.empty()) {
    step s = std::move(todo.back());
    todo.pop_back();
    for (const auto &[name, child] : objects_[s.dir].entries) {
      if (child == id) return entry_in(s.rel, name);
      if (objects_[child].what == kind::dir) todo.push_back({child, entry_in(s.rel, name)});
    }
  }
  return std::nullopt;
}

// Saves a file's bytes only once per flush, so later changes keep the first copy. Ids of none,
// directories and nodes are ignored.
void power_loss::keep_data(size_t id) {
  if (id == none || objects_[id].what != kind::file || objects_[id].disk_data) return;
  std::string data;
  // A file the tree no longer names, or cannot read, is one whose data the
  // disk cannot be shown to hold.
  if (std::optional<std::string> rel = path_of(id)) {
    real_fd fd(tree_.open(*rel, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    char buf[65536];
    // Retries reads interrupted by EINTR; any other error stops with the bytes read so far.
    for (ssize_t n; fd.valid() && (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
  }
  objects_[id].disk_data = std::move(data);
}

void power_loss::keep_entries(size_t dir) {
  // Only the first change since the last flush saves the directory's names.
  if (!objects_[dir].disk_entries) objects_[dir].disk_entries = objects_[dir].entries;
}

void power_loss::entered(std::string_view rel, size_t id) {
  // An empty path replaces the root object itself, and parent_flushed later compares it with
  // disk_root_.
  if (rel.empty()) {
    root_ = id;
    return;
  }
  std::string leaf;
  size_t dir = parent(rel, &leaf);
  if (dir == none) return;
  keep_entries(dir);
  objects_[dir].entries[leaf] = id;
}

void power_loss::removed(std::string_view rel) {
  std::string leaf;
  size_t dir = parent(rel, &leaf);
  if (dir == none || !objects_[dir].entries.count(leaf)) return;
  keep_entries(dir);
  objects_[dir].entries.erase(leaf);
}

int power_loss::open(std::string_view rel, int flags, mode_t mode) {
  size_t id = find(rel);
  // Saves the bytes before the real open can truncate them.
  if (flags & O_TRUNC) keep_data(id);
  int fd = tree_.open(rel, flags, mode);
  if (fd < 0) return fd;
  // A file created by this open gets an empty saved copy. Its parent's names are saved before the
  // new name is added, so a power cut before a flush takes it away.
  if (id == none && (flags & O_CREAT)) {
    // A new file: its name and its data are on disk once flushed.
    id = add(kind::file, mode & 07777);
    objects_[id].disk_data = std::string();
    entered(rel, id);
  }
  // The mapping lets writing and flushed find the object by descriptor. Untracked files get none.
  if (id != none) fds_[fd] = id;
  return fd;
}

int power_loss::mkdir(std::string_view rel, mode_t mode) {
  int rc = tree_.mkdir(rel, mode);
  if (rc == 0) entered(rel, add(kind::dir, mode & 07777));
  return rc;
}

int power_loss::unlink(std::string_view rel) {
  // The bytes are read before unlinking, because path_of can no longer reach the file afterwards.
  keep_data(find(rel));
  int rc = tree_.unlink(rel);
  if (rc == 0) removed(rel);
  return rc;
}

int power_loss::rename(std::string_view from, std::string_view to) {
  size_t moved = find(from);
  keep_data(moved);
  // The target's bytes are saved too, since the rename replaces them.
  keep_data(find(to));
  int rc = tree_.rename(from, to);
  if (rc != 0 || from == to) return rc;
  removed(from);
  // When the source was untracked, the target name is dropped from the copy, because whatever it
  // named is gone.
  if (moved != none) entered(to, moved);
  else removed(to);
  return rc;
}

void power_loss::node_made(std::string_view rel, const device_node &node) {
  size_t id = add(kind::node, node.mode);
  objects_[id].node = node;
  entered(rel, id);
}

void power_loss::node_removed(std::string_view rel) {
  removed(rel);
}

// Must be called before each write through `fd`, so the bytes from before it are saved.
void power_loss::writing(int fd) {
  auto it = fds_.find(fd);
  if (it != fds_.end()) keep_data(it->second);
}

void power_loss::closed(int fd) { fds_.erase(fd); }

// Returns whether anything was unflushed: names for a directory, bytes for a file. Both saved
// copies are cleared either way.
bool power_loss::flushed(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return false;
  object &o = objects_[it->second];
  bool pending = o.what == kind::dir ? o.disk_entries.has_value() : o.disk_data.has_value();
  o.disk_entries.reset();
  o.disk_data.reset();
  return pending;
}

bool power_loss::parent_flushed() {
  // Flushing the state root's parent commits a replaced root.
  bool pending = disk_root_ != root_;
  disk_root_ = root_;
  return pending;
}

// Files the disk holds at a name the tree gave to another, or no longer
// has: their bytes are read before anything is moved.
void power_loss::read_what_moved(size_t want, size_t have) {
  const object &w = objects_[want];
  // `have` is the same object when it still sits at this name in the tree, and none otherwise.
  // Files whose disk name now names another object, or nothing, are read now, before drop and
  // place remove the current entries.
  const names &disk = w.disk_entries ? *w.disk_entries : w.entries;
  for (const auto &[name, id] : disk) {
    size_t there = none;
    if (have != none) {
      auto it = objects_[have].entries.find(name);
      if (it != objects_[have].entries.end()) there = it->second;
    }
    if (objects_[id].what == kind::file && there != id) keep_data(id);
    // A directory that moved is walked with none, so every file under it is read.
    if (objects_[id].what == kind::dir) read_what_moved(id, there == id ? id : none);
  }
}

bool power_loss::lose(std::string *err) {
  // Bytes are read first, then a root made since the parent's last flush is removed, then the
  // saved tree is put back. Descriptors are forgotten at the end.
  if (disk_root_ != none) read_what_moved(disk_root_, root_ == disk_root_ ? root_ : none);
  if (root_ != none && root_ != disk_root_ && !drop("", root_, err)) return false;
  if (disk_root_ != none && !place("", disk_root_, root_ == disk_root_ ? root_ : none, err)) return false;
  root_ = disk_root_;
  fds_.clear();
  return true;
}

bool power_loss::drop(const std::string &rel, size_t id, std::string *err) {
  // Device nodes are the model's: those at or below rel go with it.
  const std::string path = entry_in(state_root, rel);
  // Removes host nodes at `path` or below it. The '/' test keeps "a/b" from matching "a/bc".
  std::erase_if(h_.nodes, [&](const device_node &n) {
    std::string p = normalize_path(n.path);
    return p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '/');
  });
  // A node object exists only in the host's list, so there is nothing to remove from the tree.
  if (objects_[id].what == kind::node || tree_.remove_all(rel) == 0) return true;
  *err = state_error(rel, "cannot remove");
  return false;
}

bool power_loss::write_file(const std::string &rel, const object &o, bool there, std::string *err) {
  // A file still present is truncated and rewritten; a missing one is created with O_EXCL.
  int flags = O_WRONLY | O_CLOEXEC | (there ? O_TRUNC : O_CREAT | O_EXCL);
  real_fd fd(tree_.open(rel, flags, o.mode));
  // A file with no saved copy is written empty.
  const std::string &data = o.disk_data ? *o.disk_data : std::string();
  if (fd.valid() && write_all(fd.get(), std::as_bytes(std::span(data))) && ::close(fd.release()) == 0) return true;
  *err = state_error(rel, "cannot write");
  return false;
}

bool power_loss::place(const std::string &rel, size_t want, size_t have, std::string *err) {
  // A directory not at this name in the tree is made first.
  if (have == none && tree_.mkdir(rel, objects_[want].mode) < 0) {
    *err = state_error(rel, "cannot make the directory");
    return false;
  }
  const object &w = objects_[want];
  // Copies, so the loops keep working while entries are replaced below.
  const names disk = w.disk_entries ? *w.disk_entries : w.entries;
  const names tree = have != none ? objects_[have].entries : names();
  // The first pass removes every name the tree has that the disk lacks or gives to another object.
  for (const auto &[name, id] : tree) {
    auto it = disk.find(name);
    if ((it == disk.end() || it->second != id) && !drop(entry_in(rel, name), id, err)) return false;
  }
  for (const auto &[name, id] : disk) {
    auto it = tree.find(name);
    bool there = it != tree.end() && it->second == id;
    std::string child = entry_in(rel, name);
    object &o = objects_[id];
    switch (o.what) {
      case kind::file:
        // A file is rewritten only when it is absent or changed since the flush.
        if ((!there || o.disk_data) && !write_file(child, o, there, err)) return false;
        break;
      case kind::dir:
        if (!place(child, id, there ? id : none, err)) return false;
        break;
      case kind::node:
        // A node goes back into the host's list only when it is absent from it.
        if (!there) {
          device_node n = o.node;
          n.path = entry_in(state_root, child);
          h_.nodes.push_back(n);
        }
        break;
    }
    // Dropping the saved copy makes the restored state count as flushed.
    o.disk_data.reset();
  }
  objects_[want].entries = disk;
  objects_[want].disk_entries.reset();
  return true;
}

}  // namespace sim
