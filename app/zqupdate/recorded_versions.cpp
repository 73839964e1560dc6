/*
 * Records the version of a firmware kind that was just written into one port's dynamic
 * configuration: the generic version record first, then whichever vendor strings the image type
 * calls for. Every record is attempted even after one fails, and only the first failure's errno is
 * kept and returned.
 */
#include "recorded_versions.h"

#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "config/dynamic_cfg.h"
#include "config/dynamic_cfg_shared.h"
#include "firmware/firmware_types.h"

namespace {

// A failed call that left errno at 0 still counts, as EIO, so the result is nonzero whenever any
// record failed.
void note(int rc, int *first_error) {
  if (rc != 0 && *first_error == 0) *first_error = errno ? errno : EIO;
}

}  // namespace

int record_written_kind(const written_kind &k, zqu_device *dev, dynamic_cfg_context *cfg) {
  char version[VERSION_STRING_SIZE], extra[VERSION_STRING_SIZE];
  version_string(version, k.version, false);
  version_string(extra, k.extra, false);
  int first_error = 0;
  note(dynamic_cfg_set_version(cfg, static_cast<image_type_e>(k.type), k.subtype, k.version, true), &first_error);
  if (k.type == IMAGE_TYPE_MCFW) note(dynamic_cfg_set_oem_mcfw_version(dev, cfg, version), &first_error);
  if (k.type == IMAGE_TYPE_BOOTROM) {
    note(dynamic_cfg_set_bootrom_version(dev, cfg, version), &first_error);
    // For boot ROM subtypes up to 5, the UEFI string comes from the image's extra version rather
    // than its main one.
    if (k.subtype <= 5) note(dynamic_cfg_set_uefi_version(dev, cfg, extra), &first_error);
  }
  if (k.type == IMAGE_TYPE_UEFIROM) note(dynamic_cfg_set_uefi_version(dev, cfg, version), &first_error);
  // errno is set here again because the calls that ran after the first failure could have changed
  // it.
  if (first_error) errno = first_error;
  return first_error;
}

void report_version_not_recorded(const zqu_device *dev, const char *kind_name, int err) {
  print_error(zq_text("%1$s: The new %2$s image is written, but its version could not be recorded: %3$s\n"),
              dev->netif_name, kind_name, std::strerror(err));
}
