// The firmware operations every catalogue entry carries: they map a firmware
// kind to its NV partition, tell whether a port has it, read its installed
// version, read it back as an image and write a new image into it.
#pragma once

#include "firmware/firmware_ops.h"

struct dynamic_cfg_context;
struct nv_fw_context;  // an open partition, the port and the entry; owned until nv_fw_close
struct zqu_device;

// Whether this port (and not another of its adapter) reaches the entry's
// partition.
bool nv_fw_match_device(const firmware_ops *ops, zqu_device *dev);
// Null with errno on failure.
nv_fw_context *nv_fw_open(const firmware_ops *ops, zqu_device *dev);
void nv_fw_close(nv_fw_context *handle);
// The version recorded in the dynamic configuration; the partition is not read.
firmware_version nv_fw_get_version(nv_fw_context *handle, dynamic_cfg_context *dynamic_cfg);
// A heap image record whose raw_image is a heap buffer, both the caller's to
// free; null with errno on failure.
zqupdate_image_t *nv_fw_read_image(nv_fw_context *handle, progress_fn progress);
// 0, or -1 with errno.
int nv_fw_write_image(nv_fw_context *handle, const zqupdate_image_t *image, bool full_erase,
                      progress_fn progress);
// After nv_fw_write_image succeeded: whether its follow-ups activated the new
// image, or what is left to do.
fw_activation nv_fw_activation(const nv_fw_context *handle);
// After nv_fw_write_image failed: null when the image is not on flash (or
// the adapter refused it); otherwise the step that failed once it was, as
// an untranslated phrase ("resetting the adapter").
const char *nv_fw_failed_after_write(const nv_fw_context *handle);
