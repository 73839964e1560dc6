// The update tool's fixed knowledge of which firmware kinds exist on which
// boards. Every per-port activity walks all_firmware_ops in order, and output
// follows that order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "firmware/firmware_ops.h"
#include "firmware/firmware_types.h"

struct zqu_device;

inline constexpr size_t NUM_FIRMWARE_OPS = 81;
extern const std::array<const firmware_ops *, NUM_FIRMWARE_OPS> all_firmware_ops;

// By image type; null where a type has no name. The user names are message
// ids: translate them before printing. Bundles have no short name.
inline constexpr size_t NUM_FIRMWARE_TYPE_NAMES_USER = 14;
inline constexpr size_t NUM_FIRMWARE_TYPE_NAMES = 13;
extern const char *const firmware_type_name_user[NUM_FIRMWARE_TYPE_NAMES_USER];
extern const char *const firmware_type_names[NUM_FIRMWARE_TYPE_NAMES];

// The board whose PCI word is this carries two PHYs of subtype 10 that only
// the port tells apart.
inline constexpr uint32_t ORVIK_PCI_DEVICE_ID = 0x19240813;

// Port 0 of that board, whatever its partitions.
bool orvik_match_device(const firmware_ops *ops, zqu_device *dev);
// Any other port that has the entry's partition.
bool kt300b_match_device(const firmware_ops *ops, zqu_device *dev);
