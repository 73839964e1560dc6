// Where an adapter serial or a MAC address is written in a host's bytes,
// in any of the forms a person or a firmware writes them: a serial in any
// case, with or without a separator between its characters ("SKA21R000731",
// "ska21r-000731"); a MAC address as its six bytes, or as twelve hexadecimal
// digits in any case, with or without separators ("02-5A-51-00-00-40",
// "025a51000040", "025a.5100.0040"). The anonymiser rewrites every form it
// finds, and then looks again for any it left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

using mac_address = std::array<uint8_t, 6>;

class value_forms {
 public:
  value_forms(const std::vector<std::string> &serials, const std::vector<mac_address> &macs);

  enum class kind { serial, mac_text, mac_bytes };
  struct match {
    kind what;
    size_t value;                   // index into the serials or the MACs
    std::vector<size_t> positions;  // of the value's characters, digits or bytes, in order
  };

  // Every occurrence, left to right, without overlaps.
  void scan(std::span<const uint8_t> bytes, const std::function<void(const match &)> &found) const;
  bool any(std::span<const uint8_t> bytes) const;

  // Rewrites each occurrence in place with its value's replacement (the
  // same index in `new_serials`, `new_macs`), keeping the form: the case of
  // each character and the separators.
  void rewrite(std::span<uint8_t> bytes, const std::vector<std::string> &new_serials,
               const std::vector<mac_address> &new_macs) const;

 private:
  bool serial_at(std::span<const uint8_t> b, size_t at, match *m) const;
  bool mac_text_at(std::span<const uint8_t> b, size_t at, match *m) const;
  bool mac_bytes_at(std::span<const uint8_t> b, size_t at, match *m) const;

  std::vector<std::string> serials_;                         // upper case
  std::array<std::vector<size_t>, 256> serials_by_first_{};  // by their first character
  std::unordered_map<uint64_t, size_t> macs_;                // by their 48-bit value
};

}  // namespace sim
