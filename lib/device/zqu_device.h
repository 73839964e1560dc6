// One adapter port, the host-kind check at start-up and the enumeration that
// builds the port array both tools work on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/owned.h"
#include "base/run_context.h"
#include "device/pci_address.h"

struct dynamic_cfg_context;

// Intrusive list node chaining the ports of one adapter.
struct zqu_sll {
  zqu_sll *head;  // on the master: its own node; null elsewhere
  zqu_sll *next;
};

struct zqu_device {
  char netif_name[16];
  char mac_addr[18];
  char serial_number[25];
  uint32_t pci_device_id;     // vendor << 16 | device
  uint32_t pci_subsystem_id;  // subsystem vendor << 16 | subsystem device
  char pci_addr[32];
  unsigned int port_index;  // (device << 3) | function
  int phy_type;
  zqu_device *master_port;
  zqu_sll ports;
  int ports_count;
  dynamic_cfg_context *dyn_context;
  void *priv;
  run_context *run;  // the run that enumerated the port
};

// Controller generation: bits 8 to 11 of the PCI device ID.
enum zqu_device_types : uint32_t {
  ZQU_DEVICE_TYPE_ARLO = 0x700,
  ZQU_DEVICE_TYPE_BRENA = 0x800,
  ZQU_DEVICE_TYPE_CALDER = 0x900,
  ZQU_DEVICE_TYPE_DORRAN = 0xA00,
  ZQU_DEVICE_TYPE_DORRAN2 = 0xB00,
};

constexpr uint32_t ZQU_DEVICE_TYPE_MASK = 0xF00;

inline uint32_t zqu_device_type(const zqu_device *dev) { return dev->pci_device_id & ZQU_DEVICE_TYPE_MASK; }

// Whether the port's PCI vendor and device IDs were read: an ID file that
// could not be read leaves 0 in its half, which no adapter has.
inline bool zqu_device_id_known(const zqu_device *dev) {
  return (dev->pci_device_id >> 16) != 0 && (dev->pci_device_id & 0xFFFF) != 0;
}

// Checks that the driver is loaded and sets the run's host kind
// (run_on_esxi); 0, or -1 after saying why.
int zqu_device_init(run_context *run);
// The number of ports with *pdevs a heap array the caller frees with free(),
// or negative with errno (the array already released). Each port points at
// the run.
int zqu_device_enum(run_context *run, zqu_device **pdevs);
uint32_t zqu_parse_pci_addr(const zqu_device *dev);

// All four hexadecimal numbers (trailing text ignored), or none when the
// text does not give them. A port's address was checked whole when the
// port was enumerated (pci_addr_from_driver).
std::optional<pci_addr_nums> get_pci_addr_nums(const char *addr);

// Adapter identity.
// A port's VPD image as read: a heap buffer the record owns.
struct zqu_vpd {
  int err = 0;  // 0, or a positive errno value and no bytes
  heap_ptr<uint8_t> data;
  size_t len = 0;
  std::span<const uint8_t> bytes() const { return {data.get(), len}; }
};
zqu_vpd zqu_device_get_vpd(zqu_device *dev);
uint32_t get_pci_id(const char *addr, const char *vendor_file, const char *device_file);
bool get_zq_serial(zqu_device *dev);
bool get_zq_serial_esxi(zqu_device *dev);
void get_zq_serial_vpd(zqu_device *dev, std::span<const uint8_t> vpd);
// Heap copy of the port's driver version text (the caller frees it), or null.
char *zqu_get_driver_version(const zqu_device *dev);
