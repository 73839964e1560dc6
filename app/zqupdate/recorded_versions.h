// What the update procedure records in a port's dynamic configuration once
// a firmware kind's image is on flash; also what finishing an interrupted
// update records for a kind the journal says was written.
#pragma once

#include <cstdint>

#include "device/zqu_device.h"
#include "firmware/firmware_version.h"

struct dynamic_cfg_context;

struct written_kind {
  uint32_t type;  // image_type_e
  uint32_t subtype;
  firmware_version version;  // written
  firmware_version extra;    // the image's extra version
};

// The version record and the version strings the adapter's vendor keeps,
// in memory (a sync writes them); a record that cannot be written leaves
// the others still written. 0, or the errno of the first that failed (also
// left in errno). Saying so is the caller's, with the words below.
int record_written_kind(const written_kind &kind, zqu_device *dev, dynamic_cfg_context *cfg);

// What the operator hears when record_written_kind failed with err: the
// image is on flash, only the port does not say so. kind_name: the kind as
// the operator knows it, translated.
void report_version_not_recorded(const zqu_device *dev, const char *kind_name, int err);
