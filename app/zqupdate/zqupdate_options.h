// The command line's option values, which are also the bits handed to the
// per-port routines. Every bit is set by its name, so that a search for one
// finds where the command line sets it as well as where it is read.
#pragma once

#include <cstdint>

enum zqupdate_option : uint32_t {
  OPTION_HELP = 0,
  OPTION_VERSION = 1,
  OPTION_MANIFEST = 2,
  OPTION_LIST = 3,
  OPTION_STATUS = 4,
  OPTION_UPDATE = 5,
  OPTION_ADAPTER = 6,
  // These two are bits as well: --image leaves its value (the bits 0x7) in
  // update_options, --restore-bootrom its value (the bit 0x8).
  OPTION_IMAGE = 7,
  OPTION_RESTORE_BOOTROM = 8,
  OPTION_OUTPUT_FILE = 9,
  // An option value only, never a bit: the per-port routines are told
  // through the results they fill.
  OPTION_JSON = 10,
  OPTION_SILENT = 0x100,
  OPTION_FORCE = 0x200,
  OPTION_VERBOSE = 0x1000,
  OPTION_PHY = 0x2000,
  OPTION_BOOTROM = 0x4000,
  OPTION_MC = 0x8000,
  OPTION_FPGA = 0x10000,
  OPTION_FC = 0x20000,
  OPTION_CPLD = 0x40000,
  OPTION_FPGADIAG = 0x80000,
  OPTION_YES = 0x100000,
  OPTION_ALL = 0x200000,
  OPTION_BACKUP = 0x400000,
  OPTION_MUM = 0x800000,
  OPTION_V1 = 0x1000000,
  OPTION_V9 = 0x2000000,
  OPTION_FULL_ERASE = 0x4000000,
  OPTION_UEFI = 0x8000000,
  OPTION_IPXE = 0x10000000,
  OPTION_BUNDLE = 0x20000000,
  OPTION_ULVO = 0x40000000,
};

// Every firmware-kind bit: what the built-in images may serve when the
// command line names no kind.
constexpr uint32_t OPTION_ALL_FIRMWARE_TYPES = OPTION_PHY | OPTION_BOOTROM | OPTION_MC | OPTION_FPGA | OPTION_FC |
                                               OPTION_CPLD | OPTION_FPGADIAG | OPTION_MUM | OPTION_UEFI |
                                               OPTION_BUNDLE;
static_assert(OPTION_ALL_FIRMWARE_TYPES == 0x288fe000);

// What restoring the boot ROM passes on, and nothing else.
constexpr uint32_t OPTION_RESTORE_BOOTROM_BITS = OPTION_BOOTROM | OPTION_FORCE | OPTION_RESTORE_BOOTROM;
static_assert(OPTION_RESTORE_BOOTROM_BITS == 0x4208);

// --image's bits must not read as --restore-bootrom's: a run with an image
// file is no restore.
static_assert((OPTION_IMAGE & OPTION_RESTORE_BOOTROM) == 0 && OPTION_IMAGE == 0x7 && OPTION_RESTORE_BOOTROM == 0x8);
