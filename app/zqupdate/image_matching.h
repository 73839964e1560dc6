// Which image, if any, a catalogue entry is compared with and written from
// on a port: the user's file, the built-in image, or the boot ROM erase image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/zqu_device.h"
#include "firmware_catalogue.h"
#include "image/firmware_image.h"

// One per catalogue entry, prepared at start.
extern zqupdate_image_t default_images[NUM_FIRMWARE_OPS];

// True with *image_out the chosen image; false with *image_out null. A user
// image's header subtype may be rewritten to the entry's (iPXE on Dorran2).
// A boot ROM restore whose bundle metadata cannot be read through the port
// (for another reason than that another port reaches it) matches nothing:
// the erase image it would have chosen stays unknown. Then *read_error, when
// given, is set to that errno (else to 0).
bool match_firmware(zqu_device *dev, size_t ops_idx, zqupdate_image_t *image, uint32_t firmware_types,
                    zqupdate_image_t **image_out, int *read_error = nullptr);

bool match_ipxe_firmware(const firmware_ops *op, const zqupdate_image_t *image);

// The static erase image, filled for this subtype and version.
zqupdate_image_t *populate_erase_image(uint32_t subtype, firmware_version version);
