// The C7A2 dynamic configuration and bundle metadata: a chain of TLV
// segments, each holding the version and subtype items and the dynamic VPD.
#include "base/utils.h"
#include "config/vpd.h"
#include "model/dynamic_cfg_image_internal.h"

namespace sim::cfg_image {

namespace {

// Writes the same item into each segment of the chain, first to last; at the first segment without
// room it stops with false and *err set, and the segments before it keep their new value.
bool put_item_everywhere(std::vector<uint8_t> *c, uint32_t tag, std::span<const uint8_t> value, std::string *err) {
  // An edit of one segment moves those behind it: find each afresh (once
  // per segment: each search sums the whole chain).
  for (size_t i = 0;; i++) {
    std::vector<size_t> segs = segments(*c);
    // The count is read again on each pass, so the loop stops at whatever chain segments() still
    // recognises after the previous edit.
    if (i >= segs.size()) break;
    nvram_partition_t part = segment_at(c, segs[i]);
    if (tlv_update_or_append_to_partition(&part, tag, value) != TLV_OK) {
      *err = "no room in the dynamic configuration";
      return false;
    }
  }
  return true;
}

}  // namespace

// Offsets of the framed segments of the chain.
std::vector<size_t> segments(const std::vector<uint8_t> &c) {
  std::vector<size_t> out;
  size_t off = 0;
  // A segment is accepted only if all of these hold: it is at least 40 bytes, starts with the
  // header tag, fits in what is left, is a multiple of 4 and has the trailer tag 20 bytes before
  // its end. For example, a total of 1024 means the trailer tag is read at offset 1004. The first
  // segment that fails ends the chain, so a bad segment hides every segment behind it.
  while (c.size() - off >= 40) {
    const uint8_t *s = c.data() + off;
    uint32_t total = get_le32(s + offsetof(tlv_partition_header, total_length));
    if (get_le32(s) != TLV_TAG_PARTITION_HEADER || total < 40 || total > c.size() - off || total % 4) break;
    if (get_le32(s + total - 20) != TLV_TAG_PARTITION_TRAILER) break;
    uint32_t sum = 0;
    // The little-endian words are summed modulo 2^32, and a framed segment's words must come to
    // zero.
    for (size_t i = 0; i < total; i += 4) sum += get_le32(s + i);
    if (sum != 0) break;
    out.push_back(off);
    off += total;
  }
  return out;
}

// The view runs from off to the end of the whole buffer rather than to the segment's total_length,
// so an update can grow the segment into the free space behind it. It points into c's storage and
// is usable only while c is not resized.
nvram_partition_t segment_at(std::vector<uint8_t> *c, size_t off) {
  nvram_partition_t part{};
  part.type = get_le16(c->data() + off + offsetof(tlv_partition_header, type_id));
  part.length = static_cast<uint32_t>(c->size() - off);
  part.data = reinterpret_cast<uint32_t *>(c->data() + off);
  tlv_init_cursor(&part.tlv_cursor, part.data, part.data + part.length / 4);
  return part;
}

// Finds a tag in the segment at off; the value, or empty with *found false.
std::vector<uint8_t> find_item(const std::vector<uint8_t> &c, size_t off, uint32_t tag, bool *found) {
  // The cursor only reads here; no copy of the partition (64 KiB) per lookup.
  nvram_partition_t part = segment_at(const_cast<std::vector<uint8_t> *>(&c), off);
  *found = tlv_find(&part.tlv_cursor, tag) == TLV_OK;
  if (!*found) return {};
  const uint8_t *v = tlv_value(&part.tlv_cursor);
  return std::vector<uint8_t>(v, v + tlv_length(&part.tlv_cursor));
}

// Adds an empty framed segment of the given type behind the existing chain.
bool add_segment(std::vector<uint8_t> *c, uint16_t type) {
  std::vector<size_t> segs = segments(*c);
  size_t off = 0;
  // The new segment starts right after the last framed one, or at 0 when there is none.
  if (!segs.empty()) off = segs.back() + get_le32(c->data() + segs.back() + offsetof(tlv_partition_header, total_length));
  if (tlv_init_dynamic_config_buf({c->data() + off, c->size() - off}) != 0) return false;
  // Patching type_id changes a header word, so the length and checksum are set again; without
  // that, the word sum would no longer be zero and segments() would drop the segment.
  if (type != TLV_PARTITION_TYPE_DYNAMIC_CONFIG) {
    put_le16(c->data() + off + offsetof(tlv_partition_header, type_id), type);
    nvram_partition_t part = segment_at(c, off);
    tlv_update_partition_len_and_cks(&part.tlv_cursor);
  }
  return true;
}

bool record_c7a2(adapter *a, partition *p, size_t port, const recorded_set &r, std::string *err) {
  std::vector<uint8_t> &c = p->contents;
  // An empty or unframed partition first gets one dynamic configuration segment to write into.
  if (segments(c).empty() && !add_segment(&c, TLV_PARTITION_TYPE_DYNAMIC_CONFIG)) {
    *err = "partition too small";
    return false;
  }
  for (const auto &[name, text] : r.versions) {
    const kind_info *k = find_kind(name);
    version4 v;
    // Phy and cpld have no C7A2 code, so naming them fails the whole call. Items already written
    // for earlier entries in r.versions stay.
    if (!k || !k->c7a2_code || !parse_version(text, &v)) {
      *err = "cannot record " + name + " " + text;
      return false;
    }
    uint8_t value[8], subtype[4];
    for (int i = 0; i < 4; i++) put_le16(value + 2 * i, v.w[i]);
    put_le32(subtype, subtype_of(a, k->nv_kind, port));
    if (!put_item_everywhere(&c, tag_fw_version + k->c7a2_code, value, err) ||
        !put_item_everywhere(&c, tag_fw_subtype + k->c7a2_code, subtype, err))
      return false;
  }
  if (r.strings.empty()) return true;
  // On generation 0x900 each port gets its own tag, offset by its port index; otherwise a single
  // global tag is used.
  uint32_t tag = generation_of(*a) == 0x900 ? tag_pf_dynamic_vpd + port_index(a->ports[port]) : tag_global_dynamic_vpd;
  bool found;
  // The VPD is read from the first segment only, then written back to every segment.
  std::vector<uint8_t> record = find_item(c, segments(c).front(), tag, &found);
  if (!found || !vpd_is_valid(record)) record = initial_vpd();
  // The record is cut to its used length before the strings are set, so the written item carries
  // no unused tail.
  record.resize(vpd_used_len(record.data()));
  for (const auto &[key, text] : r.strings)
    if (!set_vpd_string(&record, key, text, err)) return false;
  return put_item_everywhere(&c, tag, record, err);
}

std::string c7a2_recorded_text(const adapter &a, const partition &p, size_t port) {
  std::string out;
  std::vector<size_t> segs = segments(p.contents);
  // Without a single framed segment, nothing is read.
  if (segs.empty()) return "unreadable";
  for (const auto &k : kinds) {
    bool found;
    std::vector<uint8_t> v = k.c7a2_code ? find_item(p.contents, 0, tag_fw_version + k.c7a2_code, &found)
                                         : std::vector<uint8_t>{};
    // Items shorter than the four version words are skipped instead of being printed.
    if (!k.c7a2_code || !found || v.size() < 8) continue;
    out += (out.empty() ? "" : ", ") + std::string(k.name) + " " + version_text(v.data());
  }
  uint32_t tag = generation_of(a) == 0x900 ? tag_pf_dynamic_vpd + port_index(a.ports[port]) : tag_global_dynamic_vpd;
  bool found;
  std::vector<uint8_t> record = find_item(p.contents, 0, tag, &found);
  if (found) describe_vpd(record, &out);
  // The segment count is shown only when the chain has more than one.
  if (segs.size() > 1) out += (out.empty() ? "" : ", ") + std::to_string(segs.size()) + " segments";
  return out;
}

}  // namespace sim::cfg_image
