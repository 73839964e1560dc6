// The Brena dynamic configuration: a checksummed header with a firmware
// version table, and a dynamic VPD area elsewhere in the partition. The
// buffer stays in its on-flash (little-endian) form throughout; fields are
// read and written through the byte-order helpers, so a sync only has to
// set the checksum.
#include <cerrno>
#include <cstring>

#include "base/utils.h"
#include "config/dynamic_cfg_internal.h"
#include "config/vpd.h"

namespace {

using hdr = brena_mc_dynamic_config_hdr_t;
using entry = brena_mc_fw_version_t;
// The version table starts right after the header, and slot n sits n entries in, so a slot number
// is also its table index.
constexpr size_t header_size = sizeof(hdr);
constexpr size_t entry_size = sizeof(entry);

// Every header field is read through the little-endian helpers at its struct offset; the struct is
// used only for offsets, so host layout and byte order never matter.
uint32_t magic(const dynamic_cfg_part *p) { return get_le32(p->buffer + offsetof(hdr, magic)); }
size_t length(const dynamic_cfg_part *p) { return get_le16(p->buffer + offsetof(hdr, length)); }
size_t vpd_offset(const dynamic_cfg_part *p) { return get_le32(p->buffer + offsetof(hdr, dynamic_vpd_offset)); }
size_t vpd_length(const dynamic_cfg_part *p) { return get_le32(p->buffer + offsetof(hdr, dynamic_vpd_length)); }
size_t item_count(const dynamic_cfg_part *p) { return get_le32(p->buffer + offsetof(hdr, num_fw_version_items)); }

// The length field is 16 bits wide, so only the low 16 bits of v are stored.
void set_length(dynamic_cfg_part *p, size_t v) { put_le16(p->buffer + offsetof(hdr, length), static_cast<uint16_t>(v)); }
// Offset and length are set as a pair; every caller passes the area's new start together with its
// byte count.
void set_vpd_area(dynamic_cfg_part *p, size_t offset, size_t len) {
  put_le32(p->buffer + offsetof(hdr, dynamic_vpd_offset), static_cast<uint32_t>(offset));
  put_le32(p->buffer + offsetof(hdr, dynamic_vpd_length), static_cast<uint32_t>(len));
}
void set_item_count(dynamic_cfg_part *p, size_t v) {
  put_le32(p->buffer + offsetof(hdr, num_fw_version_items), static_cast<uint32_t>(v));
}

// Callers keep slot below item_count or below the table length they have just set; slot 3, for
// instance, lies at header_size + 3 * entry_size.
uint8_t *entry_at(dynamic_cfg_part *p, size_t slot) { return p->buffer + header_size + entry_size * slot; }

// Writes all five fields of one entry; the version's a, b, c, d go to w, x, y, z in that order.
void put_entry(uint8_t *e, uint32_t subtype, firmware_version v) {
  put_le32(e + offsetof(entry, fw_subtype), subtype);
  put_le16(e + offsetof(entry, version_w), v.a);
  put_le16(e + offsetof(entry, version_x), v.b);
  put_le16(e + offsetof(entry, version_y), v.c);
  put_le16(e + offsetof(entry, version_z), v.d);
}

// Sum modulo 256; the header is valid when the bytes of header and table, checksum byte included,
// sum to zero.
uint8_t byte_sum(const uint8_t *bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// The order of the checks matters: len is bounded by the buffer before the checksum reads len
// bytes, and vpd_offset is bounded by size before size - vpd_offset is taken, so neither the read
// nor the subtraction can run past the buffer. An offset equal to size with length 0 is accepted,
// which is the empty area decode builds.
bool header_is_valid(const dynamic_cfg_part *p) {
  size_t size = p->buffer_size;
  if (magic(p) != BRENA_DYNAMIC_CFG_MAGIC) return false;
  size_t len = length(p);
  if (len < header_size || len > size) return false;
  if (byte_sum(p->buffer, len) != 0) return false;
  if (vpd_offset(p) < len || vpd_offset(p) > size) return false;
  if (vpd_length(p) > size - vpd_offset(p)) return false;
  // The table may be longer than the items it holds but never shorter: with len = header_size + 2
  // * entry_size + 5, at most 2 items pass.
  return item_count(p) <= (len - header_size) / entry_size;
}

// The port's record and the room it has, or null when the area is empty.
uint8_t *vpd_record(dynamic_cfg_part *p) { return vpd_length(p) != 0 ? p->buffer + vpd_offset(p) : nullptr; }

}  // namespace

// Returns 0 whenever the buffer is large enough, either keeping a valid header untouched or
// rebuilding it; -1 with EINVAL is the only failure.
int brena_dynamic_cfg_decode(dynamic_cfg_part *part) {
  if (part->buffer_size < BRENA_DYNAMIC_CFG_MIN_SIZE) {
    errno = EINVAL;
    return -1;
  }
  if (header_is_valid(part)) return 0;
  // An empty table, and no VPD area until the VPD check makes one.
  std::memset(part->buffer, 0, header_size);
  // The checksum byte is left zero here; the rebuilt header only becomes valid once
  // brena_dynamic_cfg_seal runs at sync.
  put_le32(part->buffer + offsetof(hdr, magic), BRENA_DYNAMIC_CFG_MAGIC);
  set_length(part, header_size);
  // Offset buffer_size with length 0 places the empty area just past the end, which
  // header_is_valid accepts and vpd_record turns into null.
  set_vpd_area(part, part->buffer_size, 0);
  set_item_count(part, 0);
  return 0;
}

// Subtracting the current sum, which includes the checksum byte, from that byte makes the total
// zero whatever it held: byte 0x10 with sum 0x35 becomes 0xDB, and the new sum is 0x35 - 0x10 +
// 0xDB = 0x00 mod 256. Only the first length bytes are covered, so the VPD area lies outside the
// checksum.
void brena_dynamic_cfg_seal(dynamic_cfg_part *part) {
  uint8_t *csum = part->buffer + offsetof(hdr, csum);
  *csum = static_cast<uint8_t>(*csum - byte_sum(part->buffer, length(part)));
}

int brena_dynamic_cfg_sync(dynamic_cfg_context *ctx, progress_fn progress) {
  dynamic_cfg_part *part = ctx->part;
  // Any edit since decode leaves the sum stale; sealing before the write is what puts a valid
  // checksum on flash.
  brena_dynamic_cfg_seal(part);
  return dynamic_cfg_write_part(part, progress);
}

uint8_t *brena_dyn_vpd_buffer(dynamic_cfg_context *ctx) {
  uint8_t *record = vpd_record(ctx->part);
  // Only an area of length 0 gives null here; the bytes of a non-empty area are returned without
  // any check of their content.
  if (!record) errno = ENOENT;
  return record;
}

int brena_reset_dyn_vpd(dynamic_cfg_context *ctx) {
  dynamic_cfg_part *part = ctx->part;
  // The area moves to the partition's last bytes, which must not reach into
  // the header and version table.
  if (part->buffer_size < length(part) + VPD_DYNAMIC_INIT_LEN) {
    errno = ENOSPC;
    return -1;
  }
  // The previous area's offset and length are dropped; its old bytes stay where they were, except
  // those the new record overwrites.
  size_t offset = part->buffer_size - VPD_DYNAMIC_INIT_LEN;
  set_vpd_area(part, offset, VPD_DYNAMIC_INIT_LEN);
  std::memcpy(part->buffer + offset, vpd_dynamic_init, VPD_DYNAMIC_INIT_LEN);
  return 0;
}

// Fixed slots per image type; a PHY image gets one slot per port, 10 + port_index, so port 2 maps
// to slot 12. Port indexes of 0x10000 or more, and types not listed, give -1.
int make_nvram_type(const zqu_device *dev, image_type_e type) {
  switch (type) {
    case IMAGE_TYPE_MCFW: return 1;
    case IMAGE_TYPE_BOOTROM: return 7;
    case IMAGE_TYPE_PHY: return dev->port_index < 0x10000 ? 10 + static_cast<int>(dev->port_index) : -1;
    case IMAGE_TYPE_FPGA: return 13;
    case IMAGE_TYPE_FPGA_BACKUP: return 14;
    case IMAGE_TYPE_FCFW: return 15;
    case IMAGE_TYPE_CPLD: return 17;
    default: return -1;
  }
}

firmware_version brena_dynamic_cfg_get_version(dynamic_cfg_context *ctx, image_type_e type) {
  dynamic_cfg_part *part = ctx->part;
  int slot = make_nvram_type(ctx->zqu_dev, type);
  // An unknown type or a slot beyond the stored items reads as FIRMWARE_VERSION_NULL, never as an
  // error; the subtype is not returned.
  if (slot < 0 || static_cast<size_t>(slot) >= item_count(part)) return FIRMWARE_VERSION_NULL;
  const uint8_t *e = entry_at(part, static_cast<size_t>(slot));
  return {get_le16(e + offsetof(entry, version_w)), get_le16(e + offsetof(entry, version_x)),
          get_le16(e + offsetof(entry, version_y)), get_le16(e + offsetof(entry, version_z))};
}

int brena_dynamic_cfg_set_version(dynamic_cfg_context *ctx, image_type_e type, uint32_t subtype,
                                  firmware_version version, bool set_subtype) {
  dynamic_cfg_part *part = ctx->part;
  int found = make_nvram_type(ctx->zqu_dev, type);
  size_t count = item_count(part);
  size_t slot = found < 0 ? 0 : static_cast<size_t>(found);
  // A slot past the table grows the table up to and including that slot.
  if (found < 0 || slot >= count) {
    // The VPD area keeps its byte count, so the table may take only the rest. This cannot
    // underflow, since the VPD area always starts at or after the table end and lies inside the
    // buffer.
    size_t most = (part->buffer_size - header_size - vpd_length(part)) / entry_size;
    if (found < 0 || slot >= most) {
      errno = ENOSPC;
      return -1;
    }
    // slot < most guarantees new_length + vpd_length <= buffer_size, so the area moved below still
    // fits.
    size_t new_length = header_size + entry_size * (slot + 1);
    set_length(part, new_length);
    // When the grown table reaches into the VPD area, the whole area moves to start right after
    // the table; memmove because the old and new places can overlap.
    if (new_length > vpd_offset(part)) {
      std::memmove(part->buffer + new_length, part->buffer + vpd_offset(part), vpd_length(part));
      set_vpd_area(part, new_length, vpd_length(part));
    }
    // Entries between the old end and the new one stand for nothing yet.
    for (size_t i = count; i <= slot; ++i) put_entry(entry_at(part, i), BRENA_FW_SUBTYPE_EMPTY, FIRMWARE_VERSION_NULL);
    // With 2 items and slot 5, entries 2 to 5 are filled as empty and the count becomes 6.
    set_item_count(part, slot + 1);
  }
  // Neither the checksum nor flash is touched here; both wait for a sync.
  uint8_t *e = entry_at(part, slot);
  if (set_subtype) put_le32(e + offsetof(entry, fw_subtype), subtype);
  // Without set_subtype the entry keeps its stored subtype, which is BRENA_FW_SUBTYPE_EMPTY for a
  // slot just added; put_entry then rewrites it with the same value.
  put_entry(e, get_le32(e + offsetof(entry, fw_subtype)), version);
  return 0;
}

int brena_dynamic_cfg_set_string(dynamic_cfg_context *ctx, char key1, char key2, const char *text) {
  dynamic_cfg_part *part = ctx->part;
  uint8_t *record = vpd_record(part);
  // A missing or malformed record is replaced by the initial one first, so a delete or set always
  // works on a valid record.
  if (!record || !vpd_is_valid({record, vpd_length(part)})) {
    if (brena_reset_dyn_vpd(ctx) != 0) return -1;
    record = vpd_record(part);
  }
  // Null text deletes the keyword in place; the area never shrinks.
  if (!text) {
    vpd_delete(record, key1, key2);
    return 0;
  }
  size_t text_len = std::strlen(text);
  size_t used = vpd_used_len(record);
  // Room is reserved as if the keyword were new: the bytes already used, plus the text, plus three
  // bytes of overhead, even when the key exists already.
  size_t needed = used + text_len + 3;
  if (needed > vpd_length(part)) {
    // Grow the area downwards from the partition's end; when that would
    // reach the version table, it takes everything behind the table.
    size_t size = part->buffer_size;
    // With a 4096-byte partition, a table ending at 64 and needed 200, the area starts at 3896;
    // with needed 5000 it starts at 64 and spans 4032 bytes. The first test keeps size - needed
    // from being taken when needed exceeds size.
    size_t offset = needed <= size && size - needed >= length(part) ? size - needed : length(part);
    // memmove because the new place can overlap the old; only the used bytes are carried over.
    std::memmove(part->buffer + offset, record, used);
    set_vpd_area(part, offset, size - offset);
    record = part->buffer + offset;
  }
  // vpd_set gets the area's full current length as its room, and its result is returned as is.
  return vpd_set({record, vpd_length(part)}, key1, key2, {text, text_len});
}
