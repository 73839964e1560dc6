// The adapters Ulvo sells under its own name, and the version text its XML
// documents use.
#pragma once

#include <cstdint>

#include "device/zqu_device.h"
#include "firmware/firmware_version.h"

struct ulvo_device {
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t sub_vendor_id;
  uint16_t sub_device_id;
  const char *display_name;
};

constexpr int ULVO_DEVICES_COUNT = 3;
extern const ulvo_device ulvo_devices[ULVO_DEVICES_COUNT];

// "a.b.c" (with a leading "v" when with_v is set) of a version, without its
// fourth component. The text lives in one static buffer that the next call
// overwrites: print it before calling again.
const char *get_version_for_ulvo(firmware_version ver, bool with_v);

// The table row of a grouped port, answered only through the adapter's
// master port so that each adapter appears once; null otherwise.
const ulvo_device *get_ulvo_device(const zqu_device *dev);
