// The configuration images: what the writers and readers of both formats
// share, and the entry points that pick the adapter's format.
#include "model/dynamic_cfg_image.h"

#include <algorithm>
#include <cstdio>

#include "base/utils.h"
#include "config/tlv_partition.h"
#include "config/vpd.h"
#include "model/dynamic_cfg_image_internal.h"

namespace sim {

namespace {

// The Brena static header's magic is not looked at by the tools; this is
// the value the simulated firmware writes.
constexpr uint32_t brena_static_magic = 0x57A7C0F6u;
// Brena static configurations place the VPD at this fixed offset, after the 16-byte header.
constexpr size_t brena_static_vpd_offset = 0x100;

std::string quoted(const uint8_t *bytes, size_t len) {
  std::string out = "\"";
  for (size_t i = 0; i < len; i++) {
    char buf[8];
    // Printable ASCII is kept except for quote and backslash; any other byte becomes \xNN, so a
    // newline shows as \x0a.
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\') {
      out += static_cast<char>(bytes[i]);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", bytes[i]);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

namespace cfg_image {

// Same packing as a PCI devfn: device 1, function 0 gives index 8.
unsigned port_index(const port &p) { return (p.device << 3) | p.function; }

// Linear search of the kinds table by name; null for an unknown name.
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
    // Each part must fit in 16 bits; 65536 anywhere rejects the whole version.
    if (v[i] > 0xFFFF) return false;
    out->w[i] = static_cast<uint16_t>(v[i]);
  }
  return true;
}

// Reads four consecutive little-endian 16-bit words, the same 8-byte layout used for bundle
// metadata values.
std::string version_text(const uint8_t *words) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", get_le16(words), get_le16(words + 2), get_le16(words + 4),
                get_le16(words + 6));
  return buf;
}

// The partition of a kind that a port reaches, or null.
partition *find_partition(adapter *a, unsigned kind, size_t port) {
  // Returns the first partition of the kind in table order that reaches the port. A partition with
  // no port list reaches every port.
  for (auto &p : a->partitions) {
    if (p.kind != kind) continue;
    if (p.ports.empty()) return &p;
    for (unsigned i : p.ports)
      if (i == port) return &p;
  }
  return nullptr;
}

const partition *find_partition(const adapter &a, unsigned kind, size_t port) {
  // The non-const overload only searches, so casting away const here does not modify the adapter.
  return find_partition(const_cast<adapter *>(&a), kind, port);
}

uint32_t subtype_of(adapter *a, unsigned nv_kind, size_t port) {
  const partition *p = find_partition(a, nv_kind, port);
  // When the port reaches no partition of that kind, 0 is recorded as the subtype.
  return p ? p->subtype : 0;
}

uint8_t byte_sum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  // Wraps modulo 256; headers store a byte that brings this sum to 0.
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// A VPD record in a vector sized to its used length.
std::vector<uint8_t> initial_vpd() { return std::vector<uint8_t>(vpd_dynamic_init, vpd_dynamic_init + VPD_DYNAMIC_INIT_LEN); }

bool set_vpd_string(std::vector<uint8_t> *record, const std::string &key, const std::optional<std::string> &text,
                    std::string *err) {
  // Keywords must be two characters. RV is refused because describe_vpd skips it when listing.
  if (key.size() != 2 || key == "RV") {
    *err = "bad keyword \"" + key + "\"";
    return false;
  }
  if (!text) {
    vpd_delete(record->data(), key[0], key[1]);
  } else {
    size_t used = record->size();
    // Grows the record by the text plus 3 bytes for the keyword and length so vpd_set has room. On
    // failure the size is restored so the record is unchanged.
    record->resize(used + text->size() + 3);
    if (vpd_set(*record, key[0], key[1], *text) != 0) {
      *err = "string for " + key + " too long";
      record->resize(used);
      return false;
    }
  }
  // Trims the vector back to the record's used length after either an insert or a delete.
  record->resize(vpd_used_len(record->data()));
  return true;
}

void describe_vpd(std::span<const uint8_t> bytes, std::string *out) {
  const uint8_t *record = bytes.data();
  if (!vpd_is_valid(bytes)) {
    *out += (out->empty() ? "" : ", ") + std::string("VPD invalid");
    return;
  }
  // The record's length is the little-endian word at bytes 1 and 2. Items start at offset 3, and
  // each takes 3 header bytes plus its length byte's count.
  size_t end = get_le16(record + 1) + 3;
  for (size_t o = 3; o < end; o += 3 + record[o + 2]) {
    if (record[o] == 'R' && record[o + 1] == 'V') continue;
    if (!out->empty()) *out += ", ";
    *out += std::string(reinterpret_cast<const char *>(record + o), 2) + " " + quoted(record + o + 3, record[o + 2]);
  }
}

}  // namespace cfg_image

using namespace cfg_image;

const std::vector<std::string> &recorded_kind_names() {
  // Built once from the kinds table on first call; the function-local static gives later callers
  // the same vector.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto &k : kinds) n.emplace_back(k.name);
    return n;
  }();
  return names;
}

bool record_port(adapter *a, size_t port, const recorded_set &r, std::string *err) {
  // An out-of-range port fails here, before any partition is looked up or resized.
  partition *p = port < a->ports.size() ? find_partition(a, DYNAMIC_CFG, port) : nullptr;
  if (!p) {
    *err = "no dynamic configuration partition";
    return false;
  }
  // Pads the contents with 0xFF up to the partition size, so the format writers always see a
  // full-size image.
  p->contents.resize(p->size, 0xFF);
  if (is_c7a2(*a)) return record_c7a2(a, p, port, r, err);
  if (generation_of(*a) == 0x800) return record_brena(a, p, port, r, err);
  *err = "no dynamic configuration on this generation";
  return false;
}

bool record_bundle(adapter *a, const std::vector<std::pair<std::string, std::string>> &versions, std::string *err) {
  partition *p = find_partition(a, BUNDLE_METADATA, 0);
  if (!p) {
    *err = "no bundle metadata partition";
    return false;
  }
  p->contents.resize(p->size, 0xFF);
  // An empty partition first gets one segment of type 0x1E01. If the segment does not fit, nothing
  // is recorded.
  if (segments(p->contents).empty() && !add_segment(&p->contents.bytes(), 0x1E01)) {
    *err = "partition too small";
    return false;
  }
  for (const auto &[name, text] : versions) {
    const kind_info *k = find_kind(name);
    version4 v;
    // Only kinds with a C7A2 code can be recorded. Versions recorded before a failing entry stay
    // written.
    if (!k || !k->c7a2_code || !parse_version(text, &v)) {
      *err = "cannot record " + name + " " + text;
      return false;
    }
    uint8_t value[8];
    for (int i = 0; i < 4; i++) put_le16(value + 2 * i, v.w[i]);
    // The segment view is fetched again for each item so it reflects the bytes after earlier
    // updates.
    nvram_partition_t part = segment_at(&p->contents.bytes(), 0);
    if (tlv_update_or_append_to_partition(&part, tag_bundle_comp_ver + k->c7a2_code, value) != TLV_OK) {
      *err = "no room in the bundle metadata";
      return false;
    }
  }
  return true;
}

void write_static_cfg(adapter *a) {
  // A C7A2 adapter's ports share one partition that holds every port's
  // image: it is made once, not again for each port that reaches it.
  std::vector<const partition *> made;
  for (size_t i = 0; i < a->ports.size(); i++) {
    partition *p = find_partition(a, STATIC_CFG, i);
    // A partition reached by several ports is written once, for the first port that finds it.
    if (!p || std::find(made.begin(), made.end(), p) != made.end()) continue;
    made.push_back(p);
    std::vector<uint8_t> &c = p->contents;
    c.assign(p->size, 0xFF);
    if (is_c7a2(*a)) {
      // If the TLV segment cannot be added, this partition is left erased and the next one is
      // tried.
      if (!add_segment(&c, static_cfg_type)) continue;
      for (size_t k = 0; k < a->ports.size(); k++) {
        nvram_partition_t part = segment_at(&c, 0);
        // Each port gets its own copy of the same adapter VPD, tagged by its port index.
        tlv_append_to_partition(&part, tag_pf_static_vpd + port_index(a->ports[k]), a->vpd);
      }
      continue;
    }
    // The VPD must fit after offset 0x100: a 16 KiB partition takes up to 16128 bytes, otherwise
    // the partition stays erased.
    if (brena_static_vpd_offset + a->vpd.size() > c.size()) continue;
    std::fill(c.begin(), c.begin() + 16, 0);
    put_le32(c.data(), brena_static_magic);
    put_le16(c.data() + 4, 16);
    put_le32(c.data() + 8, static_cast<uint32_t>(brena_static_vpd_offset));
    put_le32(c.data() + 12, static_cast<uint32_t>(a->vpd.size()));
    // The checksum byte at offset 7 is 0 while summing, so storing the negated sum makes the 16
    // header bytes sum to 0.
    c[7] = static_cast<uint8_t>(0 - byte_sum({c.data(), 16}));
    std::copy(a->vpd.begin(), a->vpd.end(), c.begin() + brena_static_vpd_offset);
  }
}

void add_configurations(adapter *a) {
  write_static_cfg(a);
  // Errors from recording are collected here and ignored, since templates use only known kinds and
  // versions.
  std::string err;
  recorded_set r;
  switch (generation_of(*a)) {
    case 0x800:
      r.versions = {{"mcfw", "4.2.2.1003"}, {"bootrom", "4.2.2.1002"}};
      r.strings = {{"VD", "4.2.2.1003"}};
      for (size_t i = 0; i < a->ports.size(); i++) {
        // Each Brena port records its own copy of the common set plus a PHY version.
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
  // Reached through port 0; on C7A2 generations the dynamic partition has no port list, so it is
  // the shared one.
  p->contents.assign(p->size, 0xFF);
  add_segment(&p->contents.bytes(), TLV_PARTITION_TYPE_DYNAMIC_CONFIG);
  add_segment(&p->contents.bytes(), TLV_PARTITION_TYPE_DYNAMIC_CONFIG);
  // Dorran and Dorran2 ports share one record, written through the first.
  for (size_t i = 0; i < a->ports.size(); i++)
    if (i == 0 || generation_of(*a) == 0x900) record_port(a, i, r, &err);
  // Bundle metadata is recorded only where port 0 reaches a BUNDLE_METADATA partition, which
  // add_c7a2 gives only to Dorran2.
  if (find_partition(a, BUNDLE_METADATA, 0)) record_bundle(a, {{"bundle", "7.6.1.1006"}, {"bootrom", "5.1.0.1004"}}, &err);
}

std::string recorded_text(const adapter &a, size_t port) {
  const partition *p = find_partition(a, DYNAMIC_CFG, port);
  // The partition lookup runs before the port check, and either a missing partition or an
  // out-of-range port gives "none".
  if (!p || port >= a.ports.size()) return "none";
  std::string out = is_c7a2(a) ? c7a2_recorded_text(a, *p, port) : brena_recorded_text(a, *p, port);
  return out.empty() ? "none" : out;
}

std::string bundle_text(const adapter &a) {
  const partition *p = find_partition(a, BUNDLE_METADATA, 0);
  if (!p || segments(p->contents).empty()) return "";
  std::string out;
  for (const auto &k : kinds) {
    bool found;
    std::vector<uint8_t> v =
        k.c7a2_code ? find_item(p->contents, 0, tag_bundle_comp_ver + k.c7a2_code, &found) : std::vector<uint8_t>{};
    // A kind is listed only if it has a C7A2 code and its item is present with at least the 8
    // bytes of a version.
    if (!k.c7a2_code || !found || v.size() < 8) continue;
    out += (out.empty() ? "" : ", ") + std::string(k.name) + " " + version_text(v.data());
  }
  return out;
}

}  // namespace sim
