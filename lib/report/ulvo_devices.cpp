/*
 * Matches ports against a small table of adapters sold under their own names, and formats versions
 * in the three-part form their XML documents use.
 */
#include "report/ulvo_devices.h"

#include <cstdio>

namespace {
char ulvo_version_buf[25];
}

const char *get_version_for_ulvo(firmware_version ver, bool with_v) {
  std::snprintf(ulvo_version_buf, sizeof ulvo_version_buf, "%s%u.%u.%u", with_v ? "v" : "", ver.a, ver.b, ver.c);
  return ulvo_version_buf;
}

const ulvo_device ulvo_devices[ULVO_DEVICES_COUNT] = {
    {.vendor_id = 0x1924,
     .device_id = 0x0B03,
     .sub_vendor_id = 0x1924,
     .sub_device_id = 0x802C,
     .display_name = "Zenthra Q520-25G Adapter"},
    {},  // empty slots
    {},
};

const ulvo_device *get_ulvo_device(const zqu_device *dev) {
  // The packed IDs hold the vendor in the upper 16 bits and the device in the lower. A row matches
  // only when all four IDs agree, and only the master port receives it, so other ports of a
  // matching adapter get null.
  for (const ulvo_device &row : ulvo_devices) {
    // Empty slots have no name and stand for no adapter.
    if (!row.display_name) continue;
    if (row.vendor_id != (dev->pci_device_id >> 16) || row.device_id != (dev->pci_device_id & 0xFFFF)) continue;
    if (row.sub_vendor_id != (dev->pci_subsystem_id >> 16) ||
        row.sub_device_id != (dev->pci_subsystem_id & 0xFFFF))
      continue;
    if (dev->master_port != dev) continue;
    return &row;
  }
  return nullptr;
}
