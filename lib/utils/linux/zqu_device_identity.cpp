// PCI ID words and the adapter serial number carried in VPD.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "sysfs_line.h"
#include "utils.h"
#include "zqu_device.h"
#include "zqu_device_shared.h"

namespace {

constexpr unsigned char VPD_TAG_END = 0x78;
constexpr unsigned char VPD_TAG_READ_ONLY = 0x90;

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

}  // namespace

uint32_t get_pci_id(const char *addr, const char *vendor_file, const char *device_file) {
  char path[SYSFS_PATH_SIZE];
  char line[100];
  if (read_first_line(pci_attr_path(path, addr, vendor_file), line, sizeof line) != 1) return 0;
  uint32_t id = static_cast<uint32_t>(std::strtoul(line, nullptr, 0)) << 16;
  if (id == 0) return 0;
  int rc = read_first_line(pci_attr_path(path, addr, device_file), line, sizeof line);
  if (rc < 0) return id;
  if (rc == 0) return 0;
  return id + static_cast<uint32_t>(std::strtoul(line, nullptr, 0));
}

void get_zq_serial_vpd(zqu_device *dev, const unsigned char *vpd, uint32_t vpd_len) {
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
    char *vpd = nullptr;
    ssize_t len = 0;
    if (zqu_device_get_vpd(dev, &vpd, &len) == 0) {
      get_zq_serial_vpd(dev, reinterpret_cast<unsigned char *>(vpd), static_cast<uint32_t>(len));
      std::free(vpd);
    }
  }
  return dev->serial_number[0] != '\0';
}

// On ESXi the VPD lives in the adapter's static configuration partition,
// which only the NV layer reaches; until that layer exists the supported
// generations simply have no serial here.
bool get_zq_serial_esxi(zqu_device *dev) {
  uint32_t type = zqu_device_type(dev);
  if (type != ZQU_DEVICE_TYPE_BRENA && type != ZQU_DEVICE_TYPE_CALDER) {
    std::fprintf(stderr, zq_text("%s(): unsupported device type.\n"), "get_zq_serial_esxi");
    return false;
  }
  return dev->serial_number[0] != '\0';
}
