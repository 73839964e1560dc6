// The default action: installed and available versions of each firmware kind
// of one port, and a verdict per kind.
#pragma once

#include <cstdint>

#include "device/zqu_device.h"
#include "firmware/firmware_version.h"
#include "image/firmware_image.h"

struct image_status {
  bool matched;
  bool have_image;
  bool forced;
  firmware_version inst_version;
  firmware_version new_version;
  const char *human_readable_name;
};

struct port_result;

// 1 when a kind matched, 0 when none did (or the dynamic configuration does
// not exist or is refused), -1 with errno (EOPNOTSUPP: reach it elsewhere).
// With `results`, every firmware kind of the port is also noted there, those
// the image does not fit included.
int show_status(zqu_device *dev, zqupdate_image_t *user_image, uint32_t firmware_types,
                port_result *results = nullptr);

// Whether show_status would find the user image fitting the port (1) or not
// (0), printing nothing: the silent compare's answer.
int image_fits_port(zqu_device *dev, zqupdate_image_t *user_image, uint32_t firmware_types);

void check_image(const image_status &image, bool have_user_image);

// Every generation but the first keeps a dynamic configuration.
bool device_has_dynamic_cfg(const zqu_device *dev);
