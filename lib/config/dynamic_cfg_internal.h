// What the dynamic configuration's format files share with each other, and
// with the fuzz target that drives the Brena decode without any flash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/dynamic_cfg.h"

// Open's decode: accepts the buffer or rebuilds it in memory. -1 with EINVAL
// only for a partition too small to hold even an empty configuration.
int dynamic_cfg_decode(dynamic_cfg_part *part);
int c7a2_dynamic_cfg_decode(dynamic_cfg_part *part);
int brena_dynamic_cfg_decode(dynamic_cfg_part *part);

// Open's last step: a missing or malformed dynamic VPD is replaced.
void dynamic_cfg_check_dyn_vpd(dynamic_cfg_context *ctx);

size_t dyn_vpd_available_len(dynamic_cfg_context *ctx);
size_t c7a2_dyn_vpd_available_len(dynamic_cfg_context *ctx);
// 0, or -1 with errno.
int c7a2_reset_dyn_vpd(dynamic_cfg_context *ctx);
int brena_reset_dyn_vpd(dynamic_cfg_context *ctx);
// The C7A2 item that holds this port's dynamic VPD.
uint32_t c7a2_dyn_vpd_tag(const zqu_device *dev);

// Writes the whole buffer to the partition; only the sectors whose bytes
// differ from what the partition holds are erased and written.
int dynamic_cfg_write_part(dynamic_cfg_part *part, progress_fn progress);

// Sets the Brena header checksum over the header and version table, as a
// sync stores them.
void brena_dynamic_cfg_seal(dynamic_cfg_part *part);
// A C7A2 sync's first step: the first segment's generation raised. 0, or -1
// with ENOENT when the first segment is not valid.
int c7a2_dynamic_cfg_prepare_sync(dynamic_cfg_part *part);

firmware_version c7a2_dynamic_cfg_get_version(dynamic_cfg_context *ctx, image_type_e type);
firmware_version brena_dynamic_cfg_get_version(dynamic_cfg_context *ctx, image_type_e type);

// The Brena version table slot of an image type for this port, or -1.
int make_nvram_type(const zqu_device *dev, image_type_e type);

// The smallest partitions each format can hold an empty configuration in:
// Brena's header plus the initial VPD record, C7A2's header, trailer and END.
constexpr size_t BRENA_DYNAMIC_CFG_MIN_SIZE = sizeof(brena_mc_dynamic_config_hdr_t) + 12;
constexpr size_t C7A2_DYNAMIC_CFG_MIN_SIZE = sizeof(tlv_partition_header) + sizeof(tlv_partition_trailer) + 4;
