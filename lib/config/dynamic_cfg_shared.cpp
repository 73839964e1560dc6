#include "config/dynamic_cfg_shared.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "base/scoped_errno.h"
#include "nv/nv_shared.h"
#include "nv/partition_cache.h"

namespace {

// Subsystem vendors that keep version strings in the dynamic VPD: one keeps
// the boot ROM, UEFI and management-controller versions, in short texts;
// the other keeps the management-controller version only.
constexpr uint32_t SUBSYS_VENDOR_103C = 0x103C;
constexpr uint32_t SUBSYS_VENDOR_1014 = 0x1014;
// The one subsystem whose family text lives under "VD" alone.
constexpr uint32_t SUBSYS_FAMILY_VD_ONLY = 0x103C80ABu;
// The longest text the 0x103C vendor takes; a longer one is refused whole
// rather than stored cut.
constexpr size_t SHORT_STRING_MAX = 16;

uint32_t subsys_vendor(const zqu_device *dev) { return dev->pci_subsystem_id >> 16; }

// What the probe reads is kept for the configuration's open that follows.
// Whether the partition gives its first word; errno says why not.
bool reads_4_bytes(nv_context *nv, const zqu_device *port) {
  bool ok = partition_cache_probe(nv, port, NV_PART_DYNAMIC_CFG, 0, dynamic_cfg_owner(port), 4);
  keep_errno keep;
  nv_close(nv);
  return ok;
}

int set_short_string(dynamic_cfg_context *ctx, char key1, char key2, const char *text) {
  if (text && std::strlen(text) > SHORT_STRING_MAX) {
    errno = EINVAL;
    return -1;
  }
  return dynamic_cfg_set_string(ctx, key1, key2, text);
}

}  // namespace

int dynamic_cfg_accessible(const zqu_device *dev, const zqu_device **nv_dev) {
  assert(dev && nv_dev);
  if (nv_context *nv = nv_open(dev, NV_PART_DYNAMIC_CFG, 0)) {
    if (reads_4_bytes(nv, dev)) {
      *nv_dev = dev;
      return 0;
    }
  }
  // When no other port opens it either, the port's own reason is the one.
  int own_reason = errno;
  nv_context *nv = nv_open_ports(dev, NV_PART_DYNAMIC_CFG, 0, nv_dev, true);
  if (!nv) {
    errno = own_reason;
    return ENODEV;
  }
  return reads_4_bytes(nv, *nv_dev) ? EOPNOTSUPP : ENODEV;
}

int dynamic_cfg_set_uefi_version(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text) {
  if (subsys_vendor(dev) != SUBSYS_VENDOR_103C) return 0;
  return set_short_string(ctx, 'V', '1', text);
}

int dynamic_cfg_set_bootrom_version(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text) {
  if (subsys_vendor(dev) != SUBSYS_VENDOR_103C) return 0;
  return set_short_string(ctx, 'V', '6', text);
}

int dynamic_cfg_set_oem_mcfw_version(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text) {
  if (subsys_vendor(dev) == SUBSYS_VENDOR_1014) return dynamic_cfg_set_string(ctx, 'V', '1', text);
  if (subsys_vendor(dev) == SUBSYS_VENDOR_103C) return set_short_string(ctx, 'V', '3', text);
  return 0;
}

int dynamic_cfg_set_family(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text) {
  if (dev->pci_subsystem_id == SUBSYS_FAMILY_VD_ONLY) return dynamic_cfg_set_string(ctx, 'V', 'D', text);
  if (dynamic_cfg_set_string(ctx, 'V', '0', text) != 0) return 1;
  return dynamic_cfg_set_string(ctx, 'V', 'D', text) != 0 ? 1 : 0;
}

int dynamic_cfg_get_family(dynamic_cfg_context *ctx, std::span<char> buf) {
  return dynamic_cfg_get_string(ctx, 'V', 'D', buf);
}
