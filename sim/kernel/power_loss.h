// What a power loss leaves of the state directory. A kernel writes file
// data and directory entries out when it chooses; only fsync says they are
// on disk. This keeps, beside the files themselves, what the disk holds:
// a file's data as of its last fsync (a new file's: nothing), a directory's
// entries (names made, renamed or removed) as of its last fsync, and the
// state directory's own entry as of the last fsync of "/var/lib". At a stop,
// lose() puts the state directory back to that, device nodes made there
// included. Flash, interface flags and the rest of the host are not disks
// a kernel holds back: what the calls did to them stays.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/vfs_state.h"
#include "model/model.h"

namespace sim {

class power_loss {
 public:
  // What the tree holds now, the disk holds: it is read at once.
  power_loss(state_tree &tree, host &h);

  // The tree's calls, noting what they change.
  int open(std::string_view rel, int flags, mode_t mode);
  int mkdir(std::string_view rel, mode_t mode);
  int unlink(std::string_view rel);
  int rename(std::string_view from, std::string_view to);
  // A device node made or removed in the state directory (a model node).
  void node_made(std::string_view rel, const device_node &node);
  void node_removed(std::string_view rel);
  // Before a write through a descriptor open() gave.
  void writing(int fd);
  void closed(int fd);
  // fsync of a descriptor open() gave, and of "/var/lib": true when it put
  // on disk something that was not.
  bool flushed(int fd);
  bool parent_flushed();

  // Puts the state directory back to what its disk holds. False with *err.
  bool lose(std::string *err);

 private:
  static constexpr size_t none = static_cast<size_t>(-1);
  enum class kind { file, dir, node };
  using names = std::map<std::string, size_t>;
  struct object {
    kind what = kind::file;
    mode_t mode = 0;
    names entries;                        // dir: as the tree has them
    std::optional<names> disk_entries;    // dir: as the disk has them, when they differ
    std::optional<std::string> disk_data;  // file: as the disk has it, when it differs
    device_node node;                     // node
  };

  void load_dir(const std::string &rel, size_t dir);
  size_t add(kind what, mode_t mode);
  size_t find(std::string_view rel) const;
  // The directory that holds rel's last component (none when it is not
  // known), and that component.
  size_t parent(std::string_view rel, std::string *leaf) const;
  std::optional<std::string> path_of(size_t id) const;
  // What the disk holds is taken from the tree before the tree changes.
  void keep_data(size_t id);
  void keep_entries(size_t dir);
  // The entry at rel, made or removed in the tree.
  void entered(std::string_view rel, size_t id);
  void removed(std::string_view rel);

  // lose(): the directory `want` as the disk has it at rel, where the tree
  // has `have` (none: nothing).
  void read_what_moved(size_t want, size_t have);
  bool place(const std::string &rel, size_t want, size_t have, std::string *err);
  bool drop(const std::string &rel, size_t id, std::string *err);
  bool write_file(const std::string &rel, const object &o, bool there, std::string *err);

  state_tree &tree_;
  host &h_;
  std::vector<object> objects_;
  size_t root_ = none, disk_root_ = none;
  std::map<int, size_t> fds_;
};

}  // namespace sim
