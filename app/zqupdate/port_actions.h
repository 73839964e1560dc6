// The update procedure for one port. Returns a negative value with errno on
// failure (EOPNOTSUPP: the port's firmware is reached through another port,
// or not at all), 0 when nothing matched, and a positive value when at least
// one firmware kind of the port matched.
#pragma once

#include <cstdint>

#include "device/zqu_device.h"
#include "image/firmware_image.h"

struct port_result;

// With `results`, each firmware kind's versions and outcome are noted there.
// image_path names the user image's file, for the update journal's
// finishing command (none for built-in images and restores).
int update_firmware(zqu_device *dev, zqupdate_image_t *user_image, uint32_t options,
                    port_result *results = nullptr, const char *image_path = nullptr);
