// What the configuration images' writers and readers share: the firmware
// kinds with their places in both formats, the model lookups and the VPD
// record helpers (dynamic_cfg_image.cpp), and the two formats' entry points
// (dynamic_cfg_image_c7a2.cpp, dynamic_cfg_image_brena.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/tlv_partition.h"
#include "model/adapter_kinds.h"
#include "model/dynamic_cfg_image.h"
#include "model/model.h"
#include "model/partition_kinds.h"

namespace sim::cfg_image {

using namespace part_kind;

struct kind_info {
  const char *name;
  int brena_slot;     // version table entry; -1: none (phy: 10 + port index)
  uint32_t c7a2_code;  // NVRAM type code in C7A2 tags; 0: none
  unsigned nv_kind;    // the partition whose subtype is recorded with the version
};

inline constexpr kind_info kinds[] = {
    {"mcfw", 1, 0x0100, 0},     {"bootrom", 7, 0x0300, 3},   {"uefi", -1, 0x0D00, 12}, {"mumfw", -1, 0x0C00, 11},
    {"bundle", -1, 0x1E00, 17}, {"phy", 10, 0, 5},           {"fpga", 13, 0x0B00, 6},  {"fpgadiag", 14, 0x0B01, 9},
    {"fcfw", 15, 0x0B02, 7},    {"cpld", 17, 0, 8},
};

inline constexpr uint32_t tag_pf_dynamic_vpd = 0x10030000u;
inline constexpr uint32_t tag_global_dynamic_vpd = 0x10200000u;
inline constexpr uint32_t tag_fw_version = 0x10060000u;
inline constexpr uint32_t tag_fw_subtype = 0x00050000u;
inline constexpr uint32_t tag_bundle_comp_ver = 0x50A20000u;
inline constexpr uint32_t tag_pf_static_vpd = 0x00030000u;
inline constexpr uint16_t static_cfg_type = 0x0400;

struct version4 {
  uint16_t w[4];
};

unsigned port_index(const port &p);
const kind_info *find_kind(const std::string &name);
bool parse_version(const std::string &text, version4 *out);
std::string version_text(const uint8_t *words);
// The partition of a kind that a port reaches, or null.
partition *find_partition(adapter *a, unsigned kind, size_t port);
const partition *find_partition(const adapter &a, unsigned kind, size_t port);
uint32_t subtype_of(adapter *a, unsigned nv_kind, size_t port);
uint8_t byte_sum(std::span<const uint8_t> bytes);
// A VPD record in a vector sized to its used length.
std::vector<uint8_t> initial_vpd();
bool set_vpd_string(std::vector<uint8_t> *record, const std::string &key, const std::optional<std::string> &text,
                    std::string *err);
// Appends the record's keywords (but RV) and their texts to a --show line.
void describe_vpd(std::span<const uint8_t> record, std::string *out);

// C7A2: a chain of TLV segments, walked without validation messages.
// Offsets of the framed segments of the chain.
std::vector<size_t> segments(const std::vector<uint8_t> &c);
nvram_partition_t segment_at(std::vector<uint8_t> *c, size_t off);
// Finds a tag in the segment at off; the value, or empty with *found false.
std::vector<uint8_t> find_item(const std::vector<uint8_t> &c, size_t off, uint32_t tag, bool *found);
// Adds an empty framed segment of the given type behind the existing chain.
bool add_segment(std::vector<uint8_t> *c, uint16_t type);
bool record_c7a2(adapter *a, partition *p, size_t port, const recorded_set &r, std::string *err);
// The --show text of the port's record: "unreadable", or "" for nothing.
std::string c7a2_recorded_text(const adapter &a, const partition &p, size_t port);

// Brena: header, version table, VPD area at the partition's end.
bool record_brena(adapter *a, partition *p, size_t port, const recorded_set &r, std::string *err);
std::string brena_recorded_text(const adapter &a, const partition &p, size_t port);

}  // namespace sim::cfg_image
