// Reading the operator's image file into a parsed image record.
#pragma once

#include "image/firmware_image.h"

// The parsed image, owning its file buffer, or null after the failure was
// reported on standard error.
zqupdate_image_t *load_firmware(const char *path, bool ipxe_image);

// Releases the record and the file buffer it owns.
void free_firmware(zqupdate_image_t *image);
