/*
 * Implements the simulated OS calls the tools make, routing each call by its normalized path or by
 * its descriptor. Paths in the virtual trees are answered from the host model through a vtree
 * built for each call. State-directory paths go to model device nodes, or else to the state tree
 * (or to the power-loss model once it is tracked). Everything else falls through to the real OS.
 * Descriptors opened here live in fds_ as open_file records tagged by kind, which read, write,
 * ioctl and close switch on; real descriptors opened here are kept in real_paths_ only so faults
 * can name them by path. Most calls consult the fault injector first, calls that change the host
 * bump the change counter, and device work is charged to the virtual clock beside the least time
 * it could take.
 */
#include "kernel/kernel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "kernel/mtd_devices.h"
#include "kernel/power_loss.h"
#include "kernel/vfs.h"

namespace sim {

namespace {

sys::os &real() { return sys::real_os(); }

// O_ACCMODE isolates the access mode, so O_RDWR counts as wanting both read and write.
bool wants_write(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }
bool wants_read(int flags) { return (flags & O_ACCMODE) != O_WRONLY; }

// Sets errno and gives -1, the failing result of most calls below, so a refusal fits in one return
// statement.
int fail(int err) {
  errno = err;
  return -1;
}

// LOCK_NB is stripped before the base operation is named and appended after it. For example,
// LOCK_EX|LOCK_NB logs as "LOCK_EX|LOCK_NB", and an unknown base such as 0 logs as its number.
std::string flock_text(int op) {
  std::string s;
  switch (op & ~LOCK_NB) {
    case LOCK_EX: s = "LOCK_EX"; break;
    case LOCK_SH: s = "LOCK_SH"; break;
    case LOCK_UN: s = "LOCK_UN"; break;
    default: s = std::to_string(op & ~LOCK_NB); break;
  }
  if (op & LOCK_NB) s += "|LOCK_NB";
  return s;
}

}  // namespace

kernel::kernel(host &h) : h_(h), faults_(h.faults), time_(h.clock) {}

// The least time has two parts: time_ holds the least controller and config-space work, and the
// traffic record adds what its least flash commands take on each adapter.
uint64_t kernel::least_ns() const { return time_.least_ns() + traffic_.least_time_ns(h_); }

kernel::~kernel() = default;

// A second call keeps the existing model and what it has recorded rather than starting over.
void kernel::track_power_loss() {
  if (!power_loss_) power_loss_ = std::make_unique<power_loss>(state_, h_);
}

// Without tracking nothing is held unflushed, so there is nothing to lose and the call succeeds.
bool kernel::lose_unflushed(std::string *err) { return !power_loss_ || power_loss_->lose(err); }

const fault *kernel::fire(std::string_view op, std::initializer_list<std::string_view> targets) {
  const fault *f = faults_.check(op, targets);
  if (!f) return nullptr;
  // For example, a fault with an empty target fired by open on path P logs "open P" followed by
  // its effect. With no targets at all, as for uname, the target is empty and no space precedes
  // the effect.
  std::string target = !f->target.empty() ? f->target : targets.size() ? std::string(*targets.begin()) : std::string();
  log_.add("fault", std::string(op) + " " + target + (target.empty() ? "" : " ") + fault_effect(*f));
  return f;
}

// A fault whose reshapes() is true is still logged by fire, but it does not fail the call here;
// the caller carries on as though nothing fired.
bool kernel::inject(std::string_view op, std::initializer_list<std::string_view> targets) {
  const fault *f = fire(op, targets);
  if (!f || f->reshapes()) return false;
  errno = f->error;
  return true;
}

const std::string *kernel::fd_path(int fd) {
  // Model descriptors are looked up before real_paths_.
  if (open_file *f = find_fd(fd)) return &f->path;
  auto rp = real_paths_.find(fd);
  return rp == real_paths_.end() ? nullptr : &rp->second;
}

kernel::open_file *kernel::find_fd(int fd) {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &it->second;
}

// The lowest free number, as POSIX hands them out. Every number below
// lowest_free_ is in use, so the search starts there.
int kernel::new_fd(open_file f) {
  int fd = lowest_free_;
  while (fds_.count(fd)) fd++;
  fds_[fd] = std::move(f);
  // Moving past fd keeps the rule that every number below lowest_free_ is taken; close lowers it
  // again. Example: with 10000 and 10001 open, closing 10000 sets lowest_free_ to 10000. The next
  // open takes 10000 and sets 10001, and the open after that skips 10001 to take 10002.
  lowest_free_ = fd + 1;
  return fd;
}

bool kernel::is_control_descriptor(int fd) const {
  auto it = fds_.find(fd);
  return it != fds_.end() && it->second.kind == fd_kind::control;
}

const device_node *kernel::find_node(const std::string &normalized) const {
  // A stored path already in normal form is compared directly, sparing a normalization. The first
  // entry that matches wins.
  for (const auto &n : h_.nodes)
    if (is_normalized(n.path) ? n.path == normalized : normalize_path(n.path) == normalized) return &n;
  return nullptr;
}

int kernel::open(const char *path, int flags, mode_t mode) {
  std::string p = normalize_path(path);
  // The fault check runs before routing, so an open of any path (virtual, state or real) can be
  // failed.
  if (inject("open", {p})) return -1;
  if (is_virtual_path(p)) return open_virtual(p, flags);
  if (is_state_path(p)) {
    // A model device node shadows any state file of the same name.
    if (const device_node *n = find_node(p)) return open_node(p, *n, flags);
    // A link does not lead anywhere for an open that follows none.
    if (p == state_root && h_.state_look.link && (flags & O_NOFOLLOW)) return fail(ELOOP);
    // The state directory is part of a host directory, which may come from
    // anyone: a link in it must not lead the tool's file outside.
    int fd = power_loss_ ? power_loss_->open(state_rel(p), flags, mode) : state_.open(state_rel(p), flags, mode);
    if (fd >= 0) {
      real_paths_[fd] = p;
      // Only creating or truncating counts as a change at open; later writes are counted by write.
      if (flags & (O_CREAT | O_TRUNC)) note_change();
    }
    return fd;
  }
  int fd = real().open(path, flags, mode);
  // Kept only so that read, write, lseek, close and fsync faults can target this file by its path.
  if (fd >= 0) real_paths_[fd] = p;
  return fd;
}

int kernel::open_virtual(const std::string &p, int flags) {
  vtree tree(h_, p, &proc_mtd_, &index_);
  const vnode *n = tree.find(p);
  // A missing virtual file is EACCES when the caller asked to create it, since these trees take no
  // new files, and ENOENT otherwise.
  if (!n) return fail((flags & O_CREAT) ? EACCES : ENOENT);
  if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
  const bool root = h_.euid == 0;
  open_file f;
  f.path = p;
  f.flags = flags;
  f.adapter = n->adapter;
  f.port = n->port;
  f.ifname = n->ifname;
  f.st.st_mode = n->mode;
  f.st.st_nlink = 1;
  f.st.st_rdev = makedev(n->major, n->minor);
  // Permission bits as the files carry them: owner root, no access for others
  // beyond what "other" allows.
  auto allowed = [&](bool want_r, bool want_w) {
    // Root is judged by the owner bits and anyone else by the "other" bits; the group bits are
    // never consulted. Example: with mode 0644, root gets 6 (read and write) and others get 4, so
    // a non-root O_RDWR fails with EACCES.
    mode_t bits = root ? (n->mode >> 6) & 7 : n->mode & 7;
    return (!want_r || (bits & 4)) && (!want_w || (bits & 2));
  };
  if (!allowed(wants_read(flags), wants_write(flags))) return fail(EACCES);
  switch (n->role) {
    case node_role::dir:
      // A directory opens read-only or not at all.
      if (wants_write(flags)) return fail(EISDIR);
      f.kind = fd_kind::dir;
      break;
    case node_role::text:
      f.kind = fd_kind::file;
      // The contents are taken at open, so later reads on this descriptor see them as they were
      // then.
      f.data = n->text;
      f.st.st_size = static_cast<off_t>(n->text->size());
      break;
    case node_role::vpd_file: {
      const adapter &a = h_.adapters[n->adapter];
      // The file can exist yet refuse every open when the adapter's VPD options make it unreadable
      // through sysfs.
      if (!a.vpd_opts.sysfs_readable) return fail(EACCES);
      f.kind = fd_kind::vpd;
      // A copy of the adapter's VPD bytes, so later changes to the adapter's VPD do not show
      // through this descriptor.
      f.data = std::make_shared<const std::string>(a.vpd.begin(), a.vpd.end());
      f.st.st_size = static_cast<off_t>(f.data->size());
      break;
    }
    case node_role::config:
      f.kind = fd_kind::config;
      f.st.st_size = config_space_size;
      break;
    case node_role::phy_flash_cfg: f.kind = fd_kind::phy_flash_cfg; break;
    case node_role::control_dev: f.kind = fd_kind::control; break;
    case node_role::vmnic_dev: f.kind = fd_kind::vmnic; break;
    case node_role::model_node: {
      const device_node *dn = find_node(p);
      // A model node listed in the virtual tree opens just as one under the state directory does.
      return open_node(p, *dn, flags);
    }
    // The node's mode chooses block or character access to the MTD device its minor numbers.
    case node_role::mtd_dev: return open_mtd(p, S_ISBLK(n->mode), n->minor, flags);
  }
  // Only kinds that broke out of the switch arrive here; model nodes and MTD devices returned
  // their own descriptors above.
  return new_fd(std::move(f));
}

// A device node answers as the device its numbers name: an MTD device, or
// the control device on ESX hosts while the driver is loaded.
int kernel::open_node(const std::string &p, const device_node &n, int flags) {
  // Only root may open a device node, and this is checked before the node's type.
  if (h_.euid != 0) return fail(EACCES);
  if (!S_ISCHR(n.mode) && !S_ISBLK(n.mode)) return fail(ENXIO);
  if (S_ISCHR(n.mode) && n.major == mtd_char_major) return open_mtd(p, false, n.minor, flags);
  if (S_ISBLK(n.mode) && n.major == mtd_block_major) return open_mtd(p, true, n.minor, flags);
  open_file f;
  f.path = p;
  f.flags = flags;
  f.st.st_mode = n.mode;
  f.st.st_nlink = 1;
  f.st.st_rdev = makedev(n.major, n.minor);
  // The control device needs all of these: a host that is not Linux, the driver loaded, the
  // control major and minor 1. Any other character or block node opens nothing.
  bool control = S_ISCHR(n.mode) && h_.kind != host_kind::linux_host && h_.driver_loaded &&
                 n.major == h_.control_major && n.minor == 1;
  if (!control) return fail(ENXIO);
  f.kind = fd_kind::control;
  return new_fd(std::move(f));
}

int kernel::open_control_device() {
  // This skips the fault check, node lookup and root check that open applies, but it still needs a
  // non-Linux host with the driver loaded.
  if (h_.kind == host_kind::linux_host || !h_.driver_loaded) return fail(ENXIO);
  open_file f;
  f.kind = fd_kind::control;
  f.path = ZQX_CONTROL_DEVICE;
  f.flags = O_RDWR;
  f.st.st_mode = S_IFCHR | 0600;
  f.st.st_nlink = 1;
  f.st.st_rdev = makedev(h_.control_major, 1);
  return new_fd(std::move(f));
}

// A read or write fault either fails the call or shortens it.
bool kernel::io_fault(std::string_view op, std::string_view path, size_t *len) {
  const fault *flt = fire(op, {path});
  if (!flt) return false;
  // A short_len of zero or more marks a shortening fault: the length is cut to at most short_len
  // and the call goes ahead, so a 4096-byte read under short_len 100 moves at most 100 bytes. A
  // negative short_len fails the call with the fault's errno.
  if (flt->short_len >= 0) {
    *len = std::min(*len, static_cast<size_t>(flt->short_len));
    return false;
  }
  errno = flt->error;
  return true;
}

ssize_t kernel::read(int fd, void *buf, size_t len) {
  open_file *f = find_fd(fd);
  if (!f) {
    auto rp = real_paths_.find(fd);
    // Real descriptors opened here can be faulted; the standard streams, absent from real_paths_,
    // cannot.
    if (rp != real_paths_.end() && io_fault("read", rp->second, &len)) return -1;
    return real().read(fd, buf, len);
  }
  // The fault check comes before the access-mode check, so a fault can fire even on a descriptor
  // that would fail with EBADF.
  if (io_fault("read", f->path, &len)) return -1;
  if (!wants_read(f->flags)) return fail(EBADF);
  switch (f->kind) {
    case fd_kind::dir: return fail(EISDIR);
    case fd_kind::file:
    case fd_kind::vpd: {
      const std::string &data = *f->data;
      // Reading at or past the end returns 0 (end of file), and a read that straddles the end is
      // cut. Example: 10 bytes of data, offset 8, len 5 returns 2 bytes.
      if (f->offset >= static_cast<off_t>(data.size())) return 0;
      size_t n = std::min(len, data.size() - static_cast<size_t>(f->offset));
      std::memcpy(buf, data.data() + f->offset, n);
      f->offset += static_cast<off_t>(n);
      return static_cast<ssize_t>(n);
    }
    case fd_kind::config: {
      const adapter &a = h_.adapters[f->adapter];
      const device_costs &c = device_costs_of(a);
      config_timing t{time_.now_ns(), c.vpd_ready};
      ssize_t n = config_read(a, a.ports[f->port], &vpd_regs_[{f->adapter, f->port}], f->offset,
                              {static_cast<uint8_t *>(buf), len}, &log_, &t);
      // Only a positive count moves the offset; a failed or empty access leaves it where it was.
      if (n > 0) f->offset += n;
      // A poll that finds the data not ready is time the least run spends
      // in the data-ready wait it counts once per dword.
      time_.work(c.config_access);
      if (!t.busy_poll) time_.least(c.config_access);
      if (t.data_read) time_.least(c.vpd_ready);
      return n;
    }
    case fd_kind::mtd: return mtd_read(*f, {static_cast<uint8_t *>(buf), len});
    default: return fail(EINVAL);
  }
}

ssize_t kernel::write(int fd, const void *buf, size_t len) {
  open_file *f = find_fd(fd);
  if (!f) {
    auto rp = real_paths_.find(fd);
    if (rp != real_paths_.end() && io_fault("write", rp->second, &len)) return -1;
    const bool state = rp != real_paths_.end() && is_state_path(rp->second);
    if (state && power_loss_) power_loss_->writing(fd);
    ssize_t n = real().write(fd, buf, len);
    // Only state-directory writes that moved at least one byte count as changes; writes to user
    // files never do.
    if (n > 0 && state) note_change();
    return n;
  }
  if (io_fault("write", f->path, &len)) return -1;
  if (!wants_write(f->flags)) return fail(EBADF);
  switch (f->kind) {
    case fd_kind::config: {
      const adapter &a = h_.adapters[f->adapter];
      const device_costs &c = device_costs_of(a);
      config_timing t{time_.now_ns(), c.vpd_ready};
      ssize_t n = config_write(a, a.ports[f->port], &vpd_regs_[{f->adapter, f->port}], f->offset,
                               {static_cast<const uint8_t *>(buf), len}, &log_, &t);
      if (n > 0) f->offset += n;
      // Each config write is charged in full to both the spent time and the least time.
      time_.work(c.config_access);
      time_.least(c.config_access);
      return n;
    }
    case fd_kind::phy_flash_cfg: {
      std::string v(static_cast<const char *>(buf), len);
      // One trailing newline is dropped, so "1\n" as echo writes it is accepted; anything but "1"
      // or "0" after that is EINVAL.
      if (!v.empty() && v.back() == '\n') v.pop_back();
      if (v != "1" && v != "0") return fail(EINVAL);
      const adapter &a = h_.adapters[f->adapter];
      log_.add("sysfs", pci_address(a, a.ports[f->port]) + " phy_flash_cfg " + v);
      note_change();
      // The whole buffer is reported as written, including the newline.
      return static_cast<ssize_t>(len);
    }
    case fd_kind::mtd: return mtd_write(*f, {static_cast<const uint8_t *>(buf), len});
    default: return fail(EINVAL);
  }
}

off_t kernel::lseek(int fd, off_t offset, int whence) {
  const std::string *path = fd_path(fd);
  if (path && inject("lseek", {*path})) return -1;
  open_file *f = find_fd(fd);
  if (!f) return real().lseek(fd, offset, whence);
  // A socket cannot seek, as on a real kernel.
  if (f->kind == fd_kind::socket) return fail(ESPIPE);
  // An unknown whence gives a base of -1, which fails as EINVAL, as does a negative result.
  // Example: a 100-byte file at SEEK_END with offset -10 lands at 90, while SEEK_SET with -1
  // fails.
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->offset : whence == SEEK_END ? f->st.st_size : -1;
  if (base < 0 || base + offset < 0) return fail(EINVAL);
  f->offset = base + offset;
  return f->offset;
}

// A failed close releases the descriptor all the same, as the kernel does:
// only the caller's result differs.
int kernel::close(int fd) {
  const std::string *path = fd_path(fd);
  const bool failed = path && inject("close", {*path});
  // errno is saved right after the fault check, so the cleanup below cannot replace the fault's
  // error in what the caller sees.
  const int err = errno;
  int rc;
  if (open_file *f = find_fd(fd)) {
    // The driver finishes an MTD update when the device is closed.
    if (f->kind == fd_kind::mtd && f->written) {
      adapter &a = h_.adapters[f->adapter];
      const partition &p = a.partitions[f->partition];
      // The status record goes out through the interface of the partition's first listed port, or
      // of port 0 when it lists none.
      finish_update(a, p, a.ports[p.ports.empty() ? 0 : p.ports[0]].name);
    }
    fds_.erase(fd);
    // Lowering lowest_free_ lets new_fd hand out the freed number next.
    lowest_free_ = std::min(lowest_free_, fd);
    rc = 0;
  } else {
    real_paths_.erase(fd);
    if (power_loss_) power_loss_->closed(fd);
    rc = real().close(fd);
  }
  if (!failed) return rc;
  errno = err;
  return -1;
}

int kernel::stat(const char *path, struct ::stat *st) {
  std::string p = normalize_path(path);
  if (inject("stat", {p})) return -1;
  return stat_path(p, path, st);
}

int kernel::stat_path(const std::string &p, const char *path, struct ::stat *st) {
  auto from_node = [&](mode_t mode, unsigned major, unsigned minor, off_t size) {
    // Fields not set below stay zero.
    std::memset(st, 0, sizeof *st);
    st->st_mode = mode;
    st->st_nlink = 1;
    st->st_rdev = makedev(major, minor);
    st->st_size = size;
    return 0;
  };
  if (is_virtual_path(p)) {
    vtree tree(h_, p, &proc_mtd_, &index_);
    const vnode *n = tree.find(p);
    if (!n) return fail(ENOENT);
    // Only text and config-space files report a size; directories and device nodes report 0.
    off_t size = n->role == node_role::text ? static_cast<off_t>(n->text->size())
                 : n->role == node_role::config ? static_cast<off_t>(config_space_size) : 0;
    return from_node(n->mode, n->major, n->minor, size);
  }
  if (is_state_path(p)) {
    if (const device_node *n = find_node(p)) return from_node(n->mode, n->major, n->minor, 0);
    if (state_.stat(state_rel(p), st) != 0) return -1;
    // The state tree's own owner and mode give way to what the tools should see.
    present_state(p, st, true);
    return 0;
  }
  return real().stat(path, st);
}

// As stat, but a link is described as a link. The virtual trees and the
// device nodes hold none.
int kernel::lstat(const char *path, struct ::stat *st) {
  std::string p = normalize_path(path);
  if (inject("lstat", {p})) return -1;
  // Only state files that are not model nodes can be links, so only they take the state tree's
  // lstat; the rest fall back to stat.
  if (is_state_path(p) && !find_node(p)) {
    if (state_.lstat(state_rel(p), st) != 0) return -1;
    present_state(p, st, false);
    return 0;
  }
  if (is_virtual_path(p) || is_state_path(p)) return stat_path(p, path, st);
  return real().lstat(path, st);
}

void kernel::present_state(const std::string &p, struct ::stat *st, bool follow) const {
  st->st_uid = 0;
  st->st_gid = 0;
  // Everything inside the state directory reads as root's; only the directory itself takes its
  // owner and mode from the host's look.
  if (p != state_root) return;
  const state_dir_look &look = h_.state_look;
  st->st_uid = look.owner;
  // Seen without following, a linked state directory is a symlink whose size is the length of
  // state_root.
  if (look.link && !follow) {
    st->st_mode = S_IFLNK | 0777;
    st->st_size = static_cast<off_t>(std::strlen(state_root));
    return;
  }
  // The file-type bits come from the real stat; only the permission bits come from the look.
  st->st_mode = (st->st_mode & S_IFMT) | (look.mode & 07777);
}

int kernel::fstat(int fd, struct ::stat *st) {
  open_file *f = find_fd(fd);
  if (!f) {
    if (real().fstat(fd, st) != 0) return -1;
    auto rp = real_paths_.find(fd);
    if (rp != real_paths_.end() && is_state_path(rp->second)) present_state(rp->second, st, true);
    return 0;
  }
  *st = f->st;
  return 0;
}

// The simulated host's disk is the host directory, which zqsim saves when
// the run ends: a real fsync here would only wait on this machine's disk.
// The call is checked (a descriptor that takes it) and can fail by a fault.
int kernel::fsync(int fd) {
  const std::string *path = fd_path(fd);
  if (path && inject("fsync", {*path})) return -1;
  if (open_file *f = find_fd(fd)) {
    // Model descriptors have nothing to flush and succeed, sockets excepted.
    if (f->kind == fd_kind::socket) return fail(EINVAL);
    return 0;
  }
  // Real descriptors not opened here, such as the standard streams, get a real fsync.
  if (!path) return real().fsync(fd);
  struct ::stat st;
  // fstat confirms that the descriptor is open, so a closed one fails. After that, a state file
  // counts a change when flushed() reports the flush put something on disk, and the state
  // directory's parent counts one when parent_flushed() does.
  if (real().fstat(fd, &st) != 0) return -1;
  // What a power loss would take is now on disk: a stop after this call
  // keeps more than one before it.
  if (power_loss_ &&
      (is_state_path(*path) ? power_loss_->flushed(fd) : *path == state_parent && power_loss_->parent_flushed()))
    note_change();
  return 0;
}

int kernel::list_dir(const char *path, std::vector<std::string> *names) {
  std::string p = normalize_path(path);
  if (inject("list_dir", {p})) return -1;
  if (is_virtual_path(p)) {
    vtree tree(h_, p, &proc_mtd_, &index_);
    // A path that exists but is not a directory is ENOTDIR; a missing one is ENOENT.
    if (!tree.list(p, names)) return fail(tree.find(p) ? ENOTDIR : ENOENT);
    return static_cast<int>(names->size());
  }
  if (is_state_path(p)) {
    // State files are listed first, then model nodes directly under p. A node at p/x is added as
    // "x", while one at p/x/y is skipped.
    int n = state_.list(state_rel(p), names);
    if (n < 0) return n;
    for (const auto &node : h_.nodes) {
      std::string np = normalize_path(node.path);
      if (np.size() > p.size() && np.compare(0, p.size() + 1, p + "/") == 0 && np.find('/', p.size() + 1) == std::string::npos)
        names->push_back(np.substr(p.size() + 1));
    }
    return static_cast<int>(names->size());
  }
  return real().list_dir(path, names);
}

int kernel::mkdir(const char *path, mode_t mode) {
  std::string p = normalize_path(path);
  if (inject("mkdir", {p})) return -1;
  // Virtual trees take no new directories: an existing path is EEXIST and any other is EACCES.
  if (is_virtual_path(p)) return fail(vtree(h_, p, nullptr, &index_).find(p) ? EEXIST : EACCES);
  if (is_state_path(p)) {
    // Only root may make directories in the state directory.
    if (h_.euid != 0) return fail(EACCES);
    std::string rel = state_rel(p);
    return changed_if(power_loss_ ? power_loss_->mkdir(rel, mode) : state_.mkdir(rel, mode));
  }
  return real().mkdir(path, mode);
}

// Device nodes are model entries, never real nodes: the host directory
// stays an ordinary directory and the tools see what they made next run.
int kernel::mknod(const char *path, mode_t mode, dev_t dev) {
  std::string p = normalize_path(path);
  if (inject("mknod", {p})) return -1;
  // Under /dev in the virtual trees, or anywhere in the state directory, a node becomes a model
  // entry. Other virtual paths refuse with EACCES, and real paths get a real mknod.
  bool in_dev = is_virtual_path(p) && p.compare(0, 5, "/dev/") == 0;
  if (!in_dev && !is_state_path(p)) return is_virtual_path(p) ? fail(EACCES) : real().mknod(path, mode, dev);
  if (h_.euid != 0) return fail(EPERM);
  if (in_dev ? vtree(h_, p, nullptr, &index_).find(p) != nullptr : find_node(p) != nullptr) return fail(EEXIST);
  if (!in_dev) {
    struct ::stat st;
    std::string rel = state_rel(p);
    // A state file of the same name, even a link, is EEXIST; an lstat failure other than ENOENT is
    // passed on with its errno.
    if (state_.lstat(rel, &st) == 0) return fail(EEXIST);
    if (errno != ENOENT) return -1;
    size_t slash = rel.rfind('/');
    // The parent must exist and be a directory; a name without a slash checks the path "" in the
    // state tree.
    if (!rel.empty() && state_.stat(rel.substr(0, slash == std::string::npos ? 0 : slash), &st) != 0) return -1;
    if (!rel.empty() && !S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  }
  device_node n{p, mode, major(dev), minor(dev)};
  h_.nodes.push_back(n);
  if (!in_dev && power_loss_) power_loss_->node_made(state_rel(p), n);
  char text[160];
  // Example: a character node 240:0 with mode 0600 logs as "<path> char 240:0 0600".
  std::snprintf(text, sizeof text, "%s %s %u:%u 0%o", p.c_str(), S_ISBLK(mode) ? "block" : "char", n.major,
                n.minor, static_cast<unsigned>(mode & 07777));
  log_.add("mknod", text);
  note_change();
  return 0;
}

int kernel::unlink(const char *path) {
  std::string p = normalize_path(path);
  if (inject("unlink", {p})) return -1;
  // Model device nodes are removed first, wherever they sit; a non-root caller is refused for one
  // without falling back to a file.
  for (auto it = h_.nodes.begin(); it != h_.nodes.end(); ++it)
    if (normalize_path(it->path) == p) {
      if (h_.euid != 0) return fail(EACCES);
      h_.nodes.erase(it);
      log_.add("unlink", p);
      if (power_loss_ && is_state_path(p)) power_loss_->node_removed(state_rel(p));
      note_change();
      return 0;
    }
  // Virtual entries cannot be removed: an existing one is EACCES and a missing one ENOENT.
  if (is_virtual_path(p)) return fail(vtree(h_, p, nullptr, &index_).find(p) ? EACCES : ENOENT);
  if (is_state_path(p)) {
    std::string rel = state_rel(p);
    return changed_if(power_loss_ ? power_loss_->unlink(rel) : state_.unlink(rel));
  }
  return real().unlink(path);
}

// Files move only within one tree: the state directory or the real host's
// user files. The virtual trees hold no files that could be renamed.
int kernel::rename(const char *from, const char *to) {
  std::string f = normalize_path(from), t = normalize_path(to);
  // Faults match the destination path only.
  if (inject("rename", {t})) return -1;
  if (is_virtual_path(f) || is_virtual_path(t)) return fail(EACCES);
  // A move across the state directory's boundary is EXDEV, as a move across file systems would be.
  if (is_state_path(f) != is_state_path(t)) return fail(EXDEV);
  if (is_state_path(f)) {
    std::string rf = state_rel(f), rt = state_rel(t);
    return changed_if(power_loss_ ? power_loss_->rename(rf, rt) : state_.rename(rf, rt));
  }
  return real().rename(from, to);
}

int kernel::socket(int domain, int type, int protocol) {
  if (inject("socket", {"socket"})) return -1;
  // Only AF_INET sockets are modelled; other domains get real sockets.
  if (domain != AF_INET) return real().socket(domain, type, protocol);
  open_file f;
  f.kind = fd_kind::socket;
  f.path = "socket";
  f.flags = O_RDWR;
  f.st.st_mode = S_IFSOCK | 0777;
  // A model socket serves only ioctls: read and write on it fail with EINVAL and lseek with
  // ESPIPE.
  return new_fd(std::move(f));
}

int kernel::flock(int fd, int operation) {
  const std::string *path = fd_path(fd);
  if (path && inject("flock", {*path})) return -1;
  open_file *f = find_fd(fd);
  if (!f) return real().flock(fd, operation);
  // One process holds its own locks: a second exclusive lock is granted.
  log_.add("flock", f->path + " " + flock_text(operation));
  return 0;
}

int kernel::uname(struct utsname *buf) {
  if (inject("uname", {})) return -1;
  std::memset(buf, 0, sizeof *buf);
  // Only an ESXi host reports VMkernel; every other kind reports Linux.
  const char *sysname = h_.kind == host_kind::esxi ? "VMkernel" : "Linux";
  std::snprintf(buf->sysname, sizeof buf->sysname, "%s", sysname);
  std::snprintf(buf->nodename, sizeof buf->nodename, "zqsim");
  std::snprintf(buf->release, sizeof buf->release, "%s", h_.kernel_release.c_str());
  std::snprintf(buf->version, sizeof buf->version, "#1 SMP");
  std::snprintf(buf->machine, sizeof buf->machine, "x86_64");
  return 0;
}

uid_t kernel::geteuid() { return h_.euid; }

int kernel::run_shell(const char *command) {
  std::string ignored;
  if (inject("shell", {command})) return -1;
  // Shifting left by 8 shapes the result like a wait status, so WEXITSTATUS gives the shell's exit
  // code.
  return shell(command, &ignored) << 8;
}

int kernel::run_shell_output(const char *command, std::string *output) {
  if (inject("shell", {command})) return -1;
  output->clear();
  return shell(command, output) << 8;
}

void kernel::sleep_us(unsigned long usec) {
  // A sleep advances the virtual clock and logs the requested microseconds.
  time_.wait(static_cast<uint64_t>(usec) * 1000);
  log_.add("sleep", std::to_string(usec));
}

// Whole seconds of virtual elapsed time are added to the clock's start; 2,500,000 us elapsed adds
// 2 s.
time_t kernel::now() { return h_.clock.start + static_cast<time_t>(h_.clock.elapsed_us / 1000000); }

// A refused reopen leaves the stream as it was; freopen would have closed
// it, but a tool must stop at that failure either way, and writing to a
// closed stream would be undefined in zqsim itself.
FILE *kernel::reopen_stream(const char *path, const char *mode, FILE *stream) {
  if (inject("reopen_stream", {normalize_path(path)})) return nullptr;
  return real().reopen_stream(path, mode, stream);
}

void kernel::system_log(int priority, const char *message) {
  // LOG_PRIMASK keeps the low three bits, so any facility bits are dropped and the index stays
  // within the eight names; LOG_USER|LOG_ERR logs as "err".
  static const char *const names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
  log_.add("syslog", std::string(names[priority & LOG_PRIMASK]) + " " + message);
}

int kernel::ioctl(int fd, unsigned long request, void *arg) {
  open_file *f = find_fd(fd);
  if (!f) return real().ioctl(fd, request, arg);
  switch (f->kind) {
    // Plain sockets and vmnic devices share the network ioctls; the flag tells net_ioctl which one
    // the call came through.
    case fd_kind::socket: return net_ioctl(request, arg, false);
    case fd_kind::vmnic: return net_ioctl(request, arg, true);
    case fd_kind::control:
      // The control device takes only SIOCZQX; any other request is ENOTTY.
      if (request != SIOCZQX) return fail(ENOTTY);
      return zqx_control(arg);
    case fd_kind::mtd: return mtd_ioctl(*f, request, arg);
    default: return fail(ENOTTY);
  }
}

}  // namespace sim
