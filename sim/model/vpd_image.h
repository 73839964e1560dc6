// PCI VPD images for templates and tests: an identifier string, a read-only
// resource of keyword items closed by a correct "RV" checksum, the end tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct vpd_field {
  std::string keyword;  // two characters
  std::string value;    // at most 255 bytes
};

std::vector<uint8_t> build_vpd(std::string_view id_string, const std::vector<vpd_field> &read_only);

// The value of the first "SN" item in the read-only resource, or "" (for
// describing a host; the tools run their own parser).
std::string vpd_serial(const std::vector<uint8_t> &vpd);

}  // namespace sim
