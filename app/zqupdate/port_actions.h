// The update procedure for one port. Returns a negative value with errno on
// failure (EOPNOTSUPP: the port's firmware is reached through another port,
// or not at all), 0 when nothing matched, and a positive value when at least
// one firmware kind of the port matched.
#pragma once

#include <cstdint>

#include "firmware_image.h"
#include "zqu_device.h"

struct port_result;

// With `results`, each firmware kind's versions and outcome are noted there.
int update_firmware(zqu_device *dev, zqupdate_image_t *user_image, uint32_t options,
                    port_result *results = nullptr);
