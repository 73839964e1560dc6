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

#include "base/utils.h"
#include "capture/anonymise_forms.h"
#include "capture/capture.h"
#include "capture/capture_partitions.h"
#include "config/tlv_partition.h"
#include "device/zqu_device_shared.h"
#include "files/host_file.h"
#include "nv/nv.h"

namespace sim {

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint8_t vpd_id_string = 0x82;
constexpr uint8_t vpd_read_only = 0x90;
constexpr uint8_t vpd_end = 0x78;
// Serials shorter than this could match unrelated bytes in flash.
constexpr size_t shortest_serial = 6;

constexpr uint8_t vpd_read_write = 0x91;

// A VPD image found in a buffer: where it starts and where its "RV"
// checksum byte is. The checksum makes the bytes from the start through it
// sum to zero.
struct vpd_image {
  size_t start;
  size_t checksum;
};

// Walks the resources of an image starting at `start` as leniently as the
// tools read a serial: every resource up to the end tag or the first that
// does not fit, whatever its order, whether or not a checksum follows.
// `on_keyword` sees the keyword items of every read-only and read-write
// resource; the place of the first "RV" checksum byte is returned, or npos.
template <typename F>
size_t walk_vpd(const bytes &b, size_t start, F on_keyword) {
  size_t checksum = std::string::npos;
  size_t at = start;
  for (int resources = 0; at < b.size() && resources < 64; resources++) {
    uint8_t tag = b[at];
    if (tag == vpd_end) break;
    if (!(tag & 0x80)) {
      if ((tag & 7) == 0) break;
      at += 1 + (tag & 7);
      continue;
    }
    if (at + 3 > b.size()) break;
    size_t len = get_le16(&b[at + 1]), data = at + 3;
    if (len == 0 || len > b.size() - data) break;
    if (tag == vpd_read_only || tag == vpd_read_write) {
      for (size_t k = data; k + 3 <= data + len;) {
        size_t vlen = b[k + 2];
        if (k + 3 + vlen > data + len) break;
        if (b[k] == 'R' && b[k + 1] == 'V' && tag == vpd_read_only) {
          if (vlen > 0 && checksum == std::string::npos) checksum = k + 3;
        } else {
          on_keyword(std::string(reinterpret_cast<const char *>(&b[k]), 2), k + 3, vlen);
        }
        k += 3 + vlen;
      }
    }
    at = data + len;
  }
  return checksum;
}

bool starts_vpd(uint8_t tag) { return tag == vpd_id_string || tag == vpd_read_only || tag == vpd_read_write; }

uint8_t sum(const bytes &b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i <= to; i++) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

// Every VPD image in the buffer whose checksum holds, wherever a
// configuration keeps one: those are brought up to date after the rewrite.
// A checksum that did not hold is left wrong, as the tools would find it.
std::vector<vpd_image> vpd_images(const bytes &b) {
  std::vector<vpd_image> out;
  std::set<size_t> checksums;
  for (size_t s = 0; s < b.size(); s++) {
    if (!starts_vpd(b[s])) continue;
    size_t checksum = walk_vpd(b, s, [](const std::string &, size_t, size_t) {});
    if (checksum == std::string::npos || sum(b, s, checksum) != 0 || !checksums.insert(checksum).second) continue;
    out.push_back({s, checksum});
  }
  return out;
}

// A serial number as text: printable, no blank, long enough not to match
// unrelated bytes.
bool serial_like(const std::string &v) {
  if (v.size() < shortest_serial) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// The serials any VPD image in the buffer carries, wherever it starts and
// whatever its checksum or resource order: every "SN" value, and a "VE"
// value that the tools would take for a serial.
void collect_serials(const bytes &b, std::set<std::string> *serials) {
  for (size_t s = 0; s < b.size(); s++) {
    if (!starts_vpd(b[s])) continue;
    walk_vpd(b, s, [&](const std::string &key, size_t at, size_t len) {
      std::string value(reinterpret_cast<const char *>(&b[at]), len);
      if (!serial_like(value)) return;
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

// A MAC address that tells nothing about a board: all zeros (a loopback's)
// or all ones, which erased flash is full of.
bool anonymous_mac(const mac_address &m) {
  return m == mac_address{} || m == mac_address{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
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

  // The maker's prefix stays; the rest is new. An all-zero or all-ones
  // address tells nothing and stays.
  std::array<uint8_t, 6> mac(const std::array<uint8_t, 6> &real) {
    if (anonymous_mac(real)) return real;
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

// The values being replaced, their replacements, and where to find them.
struct replacement_set {
  std::vector<std::string> serials, new_serials;
  std::vector<mac_address> macs, new_macs;
  value_forms forms;

  replacement_set(const replacer &r) : forms(keys(r.serials()), keys(r.macs())) {
    for (const auto &[real, made] : r.serials()) serials.push_back(real), new_serials.push_back(made);
    for (const auto &[real, made] : r.macs()) macs.push_back(real), new_macs.push_back(made);
  }

  template <typename K, typename V>
  static std::vector<K> keys(const std::map<K, V> &m) {
    std::vector<K> out;
    for (const auto &[k, v] : m) out.push_back(k);
    return out;
  }
};

// Replaces every form of every value in one buffer and repairs what
// checked it.
void rewrite(bytes *b, const replacement_set &r) {
  std::vector<vpd_image> images = vpd_images(*b);
  auto segments = tlv_segments(*b);
  r.forms.rewrite(*b, r.new_serials, r.new_macs);
  fix_vpd(b, images);
  fix_tlv(b, segments);
}

void rewrite(std::string *text, const replacement_set &r) {
  r.forms.rewrite({reinterpret_cast<uint8_t *>(text->data()), text->size()}, r.new_serials, r.new_macs);
}

// Every text the model holds: names, listings and paths can carry a MAC
// address (an interface named after it) or a serial as well as the flash.
template <typename F>
void for_each_text(host *h, F f) {
  f(&h->kernel_release), f(&h->module_listing), f(&h->mtd.proc_mtd_text), f(&h->events_file);
  for (auto &i : h->interfaces) f(&i.name), f(&i.driver), f(&i.vlan_of);
  for (auto &a : h->adapters) {
    for (auto &p : a.ports) f(&p.name), f(&p.driver_version);
    for (auto &p : a.partitions) f(&p.file);
  }
  for (auto &n : h->nodes) f(&n.path);
  for (auto &x : h->faults) {
    f(&x.target);
    if (x.bus_info) f(&*x.bus_info);
  }
}

// The first file of the host's output that still holds a form of one of
// the values, or "".
std::string file_left_with(const host &h, const value_forms &forms) {
  std::string text = host_file_text(h);
  if (forms.any({reinterpret_cast<const uint8_t *>(text.data()), text.size()})) return "host.json";
  for (const auto &a : h.adapters)
    if (forms.any(a.vpd)) return "host.json";
  for (const auto &a : h.adapters)
    for (size_t i = 0; i < a.partitions.size(); i++) {
      const flash_contents &c = a.partitions[i].contents;
      if (forms.any({c.data(), c.size()})) return flash_file_of(a, i, a.partitions[i]);
    }
  return "";
}

}  // namespace

bool anonymise(host *h, uint64_t seed, std::string *left_in) {
  std::set<std::string> serials;
  for (const auto &a : h->adapters) {
    collect_serials(a.vpd, &serials);
    for (const auto &p : a.partitions)
      if (is_configuration(p.kind)) collect_serials(p.contents, &serials);
  }
  std::set<mac_address> macs;
  for (const auto &a : h->adapters)
    for (const auto &p : a.ports) macs.insert(p.mac);
  for (const auto &i : h->interfaces) macs.insert(i.mac);
  std::erase_if(macs, anonymous_mac);

  replacer r(seed, serials, macs);
  for (const auto &s : serials) r.serial(s);
  for (const auto &m : macs) r.mac(m);
  const replacement_set forms(r);
  for (auto &a : h->adapters)
    for (auto &p : a.ports) p.mac = r.mac(p.mac);
  for (auto &i : h->interfaces) i.mac = r.mac(i.mac);
  for_each_text(h, [&](std::string *text) { rewrite(text, forms); });

  for (auto &a : h->adapters) {
    rewrite(&a.vpd, forms);
    for (auto &p : a.partitions)
      if (is_configuration(p.kind)) rewrite(&p.contents.bytes(), forms);
  }
  // Firmware taken with --capture-flash is copied as it is; if a board's
  // value is in it after all, or anywhere else the rewrite did not reach,
  // the copy must not leave.
  *left_in = file_left_with(*h, forms.forms);
  return left_in->empty();
}

}  // namespace sim
