// Reading the operator's image file into a parsed image record.
#pragma once

#include <string>

#include "image/firmware_image.h"

// The parsed image, owning its file buffer, or null after the failure was
// reported on standard error, with errno (0 when the file was refused for
// what it is rather than for a failed call) and, when `failure` is given,
// the report in fixed English without its line end. Only a regular file of
// at most IMAGE_FILE_MAX_SIZE bytes is read.
zqupdate_image_t *load_firmware(const char *path, bool ipxe_image, std::string *failure = nullptr);

// Releases the record and the file buffer it owns.
void free_firmware(zqupdate_image_t *image);
