// The update procedure for one port. Returns a negative value with errno on
// failure (EOPNOTSUPP: the port's firmware is reached through another port,
// or not at all), 0 when nothing matched, and a positive value when at least
// one firmware kind of the port matched.
#pragma once

#include <cstdint>

#include "firmware_image.h"
#include "zqu_device.h"

// image_path names the user image's file, for the update journal's
// finishing command (none for built-in images and restores).
int update_firmware(zqu_device *dev, zqupdate_image_t *user_image, uint32_t options,
                    const char *image_path = nullptr);
