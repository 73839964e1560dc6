/*
 * Implements the shared host utilities. Byte-order conversion swaps only on a big-endian build,
 * and little-endian loads and stores work byte by byte. A reflected CRC-32 runs from a table built
 * once at start-up. The rest normalises MAC address text, builds fixed-size sysfs paths and makes
 * network interface queries. Every interface query takes the same path: open_netdev_fd picks a
 * socket or an ESXi device file from the run, an ifreq names the interface, and the descriptor
 * closes once its one ioctl returns.
 */
#include "base/utils.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <bit>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

namespace {

// A compile-time constant, so on a little-endian build the if constexpr branches below drop their
// swap loops, and each scalar conversion just returns its value.
constexpr bool host_is_le = std::endian::native == std::endian::little;

// Example: swap16(0x1234) gives 0x3412; the cast drops the bits that the left shift carried past
// 16 after promotion to int.
uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Runs eight shift steps on the index, folding in the reflected polynomial whenever the bit
// shifted out was 1; entry 1 comes to 0x77073096, which the static_assert checks at compile time.
constexpr uint32_t crc32_entry(uint32_t index) {
  uint32_t c = index;
  for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

}  // namespace

uint16_t host_to_le16(uint16_t value) { return host_is_le ? value : swap16(value); }
uint16_t le16_to_host(uint16_t value) { return host_is_le ? value : swap16(value); }
uint32_t host_to_le32(uint32_t value) { return host_is_le ? value : swap32(value); }
uint32_t le32_to_host(uint32_t value) { return host_is_le ? value : swap32(value); }

// Native-to-little and little-to-native are the same swap, so the reverse forms below just call
// these.
void byteorder_native_to_le_16(std::span<uint16_t> words) {
  if constexpr (!host_is_le)
    for (uint16_t &w : words) w = swap16(w);
  else
    (void)words;
}
void byteorder_le_to_native_16(std::span<uint16_t> words) { byteorder_native_to_le_16(words); }
void byteorder_native_to_le_32(std::span<uint32_t> words) {
  if constexpr (!host_is_le)
    for (uint32_t &w : words) w = swap32(w);
  else
    (void)words;
}
void byteorder_le_to_native_32(std::span<uint32_t> words) { byteorder_native_to_le_32(words); }

uint16_t get_le16(const void *at) {
  const auto *b = static_cast<const uint8_t *>(at);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
// Assembling byte by byte reads the same value on any host and at any alignment; the last byte is
// widened first so that the shift by 24 is done in unsigned arithmetic. Example: bytes 78 56 34 12
// give 0x12345678.
uint32_t get_le32(const void *at) {
  const auto *b = static_cast<const uint8_t *>(at);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
void put_le16(void *at, uint16_t value) {
  auto *b = static_cast<uint8_t *>(at);
  b[0] = static_cast<uint8_t>(value);
  b[1] = static_cast<uint8_t>(value >> 8);
}
void put_le32(void *at, uint32_t value) {
  auto *b = static_cast<uint8_t *>(at);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
}

const std::array<uint32_t, 256> crc32_table = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) t[i] = crc32_entry(i);
  return t;
}();
static_assert(crc32_entry(1) == 0x77073096u);

// Each input byte is XORed into the register's low byte to pick a table entry, and the register
// moves down eight bits; a caller wanting the common CRC-32 starts from 0xFFFFFFFF and inverts the
// result itself.
uint32_t crc32_partial(std::span<const uint8_t> bytes, uint32_t crc) {
  for (uint8_t b : bytes) crc = crc32_table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Example: "0:1b:2C-3-44:5" becomes "00-1B-2C-03-44-05"; a one-digit group gets a leading zero,
// and buf must hold MAC_ADDR_TEXT_SIZE bytes, 17 characters and the terminator.
char *normalise_mac_addr(const char *text, char *buf) {
  const char *in = text;
  char *out = buf;
  for (int group = 0; group < 6; ++group) {
    if (!std::isxdigit(static_cast<unsigned char>(in[0]))) {
      errno = EINVAL;
      return nullptr;
    }
    if (group > 0) *out++ = '-';
    if (std::isxdigit(static_cast<unsigned char>(in[1]))) {
      *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(in[0])));
      *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(in[1])));
      in += 2;
    } else {
      *out++ = '0';
      *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(in[0])));
      in += 1;
    }
    // Only one separator is skipped, so a doubled one leaves a non-hex character for the next
    // group and fails.
    if (*in == ':' || *in == '-') ++in;
  }
  *out = '\0';
  // Text left after six groups, such as a seventh group, fails the whole address, though buf has
  // already been written by then.
  if (*in != '\0') {
    errno = EINVAL;
    return nullptr;
  }
  return buf;
}

char *pci_attr_path(char *buf, const char *pci_addr, const char *attr) {
  int n = std::snprintf(buf, SYSFS_PATH_SIZE, "/sys/bus/pci/devices/%s/%s", pci_addr, attr);
  assert(n >= 0 && static_cast<size_t>(n) < SYSFS_PATH_SIZE);
  (void)n;
  return buf;
}

char *netif_attr_path(char *buf, const char *if_name, const char *attr) {
  // %.*s reads at most IFNAMSIZ bytes of the name, so a name unterminated within that length is
  // read no further.
  int n = std::snprintf(buf, SYSFS_PATH_SIZE, "/sys/class/net/%.*s/%s", IFNAMSIZ, if_name, attr);
  assert(n >= 0 && static_cast<size_t>(n) < SYSFS_PATH_SIZE);
  (void)n;
  return buf;
}

int open_netdev_fd(const run_context *run, const char *if_name) {
  // On Linux any AF_INET socket takes interface ioctls, since each request names its interface;
  // only ESXi needs a descriptor per interface.
  if (!run->run_on_esxi) return sys::host().socket(AF_INET, SOCK_STREAM, 0);
  // The name becomes a file name in "/dev": one that leads elsewhere, or that
  // does not fit, is no interface of this host, as the kernel would say.
  char path[23];
  // "/dev/" takes 5 of the 23 bytes, so names of up to 17 characters fit: a 17-character name
  // gives n = 22, while an 18-character one gives n = 23 and fails with ENODEV.
  bool leads_elsewhere = std::strchr(if_name, '/') || std::strcmp(if_name, ".") == 0 || std::strcmp(if_name, "..") == 0;
  int n = std::snprintf(path, sizeof path, "/dev/%s", if_name);
  if (leads_elsewhere || n < 0 || static_cast<size_t>(n) >= sizeof path) {
    errno = ENODEV;
    return -1;
  }
  return sys::host().open(path, O_RDWR, 0);
}

namespace {

// A request names its interface in at most IFNAMSIZ bytes; a longer name is
// cut there, unterminated, and the kernel refuses it as no such device.
void ifreq_set_name(struct ifreq *ifr, const char *if_name) {
  std::strncpy(ifr->ifr_name, if_name, IFNAMSIZ);
}

// Takes the descriptor over: it is closed once the one request is answered.
int drvinfo_ioctl(sys::unique_fd fd, ethtool_drvinfo *einfo, const char *if_name) {
  // Zeroing makes any field the driver leaves unset read as an empty string; cmd selects the
  // driver-information query.
  std::memset(einfo, 0, sizeof *einfo);
  einfo->cmd = ETHTOOL_GDRVINFO;
  struct ifreq ifr {};
  ifreq_set_name(&ifr, if_name);
  // The answer lands straight in the caller's record through ifr_data, and fd closes when the
  // parameter is destroyed at the end of the call, whether or not the ioctl succeeded.
  ifr.ifr_data = reinterpret_cast<char *>(einfo);
  return sys::host().ioctl(fd.get(), SIOCETHTOOL, &ifr);
}

}  // namespace

char *netif_mac_addr(const run_context *run, const char *if_name, char *buf) {
  sys::unique_fd fd(open_netdev_fd(run, if_name));
  if (!fd.valid()) return nullptr;
  struct ifreq ifr {};
  ifreq_set_name(&ifr, if_name);
  int rc = sys::host().ioctl(fd.get(), SIOCGIFHWADDR, &ifr);
  // The descriptor is closed before formatting, since the answer is already in ifr.
  fd.reset();
  if (rc < 0) return nullptr;
  // The first six bytes of sa_data are the hardware address, printed in the same upper-case dashed
  // form normalise_mac_addr produces, so the two can be compared as text.
  const auto *hw = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
  std::snprintf(buf, MAC_ADDR_TEXT_SIZE, "%02X-%02X-%02X-%02X-%02X-%02X", hw[0], hw[1], hw[2], hw[3], hw[4],
                hw[5]);
  return buf;
}

int netif_get_drvinfo(const run_context *run, ethtool_drvinfo *einfo, const char *if_name) {
  int fd = open_netdev_fd(run, if_name);
  if (fd < 0) return -1;
  return drvinfo_ioctl(sys::unique_fd(fd), einfo, if_name);
}

netif_ownership netif_is_ours(const run_context *run, const char *if_name) {
  ethtool_drvinfo info;
  if (netif_get_drvinfo(run, &info, if_name) < 0) {
    // No such interface, or one whose driver does not answer the query: not
    // ours. A failure without a reason tells nothing to report either.
    if (errno == 0 || errno == EOPNOTSUPP || errno == ENODEV) return {netif_owner::not_ours, 0};
    return {netif_owner::unknown, errno};
  }
  // Compared only within the field, whether or not the driver terminated it: "zqc" matches, "zqcx"
  // does not.
  bool ours = std::strncmp(info.driver, "zqc", sizeof info.driver) == 0;
  return {ours ? netif_owner::ours : netif_owner::not_ours, 0};
}

char *netif_driver_version(const char *if_name) {
  int fd = sys::host().socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  ethtool_drvinfo info;
  if (drvinfo_ioctl(sys::unique_fd(fd), &info, if_name) < 0) return nullptr;
  // strndup stops at the field's end and adds a terminator, so a version text filling the whole
  // field still comes back terminated; null if the copy cannot be allocated.
  return strndup(info.version, sizeof info.version);
}
