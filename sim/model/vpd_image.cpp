/*
 * Writes and reads PCI VPD images: build_vpd lays out an identifier resource, a read-only resource
 * and the end tag, and vpd_serial walks such an image resource by resource to find the serial.
 */
#include "model/vpd_image.h"

namespace sim {

namespace {

constexpr uint8_t tag_id_string = 0x82;
constexpr uint8_t tag_read_only = 0x90;
constexpr uint8_t tag_end = 0x78;

// Large-resource header: the tag, then the length in two bytes, low byte first.
void put_large(std::vector<uint8_t> *out, uint8_t tag, size_t len) {
  out->push_back(tag);
  out->push_back(static_cast<uint8_t>(len & 0xFF));
  out->push_back(static_cast<uint8_t>(len >> 8));
}

}  // namespace

std::vector<uint8_t> build_vpd(std::string_view id_string, const std::vector<vpd_field> &read_only) {
  std::vector<uint8_t> out;
  put_large(&out, tag_id_string, id_string.size());
  out.insert(out.end(), id_string.begin(), id_string.end());

  // Each field adds a two-byte keyword, a length byte and its value; Brena's 9-byte PN and 12-byte
  // SN give 4 + 12 + 15 = 31.
  size_t ro_len = 4;  // the RV item: keyword, length, checksum byte
  for (const auto &f : read_only) ro_len += 3 + f.value.size();
  put_large(&out, tag_read_only, ro_len);
  for (const auto &f : read_only) {
    // Only the keyword's first two characters are written, so every keyword must hold at least
    // two.
    out.insert(out.end(), f.keyword.begin(), f.keyword.begin() + 2);
    out.push_back(static_cast<uint8_t>(f.value.size()));
    out.insert(out.end(), f.value.begin(), f.value.end());
  }
  out.push_back('R');
  out.push_back('V');
  out.push_back(1);
  uint8_t sum = 0;
  // The sum covers every byte from the first tag through the RV length byte, so the appended byte
  // brings the total to zero mod 256.
  for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
  out.push_back(static_cast<uint8_t>(-sum));  // everything up to here sums to zero
  out.push_back(tag_end);
  return out;
}

std::string vpd_serial(const std::vector<uint8_t> &vpd) {
  size_t at = 0;
  while (at < vpd.size() && vpd[at] != tag_end) {
    uint8_t tag = vpd[at];
    size_t len, data;
    // Large resources set the top tag bit and carry a two-byte length; small ones keep the length
    // in the tag's low three bits.
    if (tag & 0x80) {
      if (at + 3 > vpd.size()) break;
      len = vpd[at + 1] | (vpd[at + 2] << 8);
      data = at + 3;
    } else {
      len = tag & 7;
      data = at + 1;
    }
    // A zero-length or truncated resource ends the walk, and "" is returned.
    if (len == 0 || data + len > vpd.size()) break;
    if (tag == tag_read_only) {
      for (size_t k = data; k + 3 <= data + len;) {
        size_t vlen = vpd[k + 2];
        if (k + 3 + vlen > data + len) break;
        if (vpd[k] == 'S' && vpd[k + 1] == 'N')
          return std::string(vpd.begin() + static_cast<long>(k + 3), vpd.begin() + static_cast<long>(k + 3 + vlen));
        k += 3 + vlen;
      }
    }
    at = data + len;
  }
  return "";
}

}  // namespace sim
