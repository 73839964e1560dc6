// The simulator's names for partition kinds, numbered as the library
// numbers them, shared by the files that lay out and fill partitions.
#pragma once

namespace sim::part_kind {

enum : unsigned {
  MCFW = 0, DYNAMIC_CFG = 1, STATIC_CFG = 2, BOOTROM = 3, BOOTROM_CFG = 4, PHY = 5,
  MUMFW = 11, UEFI = 12, STATUS = 13, DYNAMIC_CFG_DFLT = 15, BOOTROM_CFG_DFLT = 16,
  BUNDLE = 17, BUNDLE_METADATA = 18,
};

}  // namespace sim::part_kind
