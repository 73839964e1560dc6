#include "firmware_catalogue.h"

#include <utility>

#include "nv_fwops.h"
#include "zqu_device.h"

namespace {

using match_fn = bool (*)(const firmware_ops *, zqu_device *);

// Consecutive entries that differ only in subtype.
struct entry_group {
  uint32_t type;
  std::array<uint32_t, 14> subtypes;
  size_t count;
  const char *subtype_name_user;
  uint32_t flags;
  match_fn match;
};

constexpr uint32_t IF_DOWN = firmware_rw_req_if_down;
constexpr uint32_t SHARED = firmware_shared;
constexpr uint32_t MC_RESET = firmware_w_req_mc_reset;
constexpr uint32_t CPLD_PROGRAM = firmware_w_req_cpld_program;
constexpr uint32_t WAIT_PLATFORM = firmware_w_req_wait_platform;
constexpr uint32_t HXE_RESET = firmware_w_req_hxe_reset;
constexpr uint32_t MUM_RESET = firmware_w_req_mum_reset;
constexpr uint32_t ERASE_ON_DEMAND = firmware_erase_on_demand;

constexpr uint32_t MCFW_FLAGS = IF_DOWN | SHARED | MC_RESET;
constexpr uint32_t FCFW_FLAGS = IF_DOWN | SHARED | WAIT_PLATFORM | HXE_RESET;

constexpr match_fn NV = nv_fw_match_device;

// In catalogue order; output follows it.
constexpr entry_group groups[] = {
    {IMAGE_TYPE_PHY, {9}, 1, "QT2025C", IF_DOWN, NV},
    {IMAGE_TYPE_PHY, {17}, 1, "QT2025_KR", IF_DOWN, NV},
    {IMAGE_TYPE_PHY, {10}, 1, "Korvane KL221", IF_DOWN, orvik_match_device},
    {IMAGE_TYPE_PHY, {10}, 1, "Korvane KT300B", IF_DOWN, kt300b_match_device},
    {IMAGE_TYPE_MCFW, {7, 8, 13, 9, 14, 11, 16, 17, 10}, 9, "Korvane KM200 family", MCFW_FLAGS, NV},
    {IMAGE_TYPE_MCFW, {0, 18, 20, 23, 24, 25, 26, 27, 28, 22, 29}, 11, "Korvane KM300 family", MCFW_FLAGS, NV},
    {IMAGE_TYPE_MCFW, {31, 32, 33, 34, 35, 40}, 6, "Korvane KM400 family", MCFW_FLAGS, NV},
    {IMAGE_TYPE_MCFW, {37, 38, 42, 43, 44, 45, 47, 46, 48, 39}, 10, "Korvane KM450 family", MCFW_FLAGS, NV},
    {IMAGE_TYPE_BOOTROM, {IMAGE_SUBTYPE_BOOTROM_BOSK}, 1, "Korvane KM220", SHARED, NV},
    {IMAGE_TYPE_BOOTROM, {IMAGE_SUBTYPE_BOOTROM_BRENA}, 1, "Korvane KL221", SHARED, NV},
    {IMAGE_TYPE_BOOTROM, {IMAGE_SUBTYPE_BOOTROM_FENN}, 1, "Korvane KM320", SHARED, NV},
    {IMAGE_TYPE_BOOTROM, {IMAGE_SUBTYPE_BOOTROM_GWYL}, 1, "Korvane KM340", SHARED, NV},
    {IMAGE_TYPE_BOOTROM, {IMAGE_SUBTYPE_BOOTROM_DORRAN}, 1, "Korvane KM420", SHARED, NV},
    {IMAGE_TYPE_BOOTROM, {IMAGE_SUBTYPE_BOOTROM_DORRAN2}, 1, "Korvane KM450", SHARED, NV},
    {IMAGE_TYPE_FPGA, {1}, 1, "timestamp peripheral", IF_DOWN | MC_RESET, NV},
    {IMAGE_TYPE_FPGA, {2}, 1, "timestamp peripheral", IF_DOWN | MC_RESET, NV},
    {IMAGE_TYPE_FPGA, {4}, 1, "HXE peripheral", MCFW_FLAGS, NV},
    {IMAGE_TYPE_FPGA, {5}, 1, "HXE peripheral A7", MCFW_FLAGS, NV},
    {IMAGE_TYPE_FPGA, {6}, 1, "HXE peripheral A5", MCFW_FLAGS, NV},
    {IMAGE_TYPE_FPGA_BACKUP, {4}, 1, "HXE peripheral", MCFW_FLAGS, NV},
    {IMAGE_TYPE_FPGA_BACKUP, {5}, 1, "HXE peripheral A7", MCFW_FLAGS, NV},
    {IMAGE_TYPE_FPGA_BACKUP, {6}, 1, "HXE peripheral A5", MCFW_FLAGS, NV},
    {IMAGE_TYPE_FPGA, {7}, 1, "HXE peripheral", MCFW_FLAGS | ERASE_ON_DEMAND, NV},
    {IMAGE_TYPE_FPGA, {9}, 1, "HXE peripheral A7", MCFW_FLAGS | ERASE_ON_DEMAND, NV},
    {IMAGE_TYPE_FPGA, {8}, 1, "HXE peripheral A5", MCFW_FLAGS | ERASE_ON_DEMAND, NV},
    {IMAGE_TYPE_FPGA_BACKUP, {7}, 1, "HXE peripheral", MCFW_FLAGS | ERASE_ON_DEMAND, NV},
    {IMAGE_TYPE_FPGA_BACKUP, {9}, 1, "HXE peripheral A7", MCFW_FLAGS | ERASE_ON_DEMAND, NV},
    {IMAGE_TYPE_FPGA_BACKUP, {8}, 1, "HXE peripheral A5", MCFW_FLAGS | ERASE_ON_DEMAND, NV},
    {IMAGE_TYPE_FCFW, {1}, 1, "HXE controller", FCFW_FLAGS, NV},
    {IMAGE_TYPE_FCFW, {2}, 1, "HXE controller", FCFW_FLAGS | ERASE_ON_DEMAND, NV},
    {IMAGE_TYPE_CPLD, {1}, 1, "A60 CPLD", MCFW_FLAGS | CPLD_PROGRAM, NV},
    {IMAGE_TYPE_MUMFW, {1}, 1, "Micro-controller", IF_DOWN | SHARED | WAIT_PLATFORM | MUM_RESET, NV},
    {IMAGE_TYPE_MUMFW, {2, 3, 4, 8, 5, 6, 10, 11, 12, 13, 15, 14, 16, 7}, 14, "Micro-controller", MCFW_FLAGS, NV},
    {IMAGE_TYPE_UEFIROM, {0}, 1, "UEFI ROM", SHARED, NV},
    {IMAGE_TYPE_BUNDLE, {1}, 1, "Q520 Ulvo", MCFW_FLAGS, NV},
    {IMAGE_TYPE_BUNDLE, {2}, 1, "Q550", MCFW_FLAGS, NV},
};

constexpr size_t count_entries() {
  size_t n = 0;
  for (const entry_group &g : groups) n += g.count;
  return n;
}
static_assert(count_entries() == NUM_FIRMWARE_OPS);

constexpr std::array<firmware_ops, NUM_FIRMWARE_OPS> make_entries() {
  std::array<firmware_ops, NUM_FIRMWARE_OPS> out{};
  size_t i = 0;
  for (const entry_group &g : groups)
    for (size_t s = 0; s < g.count; ++s)
      out[i++] = firmware_ops{g.type,
                              g.subtypes[s],
                              g.subtype_name_user,
                              {nullptr, 0},  // this edition carries no built-in images
                              g.match,
                              nv_fw_open,
                              nv_fw_close,
                              nv_fw_get_version,
                              nv_fw_read_image,
                              nv_fw_write_image,
                              g.flags};
  return out;
}

constexpr std::array<firmware_ops, NUM_FIRMWARE_OPS> entries = make_entries();

template <size_t... I>
constexpr std::array<const firmware_ops *, NUM_FIRMWARE_OPS> entry_pointers(std::index_sequence<I...>) {
  return {&entries[I]...};
}

}  // namespace

constinit const std::array<const firmware_ops *, NUM_FIRMWARE_OPS> all_firmware_ops =
    entry_pointers(std::make_index_sequence<NUM_FIRMWARE_OPS>{});

const char *const firmware_type_name_user[NUM_FIRMWARE_TYPE_NAMES_USER] = {
    "PHY firmware",            // PHY
    nullptr,                   // PHY loader
    "Boot ROM",                // BOOTROM
    "controller firmware",     // MCFW
    nullptr,                   // MCFW backup
    nullptr,                   // disabled
    "FPGA bitfile",            // FPGA
    "Diagnostic FPGA bitfile", // FPGA backup
    "HXE firmware",            // FCFW
    nullptr,                   // FCFW backup
    "CPLD bitfile",            // CPLD
    "MUM firmware",            // MUMFW
    "UEFI ROM",                // UEFIROM
    "Bundle firmware",         // BUNDLE
};

const char *const firmware_type_names[NUM_FIRMWARE_TYPE_NAMES] = {
    "PHY", nullptr, "BOOTROM", "MCPU", nullptr, nullptr, "FPGA", "FPGADIAG", "FCPU", nullptr, "CPLD", "MUM", "UEFI",
};

bool orvik_match_device(const firmware_ops *, zqu_device *dev) {
  return dev->pci_device_id == ORVIK_PCI_DEVICE_ID && dev->port_index == 0;
}

bool kt300b_match_device(const firmware_ops *ops, zqu_device *dev) {
  if (dev->pci_device_id == ORVIK_PCI_DEVICE_ID && dev->port_index == 0) return false;
  return nv_fw_match_device(ops, dev);
}
