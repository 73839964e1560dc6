/*
 * Host-facing steps of the update: interface flags read and set through ioctls on a socket the
 * caller owns, PHY flash mode switched through a PCI sysfs attribute, an image header's version
 * rewritten, durable saves of firmware images and of dynamic configuration buffers, the progress
 * printers, and two device tests. Every system call goes through sys::host(), so the socket, file
 * and clock calls all share one host interface.
 */
#include "update_helpers.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/scoped_errno.h"
#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "report/info_stream.h"
#include "state/durable_file.h"
#include "state/state_dir.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

int get_if_flags(int sock, const char *if_name) {
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, if_name, IFNAMSIZ);
  int rc = sys::host().ioctl(sock, SIOCGIFFLAGS, &ifr);
  if (rc < 0) return rc;
  // The kernel's word is 16 bits wide: IFF_DYNAMIC (0x8000) must not read
  // as a failure.
  return static_cast<unsigned short>(ifr.ifr_flags);
}

int set_if_flags(int sock, const char *if_name, int flags) {
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, if_name, IFNAMSIZ);
  // The cast back to short reverses get_if_flags' widening: the 0x8000 returned there becomes the
  // same 16-bit pattern here.
  ifr.ifr_flags = static_cast<short>(flags);
  return sys::host().ioctl(sock, SIOCSIFFLAGS, &ifr);
}

int set_phy_flash_mode(const zqu_device *dev, bool flag) {
  sys::os &os = sys::host();
  char path[SYSFS_PATH_SIZE];
  sys::unique_fd fd(os.open(pci_attr_path(path, dev->pci_addr, "phy_flash_cfg"), O_WRONLY, 0));
  if (!fd.valid()) return -1;
  // Exactly one byte, '1' or '0', is written; a short or failed write counts as failure, and the
  // descriptor is closed when fd leaves scope.
  return os.write(fd.get(), flag ? "1" : "0", 1) == 1 ? 0 : -1;
}

void set_image_version(zqupdate_image_t *image, firmware_version ver) {
  image_header_t h;
  bool has_header = image_get_header(image, &h);
  assert(has_header);
  (void)has_header;
  // Only the four code-version fields change; every other header field is written back as it was
  // read.
  h.ih_code_version_a = ver.a;
  h.ih_code_version_b = ver.b;
  h.ih_code_version_c = ver.c;
  h.ih_code_version_d = ver.d;
  image_set_header(image, h);
}

int save_firmware(const zqupdate_image_t *image, const char *path) {
  if (image->format != IMAGE_FORMAT_UNSIGNED) {
    // A signed copy cannot become a file that --image takes back; say why
    // rather than leave a stale reason behind.
    errno = EINVAL;
    return -1;
  }
  // The file is the reflash header and the code back to back, followed by a little-endian CRC-32
  // of exactly those bytes; a 100-byte header with 900 bytes of code gives a 1004-byte file.
  size_t len = image->reflash_header_len + image->image_code_len;
  uint8_t trailer[4];
  put_le32(trailer, crc32_partial({image->reflash_header, len}, 0));
  return durable_save(path, 0644, {{image->reflash_header, len}, {trailer, sizeof trailer}});
}

int save_dynamic_cfg_copy(const zqu_device *dev, dynamic_cfg_context *cfg, std::span<char> path) {
  std::span<const uint8_t> buffer = dynamic_cfg_get_buf(cfg);
  // The address names the adapter and the clock keeps an earlier copy from
  // being replaced by a later one.
  std::snprintf(path.data(), path.size(), "%s/dynamic_cfg_%s_%lld.bin", STATE_DIR, dev->pci_addr,
                static_cast<long long>(sys::host().now()));
  // The name is built before the directory check, so path already holds it when the check fails
  // and the caller can name the file in its message.
  if (state_dir_ready(STATE_DIR, 0755) < 0) return -1;
  return durable_save(path.data(), 0600, {{buffer.data(), buffer.size()}});
}

void show_progress(const char *status, int pc) {
  // Each line ends in a carriage return until 100%, so every call overwrites the same line, and at
  // 100 a newline closes it. Padding the status to 70 columns hides the tail of a longer earlier
  // status.
  info_printf("[%3d%%] %-70s%c", pc, status, pc == 100 ? '\n' : '\r');
  std::fflush(info_stream());
}

// Used in silent mode in place of show_progress and info_printf, with the same signatures; neither
// prints anything.
void hide_progress(const char *, int) {}

int no_printf(const char *, ...) { return 0; }

bool zqu_device_same_board(const zqu_device *a, const zqu_device *b) {
  uint32_t pa = zqu_parse_pci_addr(a), pb = zqu_parse_pci_addr(b);
  // A value of 0xFFFFFFFF means the address did not parse. Shifting right by eight drops the low
  // byte, so 0x3B00 and 0x3B01 count as one board while 0x3C00 does not.
  return pa != 0xFFFFFFFF && pb != 0xFFFFFFFF && (pa >> 8) == (pb >> 8);
}

bool device_has_global_vpd(const zqu_device *dev) {
  uint32_t type = zqu_device_type(dev);
  return type == ZQU_DEVICE_TYPE_DORRAN || type == ZQU_DEVICE_TYPE_DORRAN2;
}
