// Host utilities shared by the library and both tools: byte order of flash
// data, the image CRC, MAC address text, sysfs paths and the network
// interface queries.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/run_context.h"

struct ethtool_drvinfo;

// Flash data and MCDI payloads are little-endian; these are identities on a
// little-endian host and swap on a big-endian one.
void byteorder_native_to_le_16(std::span<uint16_t> words);
void byteorder_le_to_native_16(std::span<uint16_t> words);
void byteorder_native_to_le_32(std::span<uint32_t> words);
void byteorder_le_to_native_32(std::span<uint32_t> words);
uint32_t host_to_le32(uint32_t value);
uint32_t le32_to_host(uint32_t value);
uint16_t host_to_le16(uint16_t value);
uint16_t le16_to_host(uint16_t value);

// Explicit little-endian access to byte buffers; never cast a buffer to a record.
uint16_t get_le16(const void *at);
uint32_t get_le32(const void *at);
void put_le16(void *at, uint16_t value);
void put_le32(void *at, uint32_t value);

extern const std::array<uint32_t, 256> crc32_table;

// Reflected CRC-32 (polynomial 0xEDB88320) with no inversions: the caller's
// value is the starting register and the final register is returned, so
// calls chain over consecutive pieces.
uint32_t crc32_partial(std::span<const uint8_t> bytes, uint32_t crc);

// Canonical "XX-XX-XX-XX-XX-XX" form of a MAC address text; null with errno
// EINVAL when the text is not six one- or two-digit hexadecimal groups.
constexpr size_t MAC_ADDR_TEXT_SIZE = 18;
char *normalise_mac_addr(const char *text, char *buf);

constexpr size_t SYSFS_PATH_SIZE = 100;
char *pci_attr_path(char *buf, const char *pci_addr, const char *attr);
char *netif_attr_path(char *buf, const char *if_name, const char *attr);

// A descriptor that accepts network ioctls for the interface: a socket on
// Linux, the interface's device file on ESXi (as the run found its host).
// Negative on failure.
int open_netdev_fd(const run_context *run, const char *if_name);
char *netif_mac_addr(const run_context *run, const char *if_name, char *buf);
int netif_get_drvinfo(const run_context *run, ethtool_drvinfo *einfo, const char *if_name);

// Whether the interface is a zqc port. A query that failed answers neither
// yes nor no: it says so and keeps the reason.
enum class netif_owner { ours, not_ours, unknown };
struct netif_ownership {
  netif_owner owner;
  int error;  // unknown: the failed query's errno; else 0
};
netif_ownership netif_is_ours(const run_context *run, const char *if_name);

// Heap copy of the version text of the interface's driver (the caller frees
// it), or null. Asked through a socket on every host kind.
char *netif_driver_version(const char *if_name);
