// Records the tools exchange with the zqc driver through its private ioctl.
// Layouts are fixed by the driver; every offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned long SIOCZQX = 0x89F3;  // SIOCDEVPRIVATE + 3

constexpr const char *ZQX_CONTROL_DEVICE = "/dev/zqc_control";

// Command words of the private ioctl.
enum zqx_cmd : uint16_t {
  ZQX_MCDI_REQUEST = 0xC70C,
  ZQX_RESET_FLAGS = 0xC70D,
  ZQX_UPDATE_CPLD = 0xC71E,
  ZQX_HXE_RESET = 0xC720,
  ZQX_MCDI_REQUEST2 = 0xC721,
  ZQX_DEVICE_IDS = 0xC722,
};

#pragma pack(push, 1)

struct zqx_mcdi_request {
  uint32_t payload[63];
  uint8_t cmd;
  uint8_t len;
  uint8_t rc;
  uint8_t pad;
};

struct zqx_mcdi_request2 {
  uint16_t cmd;
  uint16_t inlen;
  uint16_t outlen;
  uint16_t flags;
  uint32_t host_errno;
  uint32_t payload[255];
};

struct zqx_reset_flags {
  uint32_t flags;
};

struct zqx_update_cpld {
  uint32_t update;
};

struct zqx_hxe_reset {
  uint32_t flags;
};

struct zqx_device_ids {
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subsys_vendor_id;
  uint16_t subsys_device_id;
  uint32_t phy_type;
  uint8_t port_num;
  uint8_t perm_addr[6];
  uint8_t pad;
};

union zqx_ioctl_data {
  zqx_mcdi_request mcdi_request;
  zqx_mcdi_request2 mcdi_request2;
  zqx_reset_flags reset_flags;
  zqx_update_cpld cpld;
  zqx_hxe_reset hxe_reset;
  zqx_device_ids device_ids;
};

// Envelope on the control device: names its target interface itself.
struct zqx_ioctl {
  char if_name[16];
  uint16_t cmd;
  zqx_ioctl_data u;
};

// Envelope on a socket: the ifreq names the interface and points here.
struct zqx_sock_ioctl {
  uint16_t cmd;
  uint16_t reserved;
  zqx_ioctl_data u;
};

// The Linux ethtool driver-information record (ETHTOOL_GDRVINFO), spelled
// out here so that its layout is ours to pin rather than a kernel header's.
struct ethtool_drvinfo {
  uint32_t cmd;
  char driver[32];
  char version[32];
  char fw_version[32];
  char bus_info[32];
  char reserved1[32];
  char reserved2[12];
  uint32_t n_priv_flags;
  uint32_t n_stats;
  uint32_t testinfo_len;
  uint32_t eedump_len;
  uint32_t regdump_len;
};

// The Linux ethtool record of commands that carry one 32-bit value, such as
// ETHTOOL_RESET with the components to reset.
struct ethtool_value {
  uint32_t cmd;
  uint32_t data;
};

#ifndef SIOCETHTOOL
#define SIOCETHTOOL 0x8946
#endif
#ifndef ETHTOOL_GDRVINFO
#define ETHTOOL_GDRVINFO 0x00000003
#endif
#ifndef ETHTOOL_RESET
#define ETHTOOL_RESET 0x00000034
#endif
#ifndef ETH_RESET_ALL
#define ETH_RESET_ALL 0xFFFFFFFFu
#endif

#pragma pack(pop)

static_assert(sizeof(zqx_mcdi_request) == 256);
static_assert(offsetof(zqx_mcdi_request, cmd) == 252);
static_assert(offsetof(zqx_mcdi_request, len) == 253);
static_assert(offsetof(zqx_mcdi_request, rc) == 254);

static_assert(sizeof(zqx_mcdi_request2) == 1032);
static_assert(offsetof(zqx_mcdi_request2, inlen) == 2);
static_assert(offsetof(zqx_mcdi_request2, outlen) == 4);
static_assert(offsetof(zqx_mcdi_request2, flags) == 6);
static_assert(offsetof(zqx_mcdi_request2, host_errno) == 8);
static_assert(offsetof(zqx_mcdi_request2, payload) == 12);

static_assert(sizeof(zqx_device_ids) == 20);
static_assert(offsetof(zqx_device_ids, device_id) == 2);
static_assert(offsetof(zqx_device_ids, subsys_vendor_id) == 4);
static_assert(offsetof(zqx_device_ids, subsys_device_id) == 6);
static_assert(offsetof(zqx_device_ids, phy_type) == 8);
static_assert(offsetof(zqx_device_ids, port_num) == 12);
static_assert(offsetof(zqx_device_ids, perm_addr) == 13);

static_assert(sizeof(zqx_ioctl_data) == 1032);
static_assert(sizeof(zqx_ioctl) == 1050);
static_assert(offsetof(zqx_ioctl, cmd) == 16);
static_assert(offsetof(zqx_ioctl, u) == 18);
static_assert(sizeof(zqx_sock_ioctl) == 1036);
static_assert(offsetof(zqx_sock_ioctl, reserved) == 2);
static_assert(offsetof(zqx_sock_ioctl, u) == 4);

static_assert(sizeof(ethtool_drvinfo) == 196);
static_assert(offsetof(ethtool_drvinfo, driver) == 4);
static_assert(offsetof(ethtool_drvinfo, version) == 36);
static_assert(offsetof(ethtool_drvinfo, fw_version) == 68);
static_assert(offsetof(ethtool_drvinfo, bus_info) == 100);
static_assert(offsetof(ethtool_drvinfo, reserved1) == 132);
static_assert(offsetof(ethtool_drvinfo, reserved2) == 164);
static_assert(offsetof(ethtool_drvinfo, n_priv_flags) == 176);
static_assert(offsetof(ethtool_drvinfo, regdump_len) == 192);

static_assert(sizeof(ethtool_value) == 8);
static_assert(offsetof(ethtool_value, data) == 4);
