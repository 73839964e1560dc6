// Placeholders until NV access is wired in: each operation fails with ENOSYS
// and claims nothing about the adapter, so no caller can mistake a missing
// partition check or write for a real one.
#include "nv_fwops.h"

#include <cerrno>

bool nv_fw_match_device(const firmware_ops *, zqu_device *) {
  errno = ENOSYS;
  return false;
}

nv_fw_context *nv_fw_open(const firmware_ops *, zqu_device *) {
  errno = ENOSYS;
  return nullptr;
}

void nv_fw_close(nv_fw_context *) { errno = ENOSYS; }

firmware_version nv_fw_get_version(nv_fw_context *, dynamic_cfg_context *) {
  errno = ENOSYS;
  return FIRMWARE_VERSION_NULL;
}

zqupdate_image_t *nv_fw_read_image(nv_fw_context *, progress_fn) {
  errno = ENOSYS;
  return nullptr;
}

int nv_fw_write_image(nv_fw_context *, const zqupdate_image_t *, bool, progress_fn) {
  errno = ENOSYS;
  return -1;
}
