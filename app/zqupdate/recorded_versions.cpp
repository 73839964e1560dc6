#include "recorded_versions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dynamic_cfg.h"
#include "dynamic_cfg_shared.h"
#include "firmware_types.h"

namespace {

void report_system_error(const char *name) { std::fprintf(stderr, "%s: %s\n", name, std::strerror(errno)); }

}  // namespace

void record_written_kind(const written_kind &k, zqu_device *dev, dynamic_cfg_context *cfg) {
  char version[VERSION_STRING_SIZE], extra[VERSION_STRING_SIZE];
  version_string(version, k.version, false);
  version_string(extra, k.extra, false);
  if (dynamic_cfg_set_version(cfg, static_cast<image_type_e>(k.type), k.subtype, k.version, true) != 0)
    report_system_error(dev->netif_name);
  if (k.type == IMAGE_TYPE_MCFW && dynamic_cfg_set_oem_mcfw_version(dev, cfg, version) != 0)
    report_system_error(dev->netif_name);
  if (k.type == IMAGE_TYPE_BOOTROM) {
    if (dynamic_cfg_set_bootrom_version(dev, cfg, version) != 0) report_system_error(dev->netif_name);
    if (k.subtype <= 5 && dynamic_cfg_set_uefi_version(dev, cfg, extra) != 0) report_system_error(dev->netif_name);
  }
  if (k.type == IMAGE_TYPE_UEFIROM && dynamic_cfg_set_uefi_version(dev, cfg, version) != 0)
    report_system_error(dev->netif_name);
}
