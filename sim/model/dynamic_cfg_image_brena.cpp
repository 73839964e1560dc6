// The Brena dynamic configuration: a header with its version table, and the
// dynamic VPD in an area at the partition's end.
#include <algorithm>

#include "base/utils.h"
#include "config/vpd.h"
#include "model/dynamic_cfg_image_internal.h"

namespace sim::cfg_image {

namespace {

// Magic that marks a decodable Brena dynamic header; any other value makes the image unreadable.
constexpr uint32_t brena_magic = 0xBDCFDDDDu;
// Header layout: magic at 0, header length (le16) at 4, checksum byte at 7, VPD offset at 8, VPD
// area length at 12, entry count at 16.
constexpr size_t brena_header = 20;
// Each entry is a le32 subtype followed by four le16 version words.
constexpr size_t brena_entry = 12;
// Subtype of a padding slot that records nothing; readers skip such slots.
constexpr uint32_t brena_empty_subtype = 0xFFFFFFFFu;

struct brena_image {
  std::vector<std::pair<uint32_t, version4>> entries;  // by slot
  std::vector<uint8_t> vpd;
};

bool brena_decode(const std::vector<uint8_t> &c, brena_image *out) {
  if (c.size() < brena_header || get_le32(c.data()) != brena_magic) return false;
  size_t len = get_le16(c.data() + 4), vpd_off = get_le32(c.data() + 8), vpd_len = get_le32(c.data() + 12);
  size_t count = get_le32(c.data() + 16);
  // The header length must cover the fixed part, fit in the image, and give a byte sum of 0 over
  // its bytes, entries included.
  if (len < brena_header || len > c.size() || byte_sum({c.data(), len}) != 0) return false;
  if (vpd_off < len || vpd_off > c.size() || vpd_len > c.size() - vpd_off) return false;
  // The entry count must fit inside the header length. For example, a length of 56 allows at most
  // (56 - 20) / 12 = 3 entries.
  if (count > (len - brena_header) / brena_entry) return false;
  out->entries.clear();
  for (size_t i = 0; i < count; i++) {
    const uint8_t *e = c.data() + brena_header + brena_entry * i;
    version4 v{{get_le16(e + 4), get_le16(e + 6), get_le16(e + 8), get_le16(e + 10)}};
    out->entries.emplace_back(get_le32(e), v);
  }
  const uint8_t *record = c.data() + vpd_off;
  // An invalid VPD area is replaced by a fresh initial record, so the rest of the image can still
  // be rewritten.
  if (vpd_is_valid({record, vpd_len}))
    out->vpd.assign(record, record + vpd_used_len(record));
  else
    out->vpd = initial_vpd();
  return true;
}

bool brena_encode(const brena_image &img, std::vector<uint8_t> *c) {
  size_t len = brena_header + brena_entry * img.entries.size();
  // Leaves at least 64 bytes of room beyond the VPD, with a minimum of 128. With 40 bytes of VPD
  // in 16384, the area is 128 bytes at offset 16256.
  size_t area = std::max<size_t>(img.vpd.size() + 64, 128);
  if (len + area > c->size()) return false;
  // The whole image is erased before writing, so old entries or VPD bytes beyond the new layout do
  // not survive.
  std::fill(c->begin(), c->end(), 0xFF);
  uint8_t *b = c->data();
  std::fill(b, b + brena_header, 0);
  put_le32(b, brena_magic);
  put_le16(b + 4, static_cast<uint16_t>(len));
  put_le32(b + 8, static_cast<uint32_t>(c->size() - area));
  put_le32(b + 12, static_cast<uint32_t>(area));
  put_le32(b + 16, static_cast<uint32_t>(img.entries.size()));
  for (size_t i = 0; i < img.entries.size(); i++) {
    uint8_t *e = b + brena_header + brena_entry * i;
    put_le32(e, img.entries[i].first);
    for (int w = 0; w < 4; w++) put_le16(e + 4 + 2 * w, img.entries[i].second.w[w]);
  }
  // The checksum byte is still 0 here, so its negated sum makes the header's bytes sum to 0, as
  // brena_decode requires.
  b[7] = static_cast<uint8_t>(0 - byte_sum({b, len}));
  std::copy(img.vpd.begin(), img.vpd.end(), b + c->size() - area);
  return true;
}

}  // namespace

bool record_brena(adapter *a, partition *p, size_t port, const recorded_set &r, std::string *err) {
  brena_image img;
  // An unreadable or blank partition starts from no entries and the initial VPD record.
  if (!brena_decode(p->contents, &img)) img = {{}, initial_vpd()};
  for (const auto &[name, text] : r.versions) {
    const kind_info *k = find_kind(name);
    version4 v;
    if (!k || k->brena_slot < 0 || !parse_version(text, &v)) {
      *err = "cannot record " + name + " " + text;
      return false;
    }
    // Kinds whose nv_kind is 5 take one slot per port, offset by the port index. Other kinds use
    // their fixed slot.
    size_t slot = static_cast<size_t>(k->brena_slot) + (k->nv_kind == 5 ? port_index(a->ports[port]) : 0);
    // Slots skipped over are filled with the empty subtype and a zero version.
    if (img.entries.size() <= slot) img.entries.resize(slot + 1, {brena_empty_subtype, version4{}});
    // Each entry stores the subtype of the partition of that kind that this port reaches, or 0
    // when there is none.
    img.entries[slot] = {subtype_of(a, k->nv_kind, port), v};
  }
  for (const auto &[key, text] : r.strings)
    if (!set_vpd_string(&img.vpd, key, text, err)) return false;
  // Fails without writing when the header plus the VPD area would not fit in the partition.
  if (!brena_encode(img, &p->contents.bytes())) {
    *err = "no room in the dynamic configuration";
    return false;
  }
  return true;
}

std::string brena_recorded_text(const adapter &a, const partition &p, size_t port) {
  std::string out;
  brena_image img;
  if (!brena_decode(p.contents, &img)) return "unreadable";
  for (const auto &k : kinds) {
    if (k.brena_slot < 0) continue;
    // Uses the same slot rule as record_brena, so each port reads back what was recorded for it.
    size_t slot = static_cast<size_t>(k.brena_slot) + (k.nv_kind == 5 ? port_index(a.ports[port]) : 0);
    if (slot >= img.entries.size() || img.entries[slot].first == brena_empty_subtype) continue;
    uint8_t words[8];
    // Writes the words back as little-endian bytes so the shared version_text formatter can print
    // them.
    for (int w = 0; w < 4; w++) put_le16(words + 2 * w, img.entries[slot].second.w[w]);
    out += (out.empty() ? "" : ", ") + std::string(k.name) + " " + version_text(words);
  }
  describe_vpd(img.vpd, &out);
  return out;
}

}  // namespace sim::cfg_image
