// One catalogue entry: a firmware kind on a board, with the operations that
// match it to a port, open it, version it, read it back and write it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/firmware_progress.h"
#include "firmware/firmware_types.h"
#include "firmware/firmware_version.h"
#include "image/firmware_image.h"

struct dynamic_cfg_context;
struct nv_fw_context;
struct zqu_device;

// A built-in image: null data and size 0 for an empty slot. The data is
// mutable because a parsed record points into it.
struct firmware_default_image {
  uint8_t *image_data;
  size_t image_size;
};

// What a written image needs before the adapter runs it, from least to most.
enum fw_activation : uint8_t {
  FW_ACTIVATION_NONE,                  // nothing: used as it stands (boot ROMs at the host's next boot)
  FW_ACTIVATION_DONE,                  // the write's own reset or programming took care of it
  FW_ACTIVATION_RESET_REQUIRED,        // a reset the tool could not make (reload of the HXE)
  FW_ACTIVATION_POWER_CYCLE_REQUIRED,  // power off and on, of the system or the adapter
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
  // After a successful write_image on the handle: what the new image needs
  // before it runs.
  fw_activation (*activation)(const nv_fw_context *handle);
};
