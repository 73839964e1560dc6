// Reading a port's PCI Vital Product Data: through the VPD capability in
// configuration space, else through the sysfs vpd file.
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "base/utils.h"
#include "device/zqu_device.h"
#include "device/zqu_device_shared.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

namespace {

constexpr int VPD_WINDOW = 32768;
constexpr int PCI_STATUS = 0x06;
constexpr uint16_t PCI_STATUS_CAP_LIST = 0x10;
constexpr int PCI_CAPABILITY_LIST = 0x34;
constexpr uint8_t PCI_CAP_ID_VPD = 3;
constexpr uint16_t PCI_VPD_ADDR_F = 0x8000;
// A dword is given up after 126 ms of waiting (once 126 polls of 1 ms).
constexpr unsigned long VPD_WAIT_LIMIT_US = 126000;
constexpr unsigned long VPD_FIRST_WAIT_US = 20;
constexpr unsigned long VPD_SHORTEST_WAIT_US = 10;
constexpr unsigned long VPD_LONGEST_WAIT_US = 1000;
// A capability list can hold at most this many entries in 256 bytes; a
// longer walk means the list loops.
constexpr int PCI_CAP_TTL = 48;
constexpr size_t SYSFS_VPD_STEP = 65536;

int read_pci_config(int fd, off_t addr, void *ptr, size_t bytes) {
  sys::os &os = sys::host();
  if (os.lseek(fd, addr, SEEK_SET) < 0) return errno;
  ssize_t n = os.read(fd, ptr, bytes);
  if (n < 0) return errno;
  return static_cast<size_t>(n) == bytes ? 0 : EIO;
}

int write_pci_config(int fd, off_t addr, const void *ptr, size_t bytes) {
  sys::os &os = sys::host();
  if (os.lseek(fd, addr, SEEK_SET) < 0) return errno;
  ssize_t n = os.write(fd, ptr, bytes);
  if (n < 0) return errno;
  return static_cast<size_t>(n) == bytes ? 0 : EIO;
}

void report_open_failure(const zqu_device *dev, const char *path) {
  if (!zqu_maybe_vf(dev)) std::fprintf(stderr, "Failed to open %s, you may have insufficient permissions.\n", path);
}

// Opens and locks the function's config file; -1 when either fails.
int get_config_fd(const zqu_device *dev) {
  sys::os &os = sys::host();
  char path[128];
  std::snprintf(path, sizeof path, "/sys/class/net/%s/device/config", dev->netif_name);
  sys::unique_fd fd(os.open(path, O_RDWR | O_SYNC, 0));
  if (!fd.valid()) {
    report_open_failure(dev, path);
    return -1;
  }
  if (os.flock(fd.get(), LOCK_EX) < 0) return -1;
  return fd.release();
}

// Offset of the VPD capability, or 0 when the function has none.
int find_vpd_offset_in_config(int fd) {
  uint8_t word[2];
  if (read_pci_config(fd, PCI_STATUS, word, 2) != 0 || !(get_le16(word) & PCI_STATUS_CAP_LIST)) return 0;
  uint8_t pos;
  if (read_pci_config(fd, PCI_CAPABILITY_LIST, &pos, 1) != 0) return 0;
  for (int ttl = PCI_CAP_TTL; pos && ttl > 0; --ttl) {
    uint8_t cap[2];
    if (read_pci_config(fd, pos, cap, 2) != 0) return 0;
    if (cap[0] == PCI_CAP_ID_VPD) return pos;
    pos = cap[1];
  }
  return 0;
}

// How long the function takes to bring a VPD dword, learnt as the window
// is read: the first dword is polled from a short wait, doubling up to 1 ms;
// each later one first when the last one was ready, a little sooner when
// that one was waiting already, then in small steps. The waits follow the
// device, where a fixed millisecond per poll waited up to twenty times
// longer than the data took.
struct vpd_pace {
  unsigned long expect_us = VPD_FIRST_WAIT_US;
  bool learnt = false;

  void ready_after(unsigned long waited_us, bool at_first_poll) {
    if (learnt && at_first_poll)
      expect_us = std::max(VPD_SHORTEST_WAIT_US, expect_us - expect_us / 8);
    else
      expect_us = std::min(waited_us, VPD_LONGEST_WAIT_US);
    learnt = true;
  }
};

bool wait_vpd_data(int fd, int cap, vpd_pace *pace) {
  unsigned long waited = 0, wait = pace->expect_us;
  unsigned long step = pace->learnt ? std::max(pace->expect_us / 8, VPD_SHORTEST_WAIT_US) : pace->expect_us;
  for (bool first = true; waited < VPD_WAIT_LIMIT_US; first = false) {
    wait = std::min(wait, VPD_WAIT_LIMIT_US - waited);
    sys::host().sleep_us(wait);
    waited += wait;
    uint8_t reg[2];
    if (read_pci_config(fd, cap + 2, reg, 2) != 0) return false;
    if (get_le16(reg) & PCI_VPD_ADDR_F) {
      pace->ready_after(waited, first);
      return true;
    }
    wait = step;
    step = std::min(step * 2, VPD_LONGEST_WAIT_US);
  }
  return false;
}

// Reads the VPD window dword by dword and stops as soon as the end tag has
// arrived. Returns the length read, or 0 on failure.
int read_vpd_window(int fd, int cap, unsigned char *buf) {
  int next_tag_at = 0;
  vpd_pace pace;
  for (int addr = 0; addr < VPD_WINDOW; addr += 4) {
    uint8_t reg[2];
    put_le16(reg, static_cast<uint16_t>(addr));
    if (write_pci_config(fd, cap + 2, reg, 2) != 0 || !wait_vpd_data(fd, cap, &pace)) return 0;
    if (read_pci_config(fd, cap + 4, buf + addr, 4) != 0) return 0;
    if (addr + 3 >= next_tag_at) {
      unsigned char tag = buf[next_tag_at];
      if (tag == 0x78) return next_tag_at + 1;
      if (!(tag & 0x80))
        next_tag_at += (tag & 7) + 1;
      else if (addr >= next_tag_at - 1)
        next_tag_at += get_le16(buf + next_tag_at + 1) + 3;
    }
  }
  return VPD_WINDOW;
}

bool read_vpd_from_pci(zqu_device *dev, zqu_vpd *vpd) {
  heap_ptr<uint8_t> buf(static_cast<uint8_t *>(std::malloc(VPD_WINDOW)));
  if (!buf) return false;
  sys::unique_fd fd(get_config_fd(dev));
  if (!fd.valid()) return false;
  int len = 0;
  if (int cap = find_vpd_offset_in_config(fd.get())) len = read_vpd_window(fd.get(), cap, buf.get());
  sys::host().flock(fd.get(), LOCK_UN);
  fd.reset();
  if (len == 0) return false;
  vpd->data = std::move(buf);
  vpd->len = static_cast<size_t>(len);
  return true;
}

int read_vpd_from_sysfs(zqu_device *dev, zqu_vpd *vpd) {
  sys::os &os = sys::host();
  heap_ptr<char> path(static_cast<char *>(std::malloc(SYSFS_VPD_STEP)));
  if (!path) return ENOMEM;
  std::snprintf(path.get(), SYSFS_VPD_STEP, "/sys/class/net/%s/device/vpd", dev->netif_name);
  sys::unique_fd fd(os.open(path.get(), O_RDONLY, 0));
  if (!fd.valid()) {
    int err = errno;
    report_open_failure(dev, path.get());
    return err;
  }
  path.reset();
  heap_ptr<uint8_t> data;
  size_t total = 0;
  for (;;) {
    auto *grown = static_cast<uint8_t *>(std::realloc(data.get(), total + SYSFS_VPD_STEP));
    if (!grown) return ENOMEM;
    data.release();
    data.reset(grown);
    ssize_t n = os.read(fd.get(), data.get() + total, SYSFS_VPD_STEP);
    // An unreadable file is a failure, not an empty image.
    if (n < 0) return errno;
    total += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < SYSFS_VPD_STEP) break;
  }
  fd.reset();
  vpd->data = std::move(data);
  vpd->len = total;
  return 0;
}

}  // namespace

zqu_vpd zqu_device_get_vpd(zqu_device *dev) {
  zqu_vpd vpd;
  if (!read_vpd_from_pci(dev, &vpd)) vpd.err = read_vpd_from_sysfs(dev, &vpd);
  return vpd;
}
