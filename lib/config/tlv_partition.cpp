/*
 * Keeps a checksummed partition image consistent on top of the generic TLV cursor. The first
 * segment must open with a header item with a 12-byte value and end with an 8-byte-value trailer
 * directly before END. The header's total length must equal the bytes used through END, both
 * generation fields must match, and all little-endian words through END must sum to zero modulo
 * 2^32. tlv_validate_partition checks these rules in order. Each content edit checks the framing,
 * calls the generic edit, then tlv_update_partition_len_and_cks, which rewrites the length, raises
 * the generation in both items and rebalances the checksum.
 */
#include "config/tlv_partition.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/utils.h"
#include "report/info_stream.h"

namespace {

// Value lengths without the tag and length words: 20 - 8 = 12 for the header and 16 - 8 = 8 for
// the trailer.
constexpr uint32_t header_length = sizeof(tlv_partition_header) - sizeof(tlv_item_hdr);
constexpr uint32_t trailer_length = sizeof(tlv_partition_trailer) - sizeof(tlv_item_hdr);
// Header, trailer and END: the smallest framed segment.
constexpr size_t min_framed_length = sizeof(tlv_partition_header) + sizeof(tlv_partition_trailer) + 4;

// Turns a word position into a byte pointer so fields go through get_le32/put_le32 at byte
// offsets.
uint8_t *bytes_of(uint32_t *at) { return reinterpret_cast<uint8_t *>(at); }

// Adds little-endian words modulo 2^32; length is in bytes and must be whole words, so 40 bytes
// sum 10 words.
uint32_t word_sum(const uint32_t *start, size_t length) {
  assert(length % 4 == 0);
  uint32_t sum = 0;
  for (size_t i = 0; i < length / 4; ++i) sum += get_le32(start + i);
  return sum;
}

// The trailer of a segment whose framing an update can rely on: the header
// item first, the trailer item directly before END. Null when the segment
// is not framed that way, so that no edit starts that the update could not
// finish inside the buffer.
uint32_t *framed_trailer(const tlv_cursor_t *cursor, size_t *used_length = nullptr) {
  // A fresh cursor from block and limit, so the check never depends on where the caller's cursor
  // stands.
  tlv_cursor_t scratch;
  if (tlv_init_cursor(&scratch, cursor->block, cursor->limit) != TLV_OK) return nullptr;
  if (tlv_tag(&scratch) != TLV_TAG_PARTITION_HEADER || tlv_length(&scratch) != header_length) return nullptr;
  size_t used = tlv_block_length_used(&scratch);
  // Below 40 bytes there is no room for header, trailer and END, and the subtraction below would
  // point before the block.
  if (used < min_framed_length) return nullptr;
  // The trailer has a fixed size and must sit right before the 4-byte END, so with used = 40 it
  // starts at byte 40 - 4 - 16 = 20, just after the header.
  uint8_t *trailer = bytes_of(cursor->block) + used - 4 - sizeof(tlv_partition_trailer);
  if (get_le32(trailer + offsetof(tlv_partition_trailer, tag)) != TLV_TAG_PARTITION_TRAILER ||
      get_le32(trailer + offsetof(tlv_partition_trailer, length)) != trailer_length)
    return nullptr;
  if (used_length != nullptr) *used_length = used;
  return reinterpret_cast<uint32_t *>(trailer);
}

bool is_framing_tag(uint32_t tag) {
  return tag == TLV_TAG_PARTITION_HEADER || tag == TLV_TAG_PARTITION_TRAILER;
}

// The framing items are this module's to maintain; callers edit content.
int check_content_edit(const tlv_cursor_t *cursor) {
  if (framed_trailer(cursor) == nullptr) return TLV_CORRUPT_BLOCK;
  // Standing on the first item means standing on the header; the tag test also catches a framing
  // tag met anywhere else.
  if (cursor->current == cursor->block || is_framing_tag(tlv_tag(cursor))) return TLV_BAD_ARG;
  return TLV_OK;
}

void put_header_field(nvram_partition_t *partition, size_t offset, uint32_t value) {
  put_le32(bytes_of(partition->data) + offset, value);
}

void report(const char *format, const char *desc) { std::fprintf(info_stream(), zq_text(format), desc); }

}  // namespace

// Linear lookup of a printable name for a partition type; a type not in the table gets the unknown
// text.
const char *partition_type_desc(uint16_t type) {
  static constexpr struct {
    uint16_t type;
    const char *desc;
  } table[] = {
      {0x0100, "MC firmware image"},
      {0x0200, "Backup MC firmware image"},
      {0x0300, "Expansion ROM image"},
      {0x0400, "Static configuration"},
      {0x0500, "Dynamic configuration"},
      {0x0600, "Exp ROM configuration (port 0)"},
      {0x0601, "Exp ROM configuration (port 1)"},
      {0x0602, "Exp ROM configuration (port 2)"},
      {0x0603, "Exp ROM configuration (port 3)"},
      {0x0700, "Non-volatile log"},
      {0x0800, "Device state dump storage"},
      {0xFFFE, "Recovery partition map"},
      {0xFFFF, "Partition map"},
  };
  for (const auto &entry : table)
    if (entry.type == type) return zq_text(entry.desc);
  return zq_text("<unknown>");
}

// Checks run in a fixed order and stop at the first failure, printing one line and returning 1; 0
// means every check passed. On success the walk leaves the cursor on END.
int tlv_validate_partition(nvram_partition_t *partition) {
  const char *desc = partition_type_desc(partition->type);
  tlv_cursor_t *cursor = &partition->tlv_cursor;

  if (tlv_check_position(cursor) != TLV_OK) {
    report("(%s: TLV cursor in broken state initially)\n", desc);
    return 1;
  }
  // An erased first word reads as the invalid tag, meaning nothing was written at the start.
  if (tlv_rewind(cursor) != TLV_OK || tlv_tag(cursor) == TLV_TAG_INVALID) {
    report("(%s: empty flash found at start of partition)\n", desc);
    return 1;
  }
  uint32_t *header = cursor->current;
  if (tlv_tag(cursor) != TLV_TAG_PARTITION_HEADER) {
    std::fprintf(info_stream(), zq_text("(%s: first tag %x is not the partition header magic tag %x)\n"), desc,
                 tlv_tag(cursor), TLV_TAG_PARTITION_HEADER);
    return 1;
  }
  if (tlv_length(cursor) != header_length) {
    std::fprintf(info_stream(), zq_text("(%s: partition header tag is wrong size: got %u, but wanted %u)\n"), desc,
                 static_cast<unsigned>(tlv_length(cursor)), header_length);
    return 1;
  }
  // A find result other than found or not found is an internal error rather than a content fault,
  // so it goes to stderr instead of the info stream.
  int rc = tlv_find(cursor, TLV_TAG_PARTITION_TRAILER);
  if (rc == TLV_NOT_FOUND) {
    report("(%s: no partition trailer found)\n", desc);
    return 1;
  }
  if (rc != TLV_OK) {
    std::fprintf(stderr, zq_text("Unexpected error %d stripping partition trailer?\n"), rc);
    return 1;
  }
  if (tlv_length(cursor) != trailer_length) {
    std::fprintf(info_stream(), zq_text("(%s: partition trailer tag is wrong size: got %u, but wanted %u)\n"), desc,
                 static_cast<unsigned>(tlv_length(cursor)), trailer_length);
    return 1;
  }
  uint32_t *trailer = cursor->current;
  // No item may sit between the trailer and END.
  if (tlv_advance(cursor) != TLV_OK || tlv_tag(cursor) != TLV_TAG_END) {
    report("(%s: partition trailer is not the final tag)\n", desc);
    return 1;
  }
  if (get_le32(bytes_of(header) + offsetof(tlv_partition_header, generation)) !=
      get_le32(bytes_of(trailer) + offsetof(tlv_partition_trailer, generation))) {
    report("(%s: header and trailer generation counts do not match)\n", desc);
    return 1;
  }
  size_t used = tlv_block_length_used(cursor);
  if (get_le32(bytes_of(header) + offsetof(tlv_partition_header, total_length)) != used) {
    report("(%s: total length field in header does not match content)\n", desc);
    return 1;
  }
  // The stored checksum makes the sum over every used word, END included, wrap to zero; a failing
  // block is dumped.
  if (word_sum(cursor->block, used) != 0) {
    report("(%s: checksum is incorrect)\n", desc);
    tlv_dump_all(cursor);
    return 1;
  }
  return 0;
}

// Needs the framing intact and the caller's cursor still valid; it writes the length and both
// generations first and the checksum last, since the sum covers those fields.
int tlv_update_partition_len_and_cks(tlv_cursor_t *cursor) {
  size_t used = 0;
  uint32_t *trailer_words = framed_trailer(cursor, &used);
  if (trailer_words == nullptr) return TLV_CORRUPT_BLOCK;
  // The caller's cursor must still stand somewhere valid; the length itself
  // comes from the fresh walk above, which no stale cursor can mislead.
  tlv_cursor_t copy = *cursor;
  if (tlv_block_length_used(&copy) == 0) return TLV_CORRUPT_BLOCK;

  uint8_t *header = bytes_of(cursor->block);
  uint8_t *trailer = bytes_of(trailer_words);
  // The generation wraps from 0xFFFFFFFF to 0 like any uint32_t.
  uint32_t generation = get_le32(header + offsetof(tlv_partition_header, generation)) + 1;
  put_le32(header + offsetof(tlv_partition_header, total_length), static_cast<uint32_t>(used));
  put_le32(header + offsetof(tlv_partition_header, generation), generation);
  put_le32(trailer + offsetof(tlv_partition_trailer, generation), generation);

  // Taking the current sum off the stored checksum brings the sum to zero.
  uint32_t sum = word_sum(cursor->block, used);
  uint8_t *checksum = trailer + offsetof(tlv_partition_trailer, checksum);
  // sum already includes the old checksum word. Example: other words sum to 0x10 and the checksum
  // holds 0x5, so sum is 0x15; storing 0x5 - 0x15 = 0xFFFFFFF0 makes the total 0x10 + 0xFFFFFFF0 =
  // 0 modulo 2^32.
  put_le32(checksum, get_le32(checksum) - sum);
  return TLV_OK;
}

int tlv_append_to_partition(nvram_partition_t *partition, uint32_t tag, std::span<const uint8_t> value) {
  size_t length = value.size();
  tlv_cursor_t *cursor = &partition->tlv_cursor;
  // Header and trailer items are maintained only by this module.
  if (is_framing_tag(tag)) return TLV_BAD_ARG;
  uint32_t *last_end = tlv_last_segment_end(cursor);
  // Room is counted in words between the end of the last segment and the limit; a null limit or an
  // end already at the limit leaves none. A 5-byte value needs 2 value words, 2 header words and 1
  // END word: 5 words.
  size_t room = cursor->limit != nullptr && last_end < cursor->limit ? cursor->limit - last_end : 0;
  // The item's header and padded value, then the END word.
  if (length / 4 + (length % 4 != 0) + 3 > room) return TLV_NO_SPACE;

  // The insert is made with the cursor on the trailer; the update afterwards fails unless the
  // trailer still sits directly before END.
  int rc = tlv_find(cursor, TLV_TAG_PARTITION_TRAILER);
  if (rc != TLV_OK) return rc;
  if (framed_trailer(cursor) == nullptr) return TLV_CORRUPT_BLOCK;
  if ((rc = tlv_insert(cursor, tag, value)) != TLV_OK) return rc;
  return tlv_update_partition_len_and_cks(cursor);
}

// A found tag is modified in place, a missing one appended; any other find result is returned
// unchanged.
int tlv_update_or_append_to_partition(nvram_partition_t *partition, uint32_t tag, std::span<const uint8_t> value) {
  if (is_framing_tag(tag)) return TLV_BAD_ARG;
  int rc = tlv_find(&partition->tlv_cursor, tag);
  if (rc == TLV_OK) return tlv_modify_in_partition(&partition->tlv_cursor, value);
  if (rc == TLV_NOT_FOUND) return tlv_append_to_partition(partition, tag, value);
  return rc;
}

int tlv_modify_in_partition(tlv_cursor_t *cursor, std::span<const uint8_t> value) {
  // Framing is checked before the generic edit, so a block the update would reject is never
  // edited; a failed edit skips the update.
  int rc = check_content_edit(cursor);
  if (rc == TLV_OK) rc = tlv_modify(cursor, value);
  if (rc == TLV_OK) rc = tlv_update_partition_len_and_cks(cursor);
  return rc;
}

int tlv_delete_from_partition(tlv_cursor_t *cursor) {
  // Same order as modifying: framing check, generic delete, then length, generation and checksum
  // update.
  int rc = check_content_edit(cursor);
  if (rc == TLV_OK) rc = tlv_delete(cursor);
  if (rc == TLV_OK) rc = tlv_update_partition_len_and_cks(cursor);
  return rc;
}

int tlv_zero_partition_preset(nvram_partition_t *partition) {
  // Validation first, so the update cannot fail here, as the assert records; the update also
  // raises the generation.
  if (tlv_validate_partition(partition) != 0) return 1;
  put_le16(bytes_of(partition->data) + offsetof(tlv_partition_header, preset), 0);
  int rc = tlv_update_partition_len_and_cks(&partition->tlv_cursor);
  assert(rc == TLV_OK);
  (void)rc;
  return 0;
}

int tlv_set_partition_generation(nvram_partition_t *partition, uint32_t generation) {
  if (tlv_validate_partition(partition) != 0) return 1;
  put_header_field(partition, offsetof(tlv_partition_header, generation), generation);
  tlv_cursor_t *cursor = &partition->tlv_cursor;
  // After validation a trailer exists, so this find succeeds.
  int rc = tlv_find(cursor, TLV_TAG_PARTITION_TRAILER);
  assert(rc == TLV_OK);
  put_le32(bytes_of(cursor->current) + offsetof(tlv_partition_trailer, generation), generation);
  rc = tlv_update_partition_len_and_cks(cursor);
  assert(rc == TLV_OK);
  (void)rc;
  return 0;
}

int tlv_increment_partition_generation(nvram_partition_t *partition) {
  // An invalid handle has no buffer; validation then reports it.
  bool readable = partition->data != nullptr && partition->length >= sizeof(tlv_partition_header);
  uint32_t generation = readable ? tlv_get_partition_generation(partition->data) : 0;
  return tlv_set_partition_generation(partition, generation + 1);
}

// Reads header bytes 12 to 15 with no check of the buffer or its framing.
uint32_t tlv_get_partition_generation(const void *buffer) {
  return get_le32(static_cast<const uint8_t *>(buffer) + offsetof(tlv_partition_header, generation));
}

int tlv_init_partition_from_buffer(nvram_partition_t *partition, std::span<uint8_t> buffer) {
  uint8_t *bytes = buffer.data();
  size_t size = buffer.size();
  size_t type_end = offsetof(tlv_partition_header, type_id) + sizeof(uint16_t);
  // A buffer under 10 bytes cannot hold the type field and gets type 0.
  partition->type = size >= type_end ? get_le16(bytes + offsetof(tlv_partition_header, type_id)) : 0;
  // Clamped so a size beyond 32 bits still fits the length field.
  partition->length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  partition->data = reinterpret_cast<uint32_t *>(bytes);
  // A ragged tail shorter than a word is never part of an item.
  tlv_init_cursor(&partition->tlv_cursor, bytes, partition->data + partition->length / 4);
  int rc = tlv_validate_partition(partition);
  // The zeroed record has null data, which tlv_increment_partition_generation treats as
  // unreadable.
  if (rc != 0) std::memset(partition, 0, sizeof *partition);
  return rc;
}

// Builds a fresh dynamic configuration image in the buffer and reports through full validation
// whether it came out valid.
int tlv_init_dynamic_config_buf(std::span<uint8_t> buffer) {
  if (buffer.size() < TLV_DYNAMIC_CONFIG_MIN_SIZE) return TLV_BAD_ARG;
  // The 0xFF fill makes unwritten words read as erased flash, the invalid tag.
  std::memset(buffer.data(), 0xFF, buffer.size());
  tlv_init_block(buffer.data());
  tlv_cursor_t cursor;
  // Limit one past the last whole word, as tlv_init_partition_from_buffer computes it.
  tlv_init_cursor(&cursor, buffer.data(), reinterpret_cast<uint32_t *>(buffer.data()) + buffer.size() / 4);

  // Zero-initialised, so preset, total_length and the trailer's checksum start at 0; the update
  // fills in length and checksum.
  uint8_t header[sizeof(tlv_partition_header)] = {};
  put_le32(header + offsetof(tlv_partition_header, tag), TLV_TAG_PARTITION_HEADER);
  put_le32(header + offsetof(tlv_partition_header, length), header_length);
  put_le16(header + offsetof(tlv_partition_header, type_id), TLV_PARTITION_TYPE_DYNAMIC_CONFIG);
  // Generation 1 in both framing items; the update raises both to 2.
  put_le32(header + offsetof(tlv_partition_header, generation), 1);
  write_tlv_item(&cursor, header);

  uint8_t trailer[sizeof(tlv_partition_trailer)] = {};
  put_le32(trailer + offsetof(tlv_partition_trailer, tag), TLV_TAG_PARTITION_TRAILER);
  put_le32(trailer + offsetof(tlv_partition_trailer, length), trailer_length);
  put_le32(trailer + offsetof(tlv_partition_trailer, generation), 1);
  write_tlv_item(&cursor, trailer);

  // Too small a buffer has no trailer now; validation below says so.
  tlv_update_partition_len_and_cks(&cursor);
  // A throwaway record: only the validation result is returned, and the image stays in the
  // caller's buffer.
  nvram_partition_t partition = {};
  return tlv_init_partition_from_buffer(&partition, buffer);
}
