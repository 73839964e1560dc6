/*
 * Builds at compile time the table of firmware operation entries, one per image type and subtype,
 * from groups whose subtypes share a user name, flags and match function. make_entries expands the
 * groups in order, and each group's subtypes in listed order, into firmware_ops that all use the
 * nv_fw_* handlers and carry no built-in image. all_firmware_ops then points at those entries in
 * the same order. Static assertions tie the subtype total to NUM_FIRMWARE_OPS and the two name
 * tables' sizes to the image types. Two match functions split the PHY subtype-10 entries between
 * devices.
 */
#include "firmware_catalogue.h"

#include <utility>

#include "device/zqu_device.h"
#include "nv_fwops.h"

namespace {

using match_fn = bool (*)(const firmware_ops *, zqu_device *);

// The subtypes of one group, in catalogue order; the count is the list's.
inline constexpr size_t MAX_GROUP_SUBTYPES = 14;
// Only the first count ids are meaningful; the remaining slots stay zero.
struct subtype_list {
  std::array<uint32_t, MAX_GROUP_SUBTYPES> ids;
  size_t count;
};
// subtypes(7, 8, 13) yields ids 7, 8, 13 followed by zeros, with count 3. An empty list or more
// than MAX_GROUP_SUBTYPES ids fails to compile, and the 14-id micro-controller group already sits
// at that limit.
template <class... Id>
constexpr subtype_list subtypes(Id... ids) {
  static_assert(sizeof...(ids) >= 1 && sizeof...(ids) <= MAX_GROUP_SUBTYPES);
  return {{static_cast<uint32_t>(ids)...}, sizeof...(ids)};
}

// Consecutive entries that differ only in subtype.
struct entry_group {
  image_type_e type;
  subtype_list subtypes;
  const char *subtype_name_user;
  uint32_t flags;
  match_fn match;
};

// Short aliases for the requirement flags, so each group's flags fit on its line; the combinations
// below are ORed from them.
constexpr uint32_t IF_DOWN = firmware_rw_req_if_down;
constexpr uint32_t SHARED = firmware_shared;
constexpr uint32_t MC_RESET = firmware_w_req_mc_reset;
constexpr uint32_t CPLD_PROGRAM = firmware_w_req_cpld_program;
constexpr uint32_t WAIT_PLATFORM = firmware_w_req_wait_platform;
constexpr uint32_t HXE_RESET = firmware_w_req_hxe_reset;
constexpr uint32_t MUM_RESET = firmware_w_req_mum_reset;
constexpr uint32_t ERASE_ON_DEMAND = firmware_erase_on_demand;

// MCFW_FLAGS is reused by groups of other types too (FPGA, CPLD, MUM and bundle), some of them
// with an extra bit ORed in.
constexpr uint32_t MCFW_FLAGS = IF_DOWN | SHARED | MC_RESET;
constexpr uint32_t FCFW_FLAGS = IF_DOWN | SHARED | WAIT_PLATFORM | HXE_RESET;

// The default match function; only the two PHY groups sharing subtype 10 use another.
constexpr match_fn NV = nv_fw_match_device;

// In catalogue order; output follows it.
constexpr entry_group groups[] = {
    {.type = IMAGE_TYPE_PHY, .subtypes = subtypes(9),
     .subtype_name_user = "QT2025C", .flags = IF_DOWN, .match = NV},
    {.type = IMAGE_TYPE_PHY, .subtypes = subtypes(17),
     .subtype_name_user = "QT2025_KR", .flags = IF_DOWN, .match = NV},
    {.type = IMAGE_TYPE_PHY, .subtypes = subtypes(10),
     .subtype_name_user = "Korvane KL221", .flags = IF_DOWN, .match = orvik_match_device},
    {.type = IMAGE_TYPE_PHY, .subtypes = subtypes(10),
     .subtype_name_user = "Korvane KT300B", .flags = IF_DOWN, .match = kt300b_match_device},
    {.type = IMAGE_TYPE_MCFW, .subtypes = subtypes(7, 8, 13, 9, 14, 11, 16, 17, 10),
     .subtype_name_user = "Korvane KM200 family", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_MCFW, .subtypes = subtypes(0, 18, 20, 23, 24, 25, 26, 27, 28, 22, 29),
     .subtype_name_user = "Korvane KM300 family", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_MCFW, .subtypes = subtypes(31, 32, 33, 34, 35, 40),
     .subtype_name_user = "Korvane KM400 family", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_MCFW, .subtypes = subtypes(37, 38, 42, 43, 44, 45, 47, 46, 48, 39),
     .subtype_name_user = "Korvane KM450 family", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_BOOTROM, .subtypes = subtypes(IMAGE_SUBTYPE_BOOTROM_BOSK),
     .subtype_name_user = "Korvane KM220", .flags = SHARED, .match = NV},
    {.type = IMAGE_TYPE_BOOTROM, .subtypes = subtypes(IMAGE_SUBTYPE_BOOTROM_BRENA),
     .subtype_name_user = "Korvane KL221", .flags = SHARED, .match = NV},
    {.type = IMAGE_TYPE_BOOTROM, .subtypes = subtypes(IMAGE_SUBTYPE_BOOTROM_FENN),
     .subtype_name_user = "Korvane KM320", .flags = SHARED, .match = NV},
    {.type = IMAGE_TYPE_BOOTROM, .subtypes = subtypes(IMAGE_SUBTYPE_BOOTROM_GWYL),
     .subtype_name_user = "Korvane KM340", .flags = SHARED, .match = NV},
    {.type = IMAGE_TYPE_BOOTROM, .subtypes = subtypes(IMAGE_SUBTYPE_BOOTROM_DORRAN),
     .subtype_name_user = "Korvane KM420", .flags = SHARED, .match = NV},
    {.type = IMAGE_TYPE_BOOTROM, .subtypes = subtypes(IMAGE_SUBTYPE_BOOTROM_DORRAN2),
     .subtype_name_user = "Korvane KM450", .flags = SHARED, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(1),
     .subtype_name_user = "timestamp peripheral", .flags = IF_DOWN | MC_RESET, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(2),
     .subtype_name_user = "timestamp peripheral", .flags = IF_DOWN | MC_RESET, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(4),
     .subtype_name_user = "HXE peripheral", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(5),
     .subtype_name_user = "HXE peripheral A7", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(6),
     .subtype_name_user = "HXE peripheral A5", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_FPGA_BACKUP, .subtypes = subtypes(4),
     .subtype_name_user = "HXE peripheral", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_FPGA_BACKUP, .subtypes = subtypes(5),
     .subtype_name_user = "HXE peripheral A7", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_FPGA_BACKUP, .subtypes = subtypes(6),
     .subtype_name_user = "HXE peripheral A5", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(7),
     .subtype_name_user = "HXE peripheral", .flags = MCFW_FLAGS | ERASE_ON_DEMAND, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(9),
     .subtype_name_user = "HXE peripheral A7", .flags = MCFW_FLAGS | ERASE_ON_DEMAND, .match = NV},
    {.type = IMAGE_TYPE_FPGA, .subtypes = subtypes(8),
     .subtype_name_user = "HXE peripheral A5", .flags = MCFW_FLAGS | ERASE_ON_DEMAND, .match = NV},
    {.type = IMAGE_TYPE_FPGA_BACKUP, .subtypes = subtypes(7),
     .subtype_name_user = "HXE peripheral", .flags = MCFW_FLAGS | ERASE_ON_DEMAND, .match = NV},
    {.type = IMAGE_TYPE_FPGA_BACKUP, .subtypes = subtypes(9),
     .subtype_name_user = "HXE peripheral A7", .flags = MCFW_FLAGS | ERASE_ON_DEMAND, .match = NV},
    {.type = IMAGE_TYPE_FPGA_BACKUP, .subtypes = subtypes(8),
     .subtype_name_user = "HXE peripheral A5", .flags = MCFW_FLAGS | ERASE_ON_DEMAND, .match = NV},
    {.type = IMAGE_TYPE_FCFW, .subtypes = subtypes(1),
     .subtype_name_user = "HXE controller", .flags = FCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_FCFW, .subtypes = subtypes(2),
     .subtype_name_user = "HXE controller", .flags = FCFW_FLAGS | ERASE_ON_DEMAND, .match = NV},
    {.type = IMAGE_TYPE_CPLD, .subtypes = subtypes(1),
     .subtype_name_user = "A60 CPLD", .flags = MCFW_FLAGS | CPLD_PROGRAM, .match = NV},
    {.type = IMAGE_TYPE_MUMFW, .subtypes = subtypes(1),
     .subtype_name_user = "Micro-controller", .flags = IF_DOWN | SHARED | WAIT_PLATFORM | MUM_RESET, .match = NV},
    {.type = IMAGE_TYPE_MUMFW, .subtypes = subtypes(2, 3, 4, 8, 5, 6, 10, 11, 12, 13, 15, 14, 16, 7),
     .subtype_name_user = "Micro-controller", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_UEFIROM, .subtypes = subtypes(0),
     .subtype_name_user = "UEFI ROM", .flags = SHARED, .match = NV},
    {.type = IMAGE_TYPE_BUNDLE, .subtypes = subtypes(1),
     .subtype_name_user = "Q520 Ulvo", .flags = MCFW_FLAGS, .match = NV},
    {.type = IMAGE_TYPE_BUNDLE, .subtypes = subtypes(2),
     .subtype_name_user = "Q550", .flags = MCFW_FLAGS, .match = NV},
};

// Sums the group sizes. With the groups above that is 4 PHY, 36 controller, 6 boot ROM, 14 FPGA
// and diagnostic FPGA, 2 HXE controller, 1 CPLD, 15 MUM, 1 UEFI and 2 bundle entries, 81 in all.
constexpr size_t count_entries() {
  size_t n = 0;
  for (const entry_group &g : groups) n += g.subtypes.count;
  return n;
}
// Adding or removing a subtype therefore needs NUM_FIRMWARE_OPS changed with it; a mismatch is
// caught at compile time rather than leaving make_entries short of the array's end or past it.
static_assert(count_entries() == NUM_FIRMWARE_OPS);

constexpr std::array<firmware_ops, NUM_FIRMWARE_OPS> make_entries() {
  std::array<firmware_ops, NUM_FIRMWARE_OPS> out{};
  // i runs across all groups, so the first entries are PHY subtypes 9, 17, 10 and 10, and the
  // fifth is controller subtype 7.
  size_t i = 0;
  for (const entry_group &g : groups)
    for (size_t s = 0; s < g.subtypes.count; ++s)
      out[i++] = firmware_ops{.type = g.type,
                              .subtype = g.subtypes.ids[s],
                              .subtype_name_user = g.subtype_name_user,
                              // this edition carries no built-in images
                              .default_image = {.image_data = nullptr, .image_size = 0},
                              .match_device = g.match,
                              .open = nv_fw_open,
                              .close = nv_fw_close,
                              .get_version = nv_fw_get_version,
                              .read_image = nv_fw_read_image,
                              .write_image = nv_fw_write_image,
                              .flags = g.flags,
                              .activation = nv_fw_activation};
  return out;
}

// Held in a namespace-scope constexpr array so that the addresses taken by entry_pointers are
// constant expressions.
constexpr std::array<firmware_ops, NUM_FIRMWARE_OPS> entries = make_entries();

template <size_t... I>
constexpr std::array<const firmware_ops *, NUM_FIRMWARE_OPS> entry_pointers(std::index_sequence<I...>) {
  // Expands to &entries[0] through &entries[NUM_FIRMWARE_OPS - 1], keeping catalogue order.
  return {&entries[I]...};
}

}  // namespace

// constinit requires constant initialization, so the pointer table is filled before any dynamic
// initializer runs and can be read from one.
constinit const std::array<const firmware_ops *, NUM_FIRMWARE_OPS> all_firmware_ops =
    entry_pointers(std::make_index_sequence<NUM_FIRMWARE_OPS>{});

// Both name tables are indexed by image type, from IMAGE_TYPE_PHY up.
static_assert(IMAGE_TYPE_PHY == 0 && NUM_FIRMWARE_TYPE_NAMES_USER == IMAGE_TYPE_BUNDLE + 1 &&
              NUM_FIRMWARE_TYPE_NAMES == IMAGE_TYPE_UEFIROM + 1);

// Indexed by image type: 14 slots from PHY to BUNDLE, null where a type has no user-facing name.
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

// Indexed the same way but ends at UEFIROM, 13 slots, so it holds no bundle name; its null slots
// are the same four as in the user table.
const char *const firmware_type_names[NUM_FIRMWARE_TYPE_NAMES] = {
    "PHY", nullptr, "BOOTROM", "MCPU", nullptr, nullptr, "FPGA", "FPGADIAG", "FCPU", nullptr, "CPLD", "MUM", "UEFI",
};

// Accepts only port 0 of a device with ORVIK_PCI_DEVICE_ID; the ops argument is unused.
bool orvik_match_device(const firmware_ops *, zqu_device *dev) {
  return dev->pci_device_id == ORVIK_PCI_DEVICE_ID && dev->port_index == 0;
}

// Rejects exactly the devices orvik_match_device accepts and leaves the rest to
// nv_fw_match_device, so no device matches both subtype-10 PHY entries.
bool kt300b_match_device(const firmware_ops *ops, zqu_device *dev) {
  if (dev->pci_device_id == ORVIK_PCI_DEVICE_ID && dev->port_index == 0) return false;
  return nv_fw_match_device(ops, dev);
}
