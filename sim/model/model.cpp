/*
 * Converts the model's host and partition kinds between their numbers and the names used in text,
 * and formats and parses MAC and PCI addresses. Name lookups scan small constant tables. An
 * unknown number prints "?", and an unknown name returns false with *out untouched.
 */
#include "model/model.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

struct kind_name {
  host_kind kind;
  const char *name;
};
constexpr kind_name host_kinds[] = {
    {host_kind::linux_host, "linux"}, {host_kind::esxi, "esxi"}, {host_kind::esx, "esx"}};

// Indexed by the library's partition-kind number; kind 14 is a count marker.
constexpr const char *partition_kinds[] = {
    "mcfw",     "dynamic_cfg", "static_cfg",       "exp_rom",          "exp_rom_cfg",
    "phy_fw",   "fpga",        "fcfw",             "cpld",             "fpgadiag",
    nullptr,    "mumfw",       "uefi",             "status",           nullptr,
    "dynamic_cfg_dflt", "exp_rom_cfg_dflt", "bundle", "bundle_metadata",
};
constexpr unsigned partition_kind_count = sizeof partition_kinds / sizeof partition_kinds[0];

}  // namespace

const char *host_kind_name(host_kind kind) {
  for (const auto &k : host_kinds)
    if (k.kind == kind) return k.name;
  return "?";
}

bool host_kind_from_name(const std::string &name, host_kind *out) {
  for (const auto &k : host_kinds)
    if (name == k.name) {
      *out = k.kind;
      return true;
    }
  return false;
}

const char *partition_kind_name(unsigned kind) {
  // The two null slots and any number past the table's 19 entries print as "?".
  if (kind < partition_kind_count && partition_kinds[kind]) return partition_kinds[kind];
  return "?";
}

bool partition_kind_from_name(const std::string &name, unsigned *out) {
  // Null slots are skipped, so no name maps to kind 10 or 14.
  for (unsigned i = 0; i < partition_kind_count; i++)
    if (partition_kinds[i] && name == partition_kinds[i]) {
      *out = i;
      return true;
    }
  return false;
}

std::string mac_text(const std::array<uint8_t, 6> &mac) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return buf;
}

bool mac_from_text(const std::string &text, std::array<uint8_t, 6> *out) {
  unsigned v[6];
  char sep[5];
  char tail;
  // Eleven conversions must match: six bytes of one or two hex digits each and five separators. If
  // a trailing character fills tail, the count is 12 and the text is rejected.
  if (std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &v[0], &sep[0], &v[1], &sep[1],
                  &v[2], &sep[2], &v[3], &sep[3], &v[4], &sep[4], &v[5], &tail) != 11)
    return false;
  // Each separator may be ':' or '-' independently, so mixed forms such as 02:5A-51:00-00:01 are
  // accepted.
  for (char c : sep)
    if (c != ':' && c != '-') return false;
  for (int i = 0; i < 6; i++) (*out)[i] = static_cast<uint8_t>(v[i]);
  return true;
}

std::string pci_address(const adapter &a, const port &p) {
  char buf[32];
  // Fields are zero-padded to 4, 2, 2 and 1 hex digits; larger values print wider.
  std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", a.domain, a.bus, p.device, p.function);
  return buf;
}

}  // namespace sim
