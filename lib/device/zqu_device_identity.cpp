// PCI ID words and the adapter serial number carried in VPD.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/utils.h"
#include "config/tlv_partition.h"
#include "device/sysfs_line.h"
#include "device/zqu_device.h"
#include "device/zqu_device_shared.h"
#include "nv/nv.h"

namespace {

constexpr unsigned char VPD_TAG_END = 0x78;
constexpr unsigned char VPD_TAG_READ_ONLY = 0x90;

// The start of a Brena static configuration partition, little-endian on
// flash; further fields follow that the serial lookup does not need.
struct brena_mc_static_config_hdr_t {
  uint32_t magic;
  uint16_t length;
  uint8_t version;
  uint8_t csum;
  uint32_t static_vpd_offset;
  uint32_t static_vpd_length;
};
static_assert(sizeof(brena_mc_static_config_hdr_t) == 16);
static_assert(offsetof(brena_mc_static_config_hdr_t, length) == 4);
static_assert(offsetof(brena_mc_static_config_hdr_t, static_vpd_offset) == 8);
static_assert(offsetof(brena_mc_static_config_hdr_t, static_vpd_length) == 12);

// Calder's per-port static VPD item: tag + port index.
constexpr uint32_t TLV_TAG_PF_STATIC_VPD = 0x00030000u;

// Looks for an accepted "SN" or "VE" value among the keyword items of one
// read-only resource; true once the serial is set.
bool scan_read_only_items(zqu_device *dev, const unsigned char *items, uint32_t len) {
  uint32_t pos = 0;
  while (pos + 3 <= len) {
    uint32_t value_len = items[pos + 2];
    if (pos + 3 + value_len > len) return false;
    if ((items[pos] == 'S' && items[pos + 1] == 'N') || (items[pos] == 'V' && items[pos + 1] == 'E')) {
      char value[256];
      std::memcpy(value, items + pos + 3, value_len);
      value[value_len] = '\0';
      if (zqu_is_korvane_serial(value)) {
        // An accepted serial has at most 24 characters, so it fits with its NUL.
        std::memcpy(dev->serial_number, value, std::strlen(value) + 1);
        return true;
      }
    }
    pos += 3 + value_len;
  }
  return false;
}

// Brena: the header says where in the partition the VPD image lies.
void scan_brena_static_vpd(zqu_device *dev, const unsigned char *buffer, size_t size) {
  if (size < sizeof(brena_mc_static_config_hdr_t)) return;
  uint32_t offset = get_le32(buffer + offsetof(brena_mc_static_config_hdr_t, static_vpd_offset));
  uint32_t length = get_le32(buffer + offsetof(brena_mc_static_config_hdr_t, static_vpd_length));
  if (offset > size || length > size - offset) return;
  get_zq_serial_vpd(dev, {buffer + offset, length});
}

// Calder: a TLV partition with one VPD item per port.
void scan_c7a2_static_vpd(zqu_device *dev, unsigned char *buffer, size_t size) {
  nvram_partition_t partition;
  if (tlv_init_partition_from_buffer(&partition, {buffer, size}) != 0) return;
  tlv_cursor_t *cursor = &partition.tlv_cursor;
  if (tlv_find(cursor, TLV_TAG_PF_STATIC_VPD + dev->port_index) != TLV_OK) return;
  const unsigned char *item = static_cast<const unsigned char *>(tlv_item(cursor));
  uint32_t length = get_le32(item + offsetof(tlv_item_hdr, length));
  size_t value_at = static_cast<size_t>(item - buffer) + sizeof(tlv_item_hdr);
  if (length > size - value_at) return;
  get_zq_serial_vpd(dev, {item + sizeof(tlv_item_hdr), length});
}

}  // namespace

uint32_t get_pci_id(const char *addr, const char *vendor_file, const char *device_file) {
  char path[SYSFS_PATH_SIZE];
  char line[100];
  if (read_first_line(pci_attr_path(path, addr, vendor_file), line) != 1) return 0;
  uint32_t id = static_cast<uint32_t>(std::strtoul(line, nullptr, 0)) << 16;
  if (id == 0) return 0;
  int rc = read_first_line(pci_attr_path(path, addr, device_file), line);
  if (rc < 0) return id;
  if (rc == 0) return 0;
  return id + static_cast<uint32_t>(std::strtoul(line, nullptr, 0));
}

void get_zq_serial_vpd(zqu_device *dev, std::span<const uint8_t> image) {
  const uint8_t *vpd = image.data();
  auto vpd_len = static_cast<uint32_t>(image.size());
  uint32_t pos = 0;
  while (pos < vpd_len) {
    unsigned char tag = vpd[pos];
    if (tag == VPD_TAG_END) return;
    uint32_t data, len;
    if (tag & 0x80) {
      if (vpd_len - pos < 3) return;
      len = get_le16(vpd + pos + 1);
      data = pos + 3;
    } else {
      len = tag & 7;
      data = pos + 1;
    }
    if (len == 0 || len > vpd_len - data) return;
    if (tag == VPD_TAG_READ_ONLY && scan_read_only_items(dev, vpd + data, len)) return;
    pos = data + len;
  }
}

bool get_zq_serial(zqu_device *dev) {
  if (dev->serial_number[0] == '\0') {
    zqu_vpd vpd = zqu_device_get_vpd(dev);
    if (vpd.err == 0) get_zq_serial_vpd(dev, vpd.bytes());
  }
  return dev->serial_number[0] != '\0';
}

// On ESXi the PCI VPD cannot be read from the host; the controller keeps a
// copy in the adapter's static configuration partition, which the NV layer
// reaches through the control device.
bool get_zq_serial_esxi(zqu_device *dev) {
  uint32_t type = zqu_device_type(dev);
  if (type != ZQU_DEVICE_TYPE_BRENA && type != ZQU_DEVICE_TYPE_CALDER) {
    std::fprintf(stderr, zq_text("%s(): unsupported device type.\n"), "get_zq_serial_esxi");
    return false;
  }
  nv_init(dev->run);
  nv_context *nv = nv_open(dev, NV_PART_STATIC_CFG, 0);
  if (!nv) return false;
  size_t size = nv_part_size(nv);
  auto *buffer = static_cast<unsigned char *>(std::calloc(size ? size : 1, 1));
  if (buffer && nv_read_all(nv, {buffer, size}) == 0) {
    if (type == ZQU_DEVICE_TYPE_BRENA)
      scan_brena_static_vpd(dev, buffer, size);
    else
      scan_c7a2_static_vpd(dev, buffer, size);
  }
  std::free(buffer);
  nv_close(nv);
  return dev->serial_number[0] != '\0';
}

char *zqu_get_driver_version(const zqu_device *dev) { return netif_driver_version(dev->netif_name); }
