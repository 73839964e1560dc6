/*
 * Finds the given serials and MAC addresses in a byte buffer in several written forms, and
 * rewrites them in place. The constructor files the serials, in upper case, under their first
 * character, and the MACs by their 48-bit value. scan walks the buffer left to right and tries
 * three things at each offset in turn: a serial, then a MAC written as hex text, then a MAC as six
 * raw bytes. After a match it goes on past that match's last byte, so matches never overlap. any
 * and rewrite both work through scan.
 */
#include "capture/anonymise_forms.h"

#include <cctype>

namespace sim {

namespace {

bool is_serial_separator(uint8_t c) { return c == '-' || c == ':' || c == '.' || c == '_' || c == ' '; }
bool is_mac_separator(uint8_t c) { return c == '-' || c == ':' || c == '.' || c == ' '; }

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Packs the six bytes big-endian into the low 48 bits: 02 5A 51 00 00 40 gives 0x025A51000040, the
// same key that mac_text_at builds from the twelve digits.
uint64_t mac_key(const uint8_t *b) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = (v << 8) | b[i];
  return v;
}

// The character to write for `made` where the form had `was`: a letter
// keeps the case the form used there, or `lower` where the form had none.
char in_case_of(uint8_t was, char made, bool lower) {
  unsigned char m = static_cast<unsigned char>(made);
  if (std::islower(was) || (!std::isalpha(was) && lower)) return static_cast<char>(std::tolower(m));
  return static_cast<char>(std::toupper(m));
}

}  // namespace

value_forms::value_forms(const std::vector<std::string> &serials, const std::vector<mac_address> &macs) {
  for (const auto &s : serials) {
    std::string upper = s;
    for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serials_by_first_[static_cast<unsigned char>(upper.empty() ? 0 : upper[0])].push_back(serials_.size());
    serials_.push_back(upper);
  }
  for (size_t i = 0; i < macs.size(); i++) macs_.emplace(mac_key(macs[i].data()), i);
}

bool value_forms::serial_at(std::span<const uint8_t> b, size_t at, match *m) const {
  size_t len = b.size();
  // Only the serials whose first character equals the byte at `at`, in any case, are tried. The
  // first one that matches wholly wins, in the order the serials were given.
  for (size_t index : serials_by_first_[static_cast<unsigned char>(std::toupper(b[at]))]) {
    const std::string &s = serials_[index];
    std::vector<size_t> positions;
    size_t p = at;
    for (size_t k = 0; k < s.size(); k++) {
      // At most one separator in the buffer is skipped before each character after the first,
      // unless the serial has a separator of its own there: "ska21r-000731" matches SKA21R000731.
      if (k > 0 && p < len && is_serial_separator(b[p]) && !is_serial_separator(static_cast<uint8_t>(s[k]))) p++;
      if (p >= len || std::toupper(b[p]) != static_cast<unsigned char>(s[k])) break;
      positions.push_back(p++);
    }
    if (positions.size() == s.size()) {
      *m = {kind::serial, index, std::move(positions)};
      return true;
    }
  }
  return false;
}

bool value_forms::mac_text_at(std::span<const uint8_t> b, size_t at, match *m) const {
  size_t len = b.size();
  std::vector<size_t> positions;
  uint64_t v = 0;
  size_t p = at;
  // Takes exactly twelve hex digits, with at most one separator before each digit after the first:
  // "025a.5100.0040" gives 0x025A51000040.
  while (positions.size() < 12) {
    if (!positions.empty() && p < len && is_mac_separator(b[p])) p++;
    if (p >= len || hex_value(b[p]) < 0) return false;
    v = (v << 4) | static_cast<unsigned>(hex_value(b[p]));
    positions.push_back(p++);
  }
  auto it = macs_.find(v);
  if (it == macs_.end()) return false;
  *m = {kind::mac_text, it->second, std::move(positions)};
  return true;
}

bool value_forms::mac_bytes_at(std::span<const uint8_t> b, size_t at, match *m) const {
  // scan passes only an `at` below the buffer's size, so this subtraction does not wrap.
  if (b.size() - at < 6) return false;
  auto it = macs_.find(mac_key(b.data() + at));
  if (it == macs_.end()) return false;
  *m = {kind::mac_bytes, it->second, {at, at + 1, at + 2, at + 3, at + 4, at + 5}};
  return true;
}

void value_forms::scan(std::span<const uint8_t> b, const std::function<void(const match &)> &found) const {
  if (serials_.empty() && macs_.empty()) return;
  match m;
  for (size_t at = 0; at < b.size();) {
    // The order sets the priority: a serial made only of hex digits is taken as a serial before
    // being tried as MAC text.
    if (serial_at(b, at, &m) || mac_text_at(b, at, &m) || mac_bytes_at(b, at, &m)) {
      found(m);
      // The scan goes on after the last matched position, so separators inside a match are passed
      // over along with it.
      at = m.positions.back() + 1;
    } else {
      at++;
    }
  }
}

bool value_forms::any(std::span<const uint8_t> b) const {
  bool seen = false;
  // A scan to the end is no dearer than the common case, in which nothing is found.
  scan(b, [&](const match &) { seen = true; });
  return seen;
}

void value_forms::rewrite(std::span<uint8_t> b, const std::vector<std::string> &new_serials,
                          const std::vector<mac_address> &new_macs) const {
  scan(b, [&](const match &m) {
    std::string made;
    if (m.what == kind::serial) {
      made = new_serials[m.value];
    } else if (m.what == kind::mac_bytes) {
      // Raw bytes have no case, so they are copied as they are.
      for (size_t k = 0; k < 6; k++) b[m.positions[k]] = new_macs[m.value][k];
      return;
    } else {
      static const char digits[] = "0123456789ABCDEF";
      // Twelve upper-case digits, two per byte, one for each matched position; the case is
      // adjusted below.
      for (uint8_t byte : new_macs[m.value]) made += {digits[byte >> 4], digits[byte & 15]};
    }
    // Where the form had only digits, letters follow its other letters' case.
    bool lower = false;
    for (size_t p : m.positions) lower = lower || std::islower(b[p]);
    // Each matched position takes the character at the same index of `made`, so a replacement
    // serial must be as long as the serial found. Separators are never written.
    for (size_t k = 0; k < m.positions.size(); k++)
      b[m.positions[k]] = static_cast<uint8_t>(in_case_of(b[m.positions[k]], made[k], lower));
  });
}

}  // namespace sim
