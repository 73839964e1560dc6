// The vocabulary of firmware kinds: image type numbers (also stored in every
// image header), boot ROM subtypes and the flags that tell the update
// procedure what a kind needs around a write.
#pragma once

#include <cstdint>

enum image_type_e : uint32_t {
  IMAGE_TYPE_PHY = 0,
  IMAGE_TYPE_PHY_LOADER = 1,
  IMAGE_TYPE_BOOTROM = 2,
  IMAGE_TYPE_MCFW = 3,
  IMAGE_TYPE_MCFW_BACKUP = 4,
  IMAGE_TYPE_DISABLED_CIRRA = 5,
  IMAGE_TYPE_FPGA = 6,
  IMAGE_TYPE_FPGA_BACKUP = 7,
  IMAGE_TYPE_FCFW = 8,
  IMAGE_TYPE_FCFW_BACKUP = 9,
  IMAGE_TYPE_CPLD = 10,
  IMAGE_TYPE_MUMFW = 11,
  IMAGE_TYPE_UEFIROM = 12,
  IMAGE_TYPE_BUNDLE = 13,
  IMAGE_TYPE_CMCFW = 14,
};

enum image_subtype_bootrom_e : uint32_t {
  IMAGE_SUBTYPE_BOOTROM_ARLO = 0,
  IMAGE_SUBTYPE_BOOTROM_BOSK = 1,
  IMAGE_SUBTYPE_BOOTROM_BRENA = 2,
  IMAGE_SUBTYPE_BOOTROM_CALDER = 3,
  IMAGE_SUBTYPE_BOOTROM_FENN = 4,
  IMAGE_SUBTYPE_BOOTROM_GWYL = 5,
  IMAGE_SUBTYPE_BOOTROM_DORRAN = 6,
  IMAGE_SUBTYPE_BOOTROM_DORRAN2 = 7,
  IMAGE_SUBTYPE_BOOTROM_ESKEL = 8,
};

enum firmware_op_flags : uint32_t {
  firmware_rw_req_if_down = 0x001,
  firmware_rw_req_phy_flash_cfg = 0x002,
  firmware_shared = 0x004,
  firmware_w_req_mc_reset = 0x008,
  firmware_w_req_cpld_program = 0x010,
  firmware_w_req_wait_platform = 0x020,
  firmware_w_req_hxe_reset = 0x040,
  firmware_w_req_mum_reset = 0x080,
  firmware_erase_on_demand = 0x100,
};
