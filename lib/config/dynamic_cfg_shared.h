// The platform-neutral side of the dynamic configuration: whether a port can
// reach its partition, and the vendor-specific version strings and family
// string kept as keywords of the port's dynamic VPD.
#pragma once

#include "config/dynamic_cfg.h"
#include "device/zqu_device.h"

// 0 when the partition reads through dev (*nv_dev = dev); EOPNOTSUPP when it
// reads only through another port of the adapter (*nv_dev names it); ENODEV
// when no port reads it; errno then says why: EBADMSG when the partition was
// read and holds no configuration, the failing call's errno when it could
// not be read at all (a permission problem is no corrupt configuration).
// Both pointers must be given.
int dynamic_cfg_accessible(const zqu_device *dev, const zqu_device **nv_dev);

// Each stores its text under the keyword the adapter's subsystem vendor uses
// for it, or does nothing (0) for a vendor that keeps no such string. Null
// text deletes the keyword. 0, or non-zero with errno.
int dynamic_cfg_set_uefi_version(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text);
int dynamic_cfg_set_bootrom_version(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text);
int dynamic_cfg_set_oem_mcfw_version(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text);

// The firmware family text, under "VD" and (except on one subsystem) "V0".
// 0, or non-zero with errno.
int dynamic_cfg_set_family(const zqu_device *dev, dynamic_cfg_context *ctx, const char *text);
int dynamic_cfg_get_family(dynamic_cfg_context *ctx, std::span<char> buf);
