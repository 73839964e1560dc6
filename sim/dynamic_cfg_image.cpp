/*
 * Writes and reads back the firmware versions and VPD strings that an adapter keeps in its dynamic
 * configuration partition, the component versions of its bundle metadata, and the VPD of its
 * static configuration. Two layouts are handled, chosen by generation_of: C7A2 generations (0x900
 * to 0xB00) use chains of checksummed TLV segments edited through the tlv library, and generation
 * 0x800 uses the Brena layout, which is decoded into a brena_image, edited and re-encoded whole.
 * record_port and record_bundle write the records, and add_configurations seeds the defaults.
 * apply_recorded applies a host JSON file, while recorded_text and bundle_text render the contents
 * for display. Before editing, the writers size the partition's contents to its size, padding with
 * 0xFF.
 */
#include "dynamic_cfg_image.h"

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tlv_partition.h"
#include "utils.h"
#include "vpd.h"

namespace sim {

namespace {

// Partition kinds, numbered as the library numbers them.
enum : unsigned { MCFW = 0, DYNAMIC_CFG = 1, STATIC_CFG = 2, BUNDLE_METADATA = 18 };

// One row of the kinds table: a component name as it appears in the recorded versions, with where
// each layout records it.
struct kind_info {
  const char *name;
  int brena_slot;     // version table entry; -1: none (phy: 10 + port index)
  uint32_t c7a2_code;  // NVRAM type code in C7A2 tags; 0: none
  unsigned nv_kind;    // the partition whose subtype is recorded with the version
};

// These are the components the tools can record. A zero c7a2_code (phy, cpld) makes the C7A2
// writers reject the name, and a negative brena_slot (uefi, mumfw, bundle) makes record_brena
// reject it. The C7A2 tag is the base plus the code, so fpgadiag's version goes under 0x10060000 +
// 0x0B01 = 0x10060B01.
const kind_info kinds[] = {
    {"mcfw", 1, 0x0100, 0},     {"bootrom", 7, 0x0300, 3},   {"uefi", -1, 0x0D00, 12}, {"mumfw", -1, 0x0C00, 11},
    {"bundle", -1, 0x1E00, 17}, {"phy", 10, 0, 5},           {"fpga", 13, 0x0B00, 6},  {"fpgadiag", 14, 0x0B01, 9},
    {"fcfw", 15, 0x0B02, 7},    {"cpld", 17, 0, 8},
};

// The Brena header is little-endian: the magic is at 0, the header length is a 16-bit word at 4,
// and byte 7 is set so the header's bytes sum to zero. The VPD area offset is at 8, its length at
// 12 and the entry count at 16, and the entries follow at 20.
constexpr uint32_t brena_magic = 0xBDCFDDDDu;
constexpr size_t brena_header = 20;
// Each table entry is a subtype word followed by the four 16-bit version words.
constexpr size_t brena_entry = 12;
// This subtype marks the slots that resize padded in, and recorded_text skips them.
constexpr uint32_t brena_empty_subtype = 0xFFFFFFFFu;
// The Brena static header's magic is not looked at by the tools; this is
// the value the simulated firmware writes.
constexpr uint32_t brena_static_magic = 0x57A7C0F6u;
// This is where write_static_cfg places the adapter VPD in a Brena static configuration, behind
// its 16-byte header.
constexpr size_t brena_static_vpd_offset = 0x100;

// These are TLV tag bases: the per-function VPD tags add port_index, and the version and subtype
// tags add a kind's c7a2_code.
constexpr uint32_t tag_pf_dynamic_vpd = 0x10030000u;
constexpr uint32_t tag_global_dynamic_vpd = 0x10200000u;
constexpr uint32_t tag_fw_version = 0x10060000u;
constexpr uint32_t tag_fw_subtype = 0x00050000u;
constexpr uint32_t tag_bundle_comp_ver = 0x50A20000u;
constexpr uint32_t tag_pf_static_vpd = 0x00030000u;
constexpr uint16_t static_cfg_type = 0x0400;

// The four dotted numbers of a version such as 6.2.7.1001, each limited to 16 bits.
struct version4 {
  uint16_t w[4];
};

// Takes bits 8 to 11 of the device id, so device id 0x0A03 gives 0xA00, which is a C7A2
// generation.
unsigned generation_of(const adapter &a) { return a.device_id & 0xF00u; }
bool is_c7a2(const adapter &a) { return generation_of(a) >= 0x900 && generation_of(a) <= 0xB00; }
// Packs device and function as device * 8 + function, so device 1, function 2 gives 10.
unsigned port_index(const port &p) { return (p.device << 3) | p.function; }

const kind_info *find_kind(const std::string &name) {
  for (const auto &k : kinds)
    if (name == k.name) return &k;
  return nullptr;
}

bool parse_version(const std::string &text, version4 *out) {
  unsigned v[4];
  char extra;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &extra) != 4) return false;
  for (int i = 0; i < 4; i++) {
    if (v[i] > 0xFFFF) return false;
    out->w[i] = static_cast<uint16_t>(v[i]);
  }
  return true;
}

// Formats four little-endian 16-bit words, which is the layout both record formats use for a
// version.
std::string version_text(const uint8_t *words) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", get_le16(words), get_le16(words + 2), get_le16(words + 4),
                get_le16(words + 6));
  return buf;
}

// The partition of a kind that a port reaches, or null.
partition *find_partition(adapter *a, unsigned kind, size_t port) {
  // Returns the first partition of the kind, in the adapter's order, that is either shared (no
  // ports listed) or lists this port.
  for (auto &p : a->partitions) {
    if (p.kind != kind) continue;
    if (p.ports.empty()) return &p;
    for (unsigned i : p.ports)
      if (i == port) return &p;
  }
  return nullptr;
}

const partition *find_partition(const adapter &a, unsigned kind, size_t port) {
  // Shares the lookup with the mutable overload, which changes nothing itself.
  return find_partition(const_cast<adapter *>(&a), kind, port);
}

// A component whose partition the port cannot reach is recorded with subtype 0.
uint32_t subtype_of(adapter *a, unsigned nv_kind, size_t port) {
  const partition *p = find_partition(a, nv_kind, port);
  return p ? p->subtype : 0;
}

// Sums the bytes modulo 256; Brena headers set one byte so that this comes out zero.
uint8_t byte_sum(const uint8_t *bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// A VPD record in a vector sized to its used length.
std::vector<uint8_t> initial_vpd() { return std::vector<uint8_t>(vpd_dynamic_init, vpd_dynamic_init + VPD_DYNAMIC_INIT_LEN); }

bool set_vpd_string(std::vector<uint8_t> *record, const std::string &key, const std::optional<std::string> &text,
                    std::string *err) {
  // Keywords must be two characters long; RV is refused here and skipped by describe_vpd.
  if (key.size() != 2 || key == "RV") {
    *err = "bad keyword \"" + key + "\"";
    return false;
  }
  if (!text) {
    // A null text removes the keyword.
    vpd_delete(record->data(), key[0], key[1]);
  } else {
    size_t used = record->size();
    // Grows the buffer by the text plus three bytes for the keyword and its length byte, so
    // vpd_set has room: a 40-byte record taking "abc" becomes 46 bytes. On failure the old size is
    // restored.
    record->resize(used + text->size() + 3);
    if (vpd_set(record->data(), record->size(), key[0], key[1], text->data(), text->size()) != 0) {
      *err = "string for " + key + " too long";
      record->resize(used);
      return false;
    }
  }
  // Trims the buffer to the record's own used length, which is shorter when a keyword was deleted
  // or an existing one was replaced.
  record->resize(vpd_used_len(record->data()));
  return true;
}

// ---- C7A2: TLV segments, walked without validation messages.

// Offsets of the framed segments of the chain.
std::vector<size_t> segments(const std::vector<uint8_t> &c) {
  // Walks the framed segments from offset 0 and stops at the first one that fails a check, so
  // segments past a damaged one are never returned and edits never reach them.
  std::vector<size_t> out;
  size_t off = 0;
  // off never passes c.size(), because each total is bounded by the bytes left, so the subtraction
  // cannot wrap; 40 bytes is the smallest a segment can be here.
  while (c.size() - off >= 40) {
    const uint8_t *s = c.data() + off;
    uint32_t total = get_le32(s + offsetof(tlv_partition_header, total_length));
    if (get_le32(s) != TLV_TAG_PARTITION_HEADER || total < 40 || total > c.size() - off || total % 4) break;
    // The trailer tag sits 20 bytes before the segment's end.
    if (get_le32(s + total - 20) != TLV_TAG_PARTITION_TRAILER) break;
    uint32_t sum = 0;
    // The 32-bit words of a whole segment must add up to zero, wrapping modulo 2^32.
    for (size_t i = 0; i < total; i += 4) sum += get_le32(s + i);
    if (sum != 0) break;
    out.push_back(off);
    off += total;
  }
  return out;
}

nvram_partition_t segment_at(std::vector<uint8_t> *c, size_t off) {
  // Builds a library view of the segment at off. Its length runs to the end of the buffer rather
  // than to the segment's own total length. Its pointers stay valid only while c is not resized.
  nvram_partition_t part{};
  part.type = get_le16(c->data() + off + offsetof(tlv_partition_header, type_id));
  part.length = static_cast<uint32_t>(c->size() - off);
  part.data = reinterpret_cast<uint32_t *>(c->data() + off);
  tlv_init_cursor(&part.tlv_cursor, part.data, part.data + part.length / 4);
  return part;
}

// Finds a tag in the segment at off; the value, or empty with *found false.
std::vector<uint8_t> find_item(const std::vector<uint8_t> &c, size_t off, uint32_t tag, bool *found) {
  // Works on a copy because segment_at needs a mutable buffer; the value is copied out before the
  // copy is destroyed.
  std::vector<uint8_t> copy = c;
  nvram_partition_t part = segment_at(&copy, off);
  *found = tlv_find(&part.tlv_cursor, tag) == TLV_OK;
  if (!*found) return {};
  const uint8_t *v = tlv_value(&part.tlv_cursor);
  return std::vector<uint8_t>(v, v + tlv_length(&part.tlv_cursor));
}

// Adds an empty framed segment of the given type behind the existing chain.
bool add_segment(std::vector<uint8_t> *c, uint16_t type) {
  std::vector<size_t> segs = segments(*c);
  size_t off = 0;
  // A new segment starts right after the last valid one and overwrites whatever lay there.
  if (!segs.empty()) off = segs.back() + get_le32(c->data() + segs.back() + offsetof(tlv_partition_header, total_length));
  // A nonzero result means the remaining bytes could not hold an empty segment.
  if (tlv_init_dynamic_config_buf(c->data() + off, static_cast<unsigned>(c->size() - off)) != 0) return false;
  if (type != TLV_PARTITION_TYPE_DYNAMIC_CONFIG) {
    // The type word lies inside the summed words, so changing it requires the length and checksum
    // to be recomputed.
    put_le16(c->data() + off + offsetof(tlv_partition_header, type_id), type);
    nvram_partition_t part = segment_at(c, off);
    tlv_update_partition_len_and_cks(&part.tlv_cursor);
  }
  return true;
}

bool put_item_everywhere(std::vector<uint8_t> *c, uint32_t tag, const void *data, size_t len, std::string *err) {
  // An edit of one segment moves those behind it: find each afresh.
  for (size_t i = 0; i < segments(*c).size(); i++) {
    // Every segment gets the same item, which keeps both copies of a C7A2 dynamic configuration in
    // step. When one segment fails, the segments before it keep the item.
    nvram_partition_t part = segment_at(c, segments(*c)[i]);
    if (tlv_update_or_append_to_partition(&part, tag, data, len) != TLV_OK) {
      *err = "no room in the dynamic configuration";
      return false;
    }
  }
  return true;
}

bool record_c7a2(adapter *a, partition *p, size_t port, const recorded_set &r, std::string *err) {
  std::vector<uint8_t> &c = p->contents;
  // An empty or unreadable partition gets one fresh segment first.
  if (segments(c).empty() && !add_segment(&c, TLV_PARTITION_TYPE_DYNAMIC_CONFIG)) {
    *err = "partition too small";
    return false;
  }
  for (const auto &[name, text] : r.versions) {
    const kind_info *k = find_kind(name);
    version4 v;
    if (!k || !k->c7a2_code || !parse_version(text, &v)) {
      *err = "cannot record " + name + " " + text;
      return false;
    }
    // For mcfw 6.2.7.1001, the value bytes are 06 00 02 00 07 00 E9 03 under tag 0x10060100, and
    // the subtype of the port's mcfw partition goes under 0x00050100.
    uint8_t value[8], subtype[4];
    for (int i = 0; i < 4; i++) put_le16(value + 2 * i, v.w[i]);
    put_le32(subtype, subtype_of(a, k->nv_kind, port));
    if (!put_item_everywhere(&c, tag_fw_version + k->c7a2_code, value, sizeof value, err) ||
        !put_item_everywhere(&c, tag_fw_subtype + k->c7a2_code, subtype, sizeof subtype, err))
      return false;
  }
  // Versions written above stay in contents even when a later step fails.
  if (r.strings.empty()) return true;
  // Generation 0x900 keeps a VPD record per function; later generations keep one global record.
  uint32_t tag = generation_of(*a) == 0x900 ? tag_pf_dynamic_vpd + port_index(a->ports[port]) : tag_global_dynamic_vpd;
  bool found;
  // The record is read from the first segment only, then written back to every segment.
  std::vector<uint8_t> record = find_item(c, segments(c).front(), tag, &found);
  // A missing or invalid record is replaced by the initial one rather than repaired.
  if (!found || !vpd_is_valid(record.data(), record.size())) record = initial_vpd();
  record.resize(vpd_used_len(record.data()));
  for (const auto &[key, text] : r.strings)
    if (!set_vpd_string(&record, key, text, err)) return false;
  return put_item_everywhere(&c, tag, record.data(), record.size(), err);
}

// ---- Brena: header, version table, VPD area at the partition's end.

struct brena_image {
  // entries is indexed by slot, and each pair holds the recorded subtype and the version.
  std::vector<std::pair<uint32_t, version4>> entries;  // by slot
  std::vector<uint8_t> vpd;
};

bool brena_decode(const std::vector<uint8_t> &c, brena_image *out) {
  // Rejects contents that break the header rules: a wrong magic, a header length outside the
  // contents or not summing to zero, a VPD area outside the contents, or more entries than the
  // header length holds.
  if (c.size() < brena_header || get_le32(c.data()) != brena_magic) return false;
  size_t len = get_le16(c.data() + 4), vpd_off = get_le32(c.data() + 8), vpd_len = get_le32(c.data() + 12);
  size_t count = get_le32(c.data() + 16);
  if (len < brena_header || len > c.size() || byte_sum(c.data(), len) != 0) return false;
  // vpd_off is checked against the size first, so c.size() - vpd_off cannot wrap.
  if (vpd_off < len || vpd_off > c.size() || vpd_len > c.size() - vpd_off) return false;
  // A header length of 56 holds at most (56 - 20) / 12 = 3 entries.
  if (count > (len - brena_header) / brena_entry) return false;
  out->entries.clear();
  for (size_t i = 0; i < count; i++) {
    const uint8_t *e = c.data() + brena_header + brena_entry * i;
    version4 v{{get_le16(e + 4), get_le16(e + 6), get_le16(e + 8), get_le16(e + 10)}};
    out->entries.emplace_back(get_le32(e), v);
  }
  const uint8_t *record = c.data() + vpd_off;
  // An invalid VPD area decodes as the initial record, so only the header decides whether decoding
  // succeeds.
  if (vpd_is_valid(record, vpd_len))
    out->vpd.assign(record, record + vpd_used_len(record));
  else
    out->vpd = initial_vpd();
  return true;
}

bool brena_encode(const brena_image &img, std::vector<uint8_t> *c) {
  // Worked example: 3 entries and a 100-byte VPD record give len 56 and an area of max(164, 128) =
  // 164. In a 4096-byte partition, that area starts at 3932.
  size_t len = brena_header + brena_entry * img.entries.size();
  size_t area = std::max<size_t>(img.vpd.size() + 64, 128);
  // This is checked before anything is written, so a failure leaves c untouched.
  if (len + area > c->size()) return false;
  // The whole partition is rewritten, so bytes outside the header, the table and the VPD area end
  // up as 0xFF.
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
  // Byte 7 is zero while the sum is taken, so storing the negated sum makes the header bytes total
  // zero modulo 256, which is the check brena_decode applies.
  b[7] = static_cast<uint8_t>(0 - byte_sum(b, len));
  std::copy(img.vpd.begin(), img.vpd.end(), b + c->size() - area);
  return true;
}

bool record_brena(adapter *a, partition *p, size_t port, const recorded_set &r, std::string *err) {
  brena_image img;
  // Undecodable contents start over with an empty table and the initial VPD record.
  if (!brena_decode(p->contents, &img)) img = {{}, initial_vpd()};
  for (const auto &[name, text] : r.versions) {
    const kind_info *k = find_kind(name);
    version4 v;
    if (!k || k->brena_slot < 0 || !parse_version(text, &v)) {
      *err = "cannot record " + name + " " + text;
      return false;
    }
    // Phy versions go in slot 10 plus the port index, so device 0, function 1 writes slot 11.
    // Other kinds use their fixed slot.
    size_t slot = static_cast<size_t>(k->brena_slot) + (k->nv_kind == 5 ? port_index(a->ports[port]) : 0);
    // Slots between the old end of the table and this one are padded with empty-subtype entries.
    if (img.entries.size() <= slot) img.entries.resize(slot + 1, {brena_empty_subtype, version4{}});
    img.entries[slot] = {subtype_of(a, k->nv_kind, port), v};
  }
  for (const auto &[key, text] : r.strings)
    if (!set_vpd_string(&img.vpd, key, text, err)) return false;
  // On failure, p->contents is left as it was before encoding.
  if (!brena_encode(img, &p->contents.bytes())) {
    *err = "no room in the dynamic configuration";
    return false;
  }
  return true;
}

std::string quoted(const uint8_t *bytes, size_t len) {
  std::string out = "\"";
  for (size_t i = 0; i < len; i++) {
    char buf[8];
    // Printable ASCII other than the quote and the backslash is kept as is; every other byte
    // becomes a \x escape, so a newline shows as \x0a.
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\') {
      out += static_cast<char>(bytes[i]);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", bytes[i]);
      out += buf;
    }
  }
  return out + "\"";
}

void describe_vpd(const uint8_t *record, size_t available, std::string *out) {
  if (!vpd_is_valid(record, available)) {
    *out += (out->empty() ? "" : ", ") + std::string("VPD invalid");
    return;
  }
  // The record's 16-bit length at byte 1 counts what follows the three-byte tag and length.
  // Keywords start at 3, and each is two name bytes, a length byte and its data.
  size_t end = get_le16(record + 1) + 3;
  for (size_t o = 3; o < end; o += 3 + record[o + 2]) {
    // The RV keyword is not shown.
    if (record[o] == 'R' && record[o + 1] == 'V') continue;
    if (!out->empty()) *out += ", ";
    *out += std::string(reinterpret_cast<const char *>(record + o), 2) + " " + quoted(record + o + 3, record[o + 2]);
  }
}

std::vector<std::pair<std::string, std::string>> versions_of(const nlohmann::json &j) {
  std::vector<std::pair<std::string, std::string>> out;
  // Each value must be a JSON string; anything else makes get throw, which apply_recorded turns
  // into an error.
  for (auto it = j.begin(); it != j.end(); ++it) out.emplace_back(it.key(), it.value().get<std::string>());
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> strings_of(const nlohmann::json &j) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::optional<std::string> text;
    // A JSON null becomes an empty optional, which set_vpd_string takes as a deletion.
    if (!it.value().is_null()) text = it.value().get<std::string>();
    out.emplace_back(it.key(), text);
  }
  return out;
}

}  // namespace

const std::vector<std::string> &recorded_kind_names() {
  // The list is built once, in table order, on the first call.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto &k : kinds) n.emplace_back(k.name);
    return n;
  }();
  return names;
}

bool record_port(adapter *a, size_t port, const recorded_set &r, std::string *err) {
  // An out-of-range port is reported the same way as a missing partition.
  partition *p = port < a->ports.size() ? find_partition(a, DYNAMIC_CFG, port) : nullptr;
  if (!p) {
    *err = "no dynamic configuration partition";
    return false;
  }
  // Contents are grown or cut to exactly the partition size, with new bytes set to 0xFF, before
  // either layout edits them.
  p->contents.resize(p->size, 0xFF);
  if (is_c7a2(*a)) return record_c7a2(a, p, port, r, err);
  // Any other generation has no writer.
  if (generation_of(*a) == 0x800) return record_brena(a, p, port, r, err);
  *err = "no dynamic configuration on this generation";
  return false;
}

bool record_bundle(adapter *a, const std::vector<std::pair<std::string, std::string>> &versions, std::string *err) {
  // The bundle metadata partition is looked up as port 0 would reach it.
  partition *p = find_partition(a, BUNDLE_METADATA, 0);
  if (!p) {
    *err = "no bundle metadata partition";
    return false;
  }
  p->contents.resize(p->size, 0xFF);
  // A new bundle metadata segment gets type 0x1E01.
  if (segments(p->contents).empty() && !add_segment(&p->contents.bytes(), 0x1E01)) {
    *err = "partition too small";
    return false;
  }
  for (const auto &[name, text] : versions) {
    const kind_info *k = find_kind(name);
    version4 v;
    if (!k || !k->c7a2_code || !parse_version(text, &v)) {
      *err = "cannot record " + name + " " + text;
      return false;
    }
    uint8_t value[8];
    for (int i = 0; i < 4; i++) put_le16(value + 2 * i, v.w[i]);
    // Unlike dynamic configuration, only the segment at offset 0 is edited here.
    nvram_partition_t part = segment_at(&p->contents.bytes(), 0);
    // For example, bundle's code 0x1E00 puts its version under 0x50A21E00.
    if (tlv_update_or_append_to_partition(&part, tag_bundle_comp_ver + k->c7a2_code, value, sizeof value) != TLV_OK) {
      *err = "no room in the bundle metadata";
      return false;
    }
  }
  return true;
}

void write_static_cfg(adapter *a) {
  // A shared partition is found again for every port and rewritten each time with the same result.
  for (size_t i = 0; i < a->ports.size(); i++) {
    partition *p = find_partition(a, STATIC_CFG, i);
    if (!p) continue;
    std::vector<uint8_t> &c = p->contents;
    // Existing contents are discarded.
    c.assign(p->size, 0xFF);
    if (is_c7a2(*a)) {
      if (!add_segment(&c, static_cfg_type)) continue;
      // Writes one static VPD item per port, each holding the adapter's whole VPD under tag
      // 0x00030000 plus that port's index.
      for (size_t k = 0; k < a->ports.size(); k++) {
        nvram_partition_t part = segment_at(&c, 0);
        tlv_append_to_partition(&part, tag_pf_static_vpd + port_index(a->ports[k]), a->vpd.data(), a->vpd.size());
      }
      continue;
    }
    // Non-C7A2 adapters get the Brena static layout, which is skipped when the VPD would not fit
    // behind offset 0x100.
    if (brena_static_vpd_offset + a->vpd.size() > c.size()) continue;
    std::fill(c.begin(), c.begin() + 16, 0);
    put_le32(c.data(), brena_static_magic);
    // Writes a 16-byte header: the magic, length 16, the VPD offset and size, and byte 7 set so
    // the 16 bytes sum to zero. Bytes 16 to 0xFF stay 0xFF.
    put_le16(c.data() + 4, 16);
    put_le32(c.data() + 8, static_cast<uint32_t>(brena_static_vpd_offset));
    put_le32(c.data() + 12, static_cast<uint32_t>(a->vpd.size()));
    c[7] = static_cast<uint8_t>(0 - byte_sum(c.data(), 16));
    std::copy(a->vpd.begin(), a->vpd.end(), c.begin() + brena_static_vpd_offset);
  }
}

void add_configurations(adapter *a) {
  write_static_cfg(a);
  std::string err;
  recorded_set r;
  // Sets the default recorded contents per generation; other generations get only the static
  // configuration.
  switch (generation_of(*a)) {
    case 0x800:
      r.versions = {{"mcfw", "4.2.2.1003"}, {"bootrom", "4.2.2.1002"}};
      r.strings = {{"VD", "4.2.2.1003"}};
      // Brena adapters get their defaults port by port, with each port adding its own phy version.
      for (size_t i = 0; i < a->ports.size(); i++) {
        recorded_set own = r;
        own.versions.emplace_back("phy", "2.0.3.0");
        record_port(a, i, own, &err);
      }
      return;
    case 0x900:
      r.versions = {{"mcfw", "6.2.7.1001"}, {"bootrom", "4.8.1.1002"}};
      r.strings = {{"VD", "6.2.7.1001"}};
      break;
    case 0xA00:
      r.versions = {{"mcfw", "6.6.2.1003"}, {"bootrom", "5.0.3.1002"}, {"uefi", "2.5.0.0"}};
      r.strings = {{"VD", "6.6.2.1003"}};
      break;
    case 0xB00:
      r.versions = {{"mcfw", "7.6.1.1006"}, {"bootrom", "5.1.0.1004"}, {"uefi", "2.7.1.0"}, {"mumfw", "2.1.0.5"}};
      r.strings = {{"VD", "7.6.1.1006"}};
      break;
    default: return;
  }
  // C7A2 firmware keeps a second copy of its dynamic configuration behind
  // the first; the tools must keep both current.
  partition *p = find_partition(a, DYNAMIC_CFG, 0);
  if (!p) return;
  // Port 0's dynamic configuration is rebuilt as two empty segments, and each later edit goes to
  // both through put_item_everywhere.
  p->contents.assign(p->size, 0xFF);
  add_segment(&p->contents.bytes(), TLV_PARTITION_TYPE_DYNAMIC_CONFIG);
  add_segment(&p->contents.bytes(), TLV_PARTITION_TYPE_DYNAMIC_CONFIG);
  // Port 0 gets the defaults, and on 0x900, whose VPD is per function, every port does. Other
  // ports get an empty set, which still sizes the partition they reach and gives it a segment if
  // it has none.
  for (size_t i = 0; i < a->ports.size(); i++) record_port(a, i, i == 0 || generation_of(*a) == 0x900 ? r : recorded_set{}, &err);
  // Only adapters with a bundle metadata partition get these fixed bundle versions.
  if (find_partition(a, BUNDLE_METADATA, 0)) record_bundle(a, {{"bundle", "7.6.1.1006"}, {"bootrom", "5.1.0.1004"}}, &err);
}

std::string recorded_text(const adapter &a, size_t port) {
  const partition *p = find_partition(a, DYNAMIC_CFG, port);
  // The partition lookup runs before the port check, and both failures read as none.
  if (!p || port >= a.ports.size()) return "none";
  std::string out;
  if (is_c7a2(a)) {
    std::vector<size_t> segs = segments(p->contents);
    if (segs.empty()) return "unreadable";
    // Versions come from the first segment only; a chain with more segments is noted by its count,
    // such as "2 segments".
    for (const auto &k : kinds) {
      bool found;
      std::vector<uint8_t> v = k.c7a2_code ? find_item(p->contents, 0, tag_fw_version + k.c7a2_code, &found)
                                           : std::vector<uint8_t>{};
      // A version item shorter than 8 bytes is not shown.
      if (!k.c7a2_code || !found || v.size() < 8) continue;
      out += (out.empty() ? "" : ", ") + std::string(k.name) + " " + version_text(v.data());
    }
    uint32_t tag = generation_of(a) == 0x900 ? tag_pf_dynamic_vpd + port_index(a.ports[port]) : tag_global_dynamic_vpd;
    bool found;
    std::vector<uint8_t> record = find_item(p->contents, 0, tag, &found);
    if (found) describe_vpd(record.data(), record.size(), &out);
    if (segs.size() > 1) out += (out.empty() ? "" : ", ") + std::to_string(segs.size()) + " segments";
  } else {
    brena_image img;
    if (!brena_decode(p->contents, &img)) return "unreadable";
    for (const auto &k : kinds) {
      if (k.brena_slot < 0) continue;
      size_t slot = static_cast<size_t>(k.brena_slot) + (k.nv_kind == 5 ? port_index(a.ports[port]) : 0);
      // Slots past the end of the table, or padded in as empty, are skipped.
      if (slot >= img.entries.size() || img.entries[slot].first == brena_empty_subtype) continue;
      uint8_t words[8];
      for (int w = 0; w < 4; w++) put_le16(words + 2 * w, img.entries[slot].second.w[w]);
      out += (out.empty() ? "" : ", ") + std::string(k.name) + " " + version_text(words);
    }
    describe_vpd(img.vpd.data(), img.vpd.size(), &out);
  }
  return out.empty() ? "none" : out;
}

std::string bundle_text(const adapter &a) {
  const partition *p = find_partition(a, BUNDLE_METADATA, 0);
  // No partition or no valid segment gives an empty string rather than none.
  if (!p || segments(p->contents).empty()) return "";
  std::string out;
  for (const auto &k : kinds) {
    bool found;
    std::vector<uint8_t> v =
        k.c7a2_code ? find_item(p->contents, 0, tag_bundle_comp_ver + k.c7a2_code, &found) : std::vector<uint8_t>{};
    if (!k.c7a2_code || !found || v.size() < 8) continue;
    out += (out.empty() ? "" : ", ") + std::string(k.name) + " " + version_text(v.data());
  }
  return out;
}

bool apply_recorded(const std::string &host_json_path, host *h, std::string *err) {
  // The file is expected to hold adapters as an array, each entry optionally holding
  // recorded_bundle (a name-to-version map) and ports with recorded versions and strings. Entries
  // are matched by index, and those beyond the host's adapters or ports are ignored.
  std::ifstream in(host_json_path);
  nlohmann::json j;
  try {
    // A missing file or bad JSON makes parse throw, and the error is reported through err.
    j = nlohmann::json::parse(in);
    // A file without adapters changes nothing and succeeds.
    if (!j.contains("adapters")) return true;
    const auto &adapters = j["adapters"];
    for (size_t ai = 0; ai < adapters.size() && ai < h->adapters.size(); ai++) {
      adapter &a = h->adapters[ai];
      const auto &ja = adapters[ai];
      // Adapters and ports handled before a failure keep their changes. The message gets a prefix,
      // as in "adapter 1 recorded_bundle: no bundle metadata partition".
      if (ja.contains("recorded_bundle") && !record_bundle(&a, versions_of(ja["recorded_bundle"]), err)) {
        *err = "adapter " + std::to_string(ai) + " recorded_bundle: " + *err;
        return false;
      }
      if (!ja.contains("ports")) continue;
      for (size_t pi = 0; pi < ja["ports"].size() && pi < a.ports.size(); pi++) {
        const auto &jp = ja["ports"][pi];
        if (!jp.contains("recorded")) continue;
        recorded_set r;
        if (jp["recorded"].contains("versions")) r.versions = versions_of(jp["recorded"]["versions"]);
        if (jp["recorded"].contains("strings")) r.strings = strings_of(jp["recorded"]["strings"]);
        if (!record_port(&a, pi, r, err)) {
          *err = "port " + a.ports[pi].name + " recorded: " + *err;
          return false;
        }
      }
    }
  } catch (const std::exception &e) {
    *err = e.what();
    return false;
  }
  return true;
}

}  // namespace sim
