// MTD character and block devices: reads, writes as flash takes them, and
// the erase ioctl.
#include "kernel/mtd_devices.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/errno_names.h"
#include "kernel/kernel.h"

namespace sim {

namespace {

// Failure helper for the open and ioctl paths: sets errno and returns -1, so each refusal is one
// `return refuse(E...)`.
int refuse(int err) {
  errno = err;
  return -1;
}

// Log text of the form "read mtd0 4096 512". The 96-byte buffer makes snprintf cut off anything
// longer instead of overrunning.
std::string io_text(const char *what, const std::string &device, off_t offset, size_t len) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %s %lld %zu", what, device.c_str(), static_cast<long long>(offset), len);
  return buf;
}

}  // namespace

namespace {

// Calls `visit(adapter, partition, first port)` for each device in number
// order until it returns false.
template <typename Visit>
void walk_mtd_devices(const host &h, Visit visit) {
  // Nothing is listed on a non-Linux host, without /proc/mtd support, or while the driver is
  // unloaded, so the count is then 0 and every find fails.
  if (h.kind != host_kind::linux_host || !h.mtd.proc_mtd || !h.driver_loaded) return;
  for (int ai = 0; ai < static_cast<int>(h.adapters.size()); ai++) {
    const adapter &a = h.adapters[ai];
    for (int pi = 0; pi < static_cast<int>(a.partitions.size()); pi++) {
      const partition &p = a.partitions[pi];
      // Only MTD partitions on adapters with ports take a number. Example: if adapter 0 publishes
      // partitions 0 and 2, they become devices 0 and 1, and adapter 1's first MTD partition
      // becomes device 2.
      if (!p.mtd || a.ports.empty()) continue;
      // The naming port is the partition's first listed port, or port 0 when it lists none. An
      // index past the adapter's ports skips the partition, so mtd_device_at never indexes out of
      // range for a visited device.
      unsigned first = p.ports.empty() ? 0 : p.ports[0];
      if (first >= a.ports.size()) continue;
      if (!visit(ai, pi, first)) return;
    }
  }
}

}  // namespace

// Expects indices that walk_mtd_devices accepted. "%02x" prints the subtype as two lowercase hex
// digits, so port "eth0" with subtype 3 gives "eth0 zqc_<kind>:03".
mtd_device mtd_device_at(const host &h, int ai, int pi) {
  const adapter &a = h.adapters[ai];
  const partition &p = a.partitions[pi];
  unsigned first = p.ports.empty() ? 0 : p.ports[0];
  char name[96];
  std::snprintf(name, sizeof name, "%s zqc_%s:%02x", a.ports[first].name.c_str(), partition_kind_name(p.kind),
                p.subtype);
  return {ai, pi, name};
}

std::vector<mtd_device> mtd_devices(const host &h) {
  std::vector<mtd_device> out;
  walk_mtd_devices(h, [&](int ai, int pi, unsigned) {
    out.push_back(mtd_device_at(h, ai, pi));
    return true;
  });
  return out;
}

size_t mtd_device_count(const host &h) {
  size_t n = 0;
  walk_mtd_devices(h, [&](int, int, unsigned) {
    n++;
    return true;
  });
  return n;
}

// `out` is left untouched when no device has that number.
bool find_mtd_device(const host &h, size_t num, mtd_device *out) {
  bool found = false;
  walk_mtd_devices(h, [&](int ai, int pi, unsigned) {
    // Counts `num` down as devices go by and takes the one met at zero. Example: num 2 skips two
    // devices and takes the third, then stops the walk.
    if (num-- > 0) return true;
    *out = mtd_device_at(h, ai, pi);
    found = true;
    return false;
  });
  return found;
}

// A device node opens as its MTD device only while the module behind its
// major number is loaded; the read-only character node refuses writers.
int kernel::open_mtd(const std::string &path, bool block, unsigned minor, int flags) {
  if (h_.kind != host_kind::linux_host) return refuse(ENXIO);
  // Block nodes need the mtdblock module and character nodes need mtdchar. Without the module the
  // node exists but opens with ENXIO.
  if (!(block ? h_.mtd.mtdblock_loaded : h_.mtd.mtdchar_loaded)) return refuse(ENXIO);
  // Odd character minors are the read-only nodes: write-only or read-write opens fail with EACCES,
  // read-only opens pass. Block nodes have no such split.
  if (!block && minor % 2 && (flags & O_ACCMODE) != O_RDONLY) return refuse(EACCES);
  return open_mtd_file(path, block, minor, flags);
}

// Opens device `num` by number without the module checks, always through the read-write minor 2N.
int kernel::open_mtd_device(unsigned num, int flags) {
  if (h_.kind != host_kind::linux_host) return refuse(ENXIO);
  return open_mtd_file("/dev/mtd" + std::to_string(num), false, 2 * num, flags);
}

int kernel::open_mtd_file(const std::string &path, bool block, unsigned minor, int flags) {
  // Character minors 2N and 2N + 1 both reach device N, and a block minor is N itself. Example:
  // character minor 5 is device 2's read-only node.
  unsigned num = block ? minor : minor / 2;
  mtd_device dev;
  // ENXIO once the number is past the listed devices, for instance after the driver is unloaded.
  if (!index_.find_mtd_device(h_, num, &dev)) return refuse(ENXIO);
  const partition &p = h_.adapters[dev.adapter].partitions[dev.partition];
  open_file f;
  f.kind = fd_kind::mtd;
  f.path = path;
  f.flags = flags;
  f.adapter = dev.adapter;
  f.partition = dev.partition;
  f.block = block;
  f.device = (block ? "mtdblock" : "mtd") + std::to_string(num);
  f.st.st_mode = (block ? S_IFBLK : S_IFCHR) | 0600;
  f.st.st_nlink = 1;
  // A character node keeps the minor it was opened with, so a read-only open reports the odd
  // minor.
  f.st.st_rdev = block ? makedev(mtd_block_major, num) : makedev(mtd_char_major, minor);
  // The reported size comes from p.size, while reads and writes are bounded by p.contents.
  f.st.st_size = static_cast<off_t>(p.size);
  return new_fd(std::move(f));
}

ssize_t kernel::mtd_read(open_file &f, std::span<uint8_t> buf) {
  const partition &p = h_.adapters[f.adapter].partitions[f.partition];
  // At or past the end of contents the read returns 0, with no log entry and no time spent.
  if (f.offset >= static_cast<off_t>(p.contents.size())) return 0;
  // Example: with 4096 bytes of contents, offset 4000 and a 512-byte buffer, 96 bytes are read.
  size_t n = std::min(buf.size(), p.contents.size() - static_cast<size_t>(f.offset));
  std::memcpy(buf.data(), p.contents.data() + f.offset, n);
  log_.add("mtd", io_text("read", f.device, f.offset, n));
  traffic_.read(f.adapter, f.partition, flash_route::mtd, static_cast<uint32_t>(f.offset), static_cast<uint32_t>(n));
  // The driver fetches the bytes from the controller in commands of its size.
  const device_costs &c = device_costs_of(h_.adapters[f.adapter]);
  // Time is the command count mtd_commands gives for n bytes times the per-command cost, plus a
  // per-byte read cost.
  uint64_t took = mtd_commands(c, n) * c.command + n * c.read_per_byte;
  time_.work(took);
  traffic_.spent(f.adapter, f.partition, flash_op::read, took);
  f.offset += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

// Through the character device, NOR flash only clears bits: data written
// over an unerased sector comes out as old AND new. The block device reads,
// erases and rewrites behind the caller's back, as does a medium without
// erase blocks (erase size 1).
ssize_t kernel::mtd_write(open_file &f, std::span<const uint8_t> data) {
  partition &p = h_.adapters[f.adapter].partitions[f.partition];
  // A write starting at or past the end fails with ENOSPC. It is logged with the requested length
  // and changes nothing.
  if (f.offset >= static_cast<off_t>(p.contents.size())) {
    log_.add("mtd", io_text("write", f.device, f.offset, data.size()) + " ENOSPC");
    return refuse(ENOSPC);
  }
  // A write running past the end is cut short and returns the shorter count.
  size_t n = std::min(data.size(), p.contents.size() - static_cast<size_t>(f.offset));
  // before_change sees the partition before any byte changes.
  traffic_.before_change(f.adapter, f.partition, p);
  const uint8_t *from = data.data();
  uint8_t *to = p.contents.data() + f.offset;
  bool direct = f.block || p.erase_size == 1;
  // Example of the AND path: an old byte 0xF0 written with 0x3C becomes 0x30.
  for (size_t i = 0; i < n; i++) to[i] = direct ? from[i] : static_cast<uint8_t>(to[i] & from[i]);
  f.written = true;
  note_change();
  log_.add("mtd", io_text("write", f.device, f.offset, n));
  // Traffic and program time cover only the n bytes actually stored.
  std::span<const uint8_t> written = data.first(n);
  traffic_.write(f.adapter, f.partition, p, flash_route::mtd, static_cast<uint32_t>(f.offset), written);
  const device_costs &c = device_costs_of(h_.adapters[f.adapter]);
  uint64_t took = mtd_commands(c, n) * c.command + program_time(c, static_cast<uint32_t>(f.offset), written);
  time_.work(took);
  traffic_.spent(f.adapter, f.partition, flash_op::write, took);
  f.offset += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

int kernel::mtd_ioctl(open_file &f, unsigned long request, void *arg) {
  char req[24];
  std::snprintf(req, sizeof req, "0x%lx", request);
  // Fault injection is checked first, matched on the request in hex and the path.
  if (inject("ioctl", {req, f.path})) return -1;
  // Only the erase request is served, and only through the character device. Everything else, and
  // any request on a block device, gets ENOTTY.
  if (request != mtd_memerase || f.block) return refuse(ENOTTY);
  // Erasing needs a writable descriptor. A read-only open, such as one through an odd minor, gets
  // EBADF.
  if ((f.flags & O_ACCMODE) == O_RDONLY) return refuse(EBADF);
  uint32_t start, length;
  // The argument holds the start in bytes 0–3 and the length in bytes 4–7. memcpy reads them
  // whatever the pointer's alignment.
  std::memcpy(&start, arg, sizeof start);
  std::memcpy(&length, static_cast<uint8_t *>(arg) + 4, sizeof length);
  partition &p = h_.adapters[f.adapter].partitions[f.partition];
  std::string what = io_text("erase", f.device, start, length);
  // The end is summed in 64 bits so it cannot wrap. Example: start 0xFFFF0000 plus length 0x20000
  // exceeds 32 bits and is rejected.
  uint64_t end = static_cast<uint64_t>(start) + length;
  // An erase size of 0 is never aligned, which also keeps the modulo from dividing by zero.
  // Example with erase size 4096: start 8192 and length 4096 pass, but start 100 fails.
  bool aligned = p.erase_size > 0 && start % p.erase_size == 0 && length % p.erase_size == 0;
  if (!aligned || length == 0 || end > p.size) {
    log_.add("mtd", what + " EINVAL");
    return refuse(EINVAL);
  }
  traffic_.before_change(f.adapter, f.partition, p);
  // Erased bytes read 0xFF, the only state from which a later AND-write through the character
  // device can store any value.
  std::memset(p.contents.data() + start, 0xFF, length);
  f.written = true;
  note_change();
  log_.add("mtd", what);
  traffic_.erase(f.adapter, f.partition, flash_route::mtd, start, length);
  const device_costs &c = device_costs_of(h_.adapters[f.adapter]);
  // One command plus erase_time for the block count. Example: length 16384 with erase size 4096 is
  // 4 blocks.
  uint64_t took = c.command + erase_time(c, length / p.erase_size, p.erase_size, p.size);
  time_.work(took);
  traffic_.spent(f.adapter, f.partition, flash_op::erase, took);
  return 0;
}

}  // namespace sim
