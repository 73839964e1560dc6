// The name automation knows a firmware kind by: the name of the update
// tool's command-line option that selects it ("mc" for controller firmware,
// as --mc). Both tools' JSON documents and the system log use it.
#pragma once

#include <cstdint>

#include "firmware/firmware_types.h"

// Null for image types no option selects.
constexpr const char *firmware_kind_name(uint32_t type) {
  switch (type) {
    case IMAGE_TYPE_PHY: return "phy";
    case IMAGE_TYPE_BOOTROM: return "bootrom";
    case IMAGE_TYPE_MCFW: return "mc";
    case IMAGE_TYPE_FPGA: return "fpga";
    case IMAGE_TYPE_FPGA_BACKUP: return "fpgadiag";
    case IMAGE_TYPE_FCFW: return "fc";
    case IMAGE_TYPE_CPLD: return "cpld";
    case IMAGE_TYPE_MUMFW: return "mum";
    case IMAGE_TYPE_UEFIROM: return "uefirom";
    case IMAGE_TYPE_BUNDLE: return "bundle";
    default: return nullptr;
  }
}
