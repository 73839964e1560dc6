// One catalogue entry: a firmware kind on a board, with the operations that
// match it to a port, open it, version it, read it back and write it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware_image.h"
#include "firmware_progress.h"
#include "firmware_types.h"
#include "firmware_version.h"

struct dynamic_cfg_context;
struct nv_fw_context;
struct zqu_device;

// A built-in image: null data and size 0 for an empty slot. The data is
// mutable because a parsed record points into it.
struct firmware_default_image {
  uint8_t *image_data;
  size_t image_size;
};

struct firmware_ops {
  uint32_t type;     // image_type_e
  uint32_t subtype;  // board or variant; image_subtype_bootrom_e for boot ROMs
  const char *subtype_name_user;
  firmware_default_image default_image;
  bool (*match_device)(const firmware_ops *ops, zqu_device *dev);
  nv_fw_context *(*open)(const firmware_ops *ops, zqu_device *dev);
  void (*close)(nv_fw_context *handle);
  firmware_version (*get_version)(nv_fw_context *handle, dynamic_cfg_context *dynamic_cfg);
  zqupdate_image_t *(*read_image)(nv_fw_context *handle, progress_fn progress);
  int (*write_image)(nv_fw_context *handle, const zqupdate_image_t *image, bool full_erase,
                     progress_fn progress);
  uint32_t flags;  // firmware_op_flags
};
