// Anonymising a captured host for a bug report: MAC addresses and serial
// numbers replaced consistently, in the model and in the configuration
// partitions, with the checksums that covered them brought up to date.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture.h"
#include "capture_partitions.h"
#include "nv.h"
#include "tlv_partition.h"
#include "utils.h"
#include "zqu_device_shared.h"

namespace sim {

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint8_t vpd_id_string = 0x82;
constexpr uint8_t vpd_read_only = 0x90;
constexpr uint8_t vpd_end = 0x78;
// Serials shorter than this could match unrelated bytes in flash.
constexpr size_t shortest_serial = 6;

// A VPD image found in a buffer: where it starts and where its "RV"
// checksum byte is. The checksum makes the bytes from the start through it
// sum to zero.
struct vpd_image {
  size_t start;
  size_t checksum;
};

// Walks the resources of an image starting at `start`; true with the
// checksum byte's place when the image has a read-only resource with "RV".
// `on_keyword` sees every read-only keyword's value.
template <typename F>
bool walk_vpd(const bytes &b, size_t start, size_t *checksum, F on_keyword) {
  size_t at = start;
  for (int resources = 0; at < b.size() && resources < 8; resources++) {
    uint8_t tag = b[at];
    if (tag == vpd_end) return false;
    if (!(tag & 0x80) || at + 3 > b.size()) return false;
    size_t len = get_le16(&b[at + 1]), data = at + 3;
    if (len == 0 || len > b.size() - data) return false;
    if (tag == vpd_read_only) {
      for (size_t k = data; k + 3 <= data + len;) {
        size_t vlen = b[k + 2];
        if (k + 3 + vlen > data + len) return false;
        if (b[k] == 'R' && b[k + 1] == 'V') {
          if (vlen == 0) return false;
          *checksum = k + 3;
          return true;
        }
        on_keyword(std::string(reinterpret_cast<const char *>(&b[k]), 2), k + 3, vlen);
        k += 3 + vlen;
      }
      return false;
    }
    if (tag != vpd_id_string) return false;
    at = data + len;
  }
  return false;
}

uint8_t sum(const bytes &b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i <= to; i++) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

// Every VPD image in the buffer whose checksum holds: the PCI VPD image
// (identifier string first) and dynamic VPD records (read-only resource
// first), wherever a configuration keeps them.
std::vector<vpd_image> vpd_images(const bytes &b) {
  std::vector<vpd_image> out;
  std::set<size_t> checksums;
  for (size_t s = 0; s < b.size(); s++) {
    if (b[s] != vpd_id_string && b[s] != vpd_read_only) continue;
    size_t checksum;
    if (!walk_vpd(b, s, &checksum, [](const std::string &, size_t, size_t) {})) continue;
    if (sum(b, s, checksum) != 0 || !checksums.insert(checksum).second) continue;
    out.push_back({s, checksum});
  }
  return out;
}

// The serials an image carries: its "SN" value, and a "VE" value that the
// tools would take for one.
void collect_serials(const bytes &b, std::set<std::string> *serials) {
  for (const vpd_image &img : vpd_images(b)) {
    size_t checksum;
    walk_vpd(b, img.start, &checksum, [&](const std::string &key, size_t at, size_t len) {
      std::string value(reinterpret_cast<const char *>(&b[at]), len);
      if (key == "SN" || (key == "VE" && zqu_is_korvane_serial(value.c_str()))) serials->insert(value);
    });
  }
}

void fix_vpd(bytes *b, const std::vector<vpd_image> &images) {
  for (const vpd_image &img : images) {
    (*b)[img.checksum] = 0;
    (*b)[img.checksum] = static_cast<uint8_t>(0 - sum(*b, img.start, img.checksum));
  }
}

// The framed TLV segments from the start of the buffer whose words sum to zero.
std::vector<std::pair<size_t, size_t>> tlv_segments(const bytes &b) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t off = 0;
  while (b.size() - off >= 40) {
    const uint8_t *s = b.data() + off;
    uint32_t total = get_le32(s + offsetof(tlv_partition_header, total_length));
    if (get_le32(s) != TLV_TAG_PARTITION_HEADER || total < 40 || total > b.size() - off || total % 4) break;
    if (get_le32(s + total - 20) != TLV_TAG_PARTITION_TRAILER) break;
    uint32_t words = 0;
    for (size_t i = 0; i < total; i += 4) words += get_le32(s + i);
    if (words != 0) break;
    out.emplace_back(off, total);
    off += total;
  }
  return out;
}

void fix_tlv(bytes *b, const std::vector<std::pair<size_t, size_t>> &segments) {
  for (const auto &[off, total] : segments) {
    uint8_t *s = b->data() + off;
    uint8_t *checksum = s + total - 20 + offsetof(tlv_partition_trailer, checksum);
    put_le32(checksum, 0);
    uint32_t words = 0;
    for (size_t i = 0; i < total; i += 4) words += get_le32(s + i);
    put_le32(checksum, 0 - words);
  }
}

void replace_all(bytes *b, const bytes &from, const bytes &to) {
  if (from.empty() || from == to) return;
  for (auto it = b->begin(); (it = std::search(it, b->end(), from.begin(), from.end())) != b->end();)
    it = std::copy(to.begin(), to.end(), it);
}

class replacer {
 public:
  // `reals`: every value being replaced, which no replacement may become.
  replacer(uint64_t seed, std::set<std::string> reals, std::set<std::array<uint8_t, 6>> real_macs)
      : rng_(seed), used_(std::move(reals)), used_macs_(std::move(real_macs)) {}

  // Same length and character classes; the letters of the tools' twelve-
  // character format ('S' first, 'R' sixth) stay, so the result is accepted
  // exactly when the original is.
  std::string serial(const std::string &real) {
    auto it = serials_.find(real);
    if (it != serials_.end()) return it->second;
    bool fixed_letters = real.size() == 12 && zqu_is_korvane_serial(real.c_str());
    bool has_alnum = std::any_of(real.begin(), real.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    std::string made;
    do {
      made = real;
      for (size_t i = 0; i < made.size(); i++) {
        if (fixed_letters && (i == 0 || i == 5)) continue;
        unsigned char c = static_cast<unsigned char>(made[i]);
        if (std::isdigit(c)) made[i] = static_cast<char>('0' + pick(10));
        else if (std::isupper(c)) made[i] = static_cast<char>('A' + pick(26));
        else if (std::islower(c)) made[i] = static_cast<char>('a' + pick(26));
      }
    } while (has_alnum && used_.count(made));
    used_.insert(made);
    return serials_[real] = made;
  }

  // The maker's prefix stays; the rest is new. An all-zero address (a
  // loopback's) tells nothing and stays.
  std::array<uint8_t, 6> mac(const std::array<uint8_t, 6> &real) {
    if (real == std::array<uint8_t, 6>{}) return real;
    auto it = macs_.find(real);
    if (it != macs_.end()) return it->second;
    std::array<uint8_t, 6> made;
    do {
      made = real;
      for (size_t i = 3; i < 6; i++) made[i] = static_cast<uint8_t>(pick(256));
    } while (used_macs_.count(made));
    used_macs_.insert(made);
    return macs_[real] = made;
  }

  const std::map<std::string, std::string> &serials() const { return serials_; }
  const std::map<std::array<uint8_t, 6>, std::array<uint8_t, 6>> &macs() const { return macs_; }

 private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  std::mt19937_64 rng_;
  std::map<std::string, std::string> serials_;
  std::set<std::string> used_;
  std::map<std::array<uint8_t, 6>, std::array<uint8_t, 6>> macs_;
  std::set<std::array<uint8_t, 6>> used_macs_;
};

// Replaces every known value in one buffer and repairs what checked it.
void rewrite(bytes *b, const replacer &r) {
  std::vector<vpd_image> images = vpd_images(*b);
  auto segments = tlv_segments(*b);
  for (const auto &[real, made] : r.serials()) replace_all(b, bytes(real.begin(), real.end()), bytes(made.begin(), made.end()));
  for (const auto &[real, made] : r.macs()) replace_all(b, bytes(real.begin(), real.end()), bytes(made.begin(), made.end()));
  fix_vpd(b, images);
  fix_tlv(b, segments);
}

}  // namespace

void anonymise(host *h, uint64_t seed) {
  std::set<std::string> serials;
  for (const auto &a : h->adapters) {
    collect_serials(a.vpd, &serials);
    for (const auto &p : a.partitions)
      if (is_configuration(p.kind)) collect_serials(p.contents, &serials);
  }
  std::erase_if(serials, [](const std::string &s) { return s.size() < shortest_serial; });
  std::set<std::array<uint8_t, 6>> macs;
  for (const auto &a : h->adapters)
    for (const auto &p : a.ports) macs.insert(p.mac);
  for (const auto &i : h->interfaces) macs.insert(i.mac);

  replacer r(seed, serials, macs);
  for (const auto &s : serials) r.serial(s);
  for (auto &a : h->adapters)
    for (auto &p : a.ports) p.mac = r.mac(p.mac);
  for (auto &i : h->interfaces) i.mac = r.mac(i.mac);

  for (auto &a : h->adapters) {
    rewrite(&a.vpd, r);
    for (auto &p : a.partitions)
      if (is_configuration(p.kind)) rewrite(&p.contents.bytes(), r);
  }
}

}  // namespace sim
