/*
 * Edits a VPD read-only resource in place: a resource header with a 16-bit data length, two-letter
 * keywords each with a one-byte value length, and an end tag. The "RV" keyword must be last, and
 * its first value byte makes the bytes from the record start through it sum to zero modulo 256.
 * vpd_set and vpd_delete shift the tail with memmove, rewrite the data length, then recompute that
 * checksum byte. Callers cannot set or delete "RV" itself.
 */
#include "config/vpd.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "base/utils.h"

const uint8_t vpd_dynamic_init[VPD_DYNAMIC_INIT_LEN] = {
    VPD_TAG_READ_ONLY, 0x08, 0x00,  // L = 8
    'V', 'D', 0x01, 0x00,           // family version, empty
    'R', 'V', 0x01, 0x24,           // checksum
    VPD_TAG_END,
};

namespace {

constexpr size_t keywords_start = sizeof(vpd_resource_hdr);

size_t data_len(const uint8_t *record) { return get_le16(record + offsetof(vpd_resource_hdr, length)); }

// Stores the used length minus 4, the inverse of vpd_used_len.
void set_used_len(uint8_t *record, size_t used) {
  assert(used >= 4 && used <= VPD_MAX_RECORD_LEN);
  put_le16(record + offsetof(vpd_resource_hdr, length), static_cast<uint16_t>(used - 4));
}

uint8_t byte_sum(const uint8_t *bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

bool has_key(const uint8_t *keyword, char key1, char key2) {
  return keyword[0] == static_cast<uint8_t>(key1) && keyword[1] == static_cast<uint8_t>(key2);
}

size_t keyword_size(const uint8_t *record, size_t offset) {
  return sizeof(vpd_keyword_hdr) + record[offset + offsetof(vpd_keyword_hdr, length)];
}

// The keyword that ends at the end tag: in a valid record, the "RV" holding
// the checksum. Looked up by position so that an earlier empty "RV", which
// is an ordinary keyword, is never taken for it.
size_t checksum_keyword(const uint8_t *record) {
  // Asserts rather than reading on if no keyword ends exactly at the data end.
  size_t end = data_len(record) + keywords_start;
  size_t offset = keywords_start;
  for (;;) {
    assert(offset + sizeof(vpd_keyword_hdr) <= end);
    size_t next = offset + keyword_size(record, offset);
    if (next == end) return offset;
    offset = next;
  }
}

void update_checksum(uint8_t *record) {
  size_t rv = checksum_keyword(record);
  assert(has_key(record + rv, 'R', 'V') && record[rv + offsetof(vpd_keyword_hdr, length)] != 0);
  size_t at = rv + sizeof(vpd_keyword_hdr);
  // Example: if the bytes before at sum to 0x37, storing 0xC9 makes the sum 0x100, which is 0 in a
  // byte.
  record[at] = static_cast<uint8_t>(0 - byte_sum(record, at));
}

}  // namespace

size_t vpd_used_len(const uint8_t *record) { return data_len(record) + 4; }

bool vpd_is_valid(std::span<const uint8_t> bytes) {
  const uint8_t *record = bytes.data();
  size_t available = bytes.size();
  if (record == nullptr || available <= 3 || record[0] != VPD_TAG_READ_ONLY) return false;
  size_t length = data_len(record);
  // The data length plus the 4 counted by vpd_used_len must fit in the given bytes.
  if (length + 4 > available) return false;
  if (record[length + keywords_start] != VPD_TAG_END) return false;
  if (length < 4) return false;

  bool checksum_seen = false;
  size_t offset = keywords_start;
  for (;;) {
    // offset < length here, so the keyword header and the checksum byte lie
    // before the end tag.
    size_t value_len = record[offset + offsetof(vpd_keyword_hdr, length)];
    size_t next = offset + sizeof(vpd_keyword_hdr) + value_len;
    // Only a non-empty "RV" carries a checksum; an empty one is an ordinary keyword.
    if (has_key(record + offset, 'R', 'V') && value_len != 0) {
      if (byte_sum(record, offset + sizeof(vpd_keyword_hdr) + 1) != 0) return false;
      checksum_seen = true;
    }
    if (next >= length) return checksum_seen && next == length + keywords_start;
    if (checksum_seen) return false;  // "RV" must be the last keyword
    offset = next;
  }
}

// Returns the offset of the first keyword with this key, or 0 if none; 0 serves as the marker
// because keywords start after the resource header.
size_t vpd_find(const uint8_t *record, char key1, char key2) {
  size_t end = data_len(record) + keywords_start;
  size_t offset = keywords_start;
  while (offset < end) {
    assert(offset + sizeof(vpd_keyword_hdr) <= end);
    if (has_key(record + offset, key1, key2)) return offset;
    offset += keyword_size(record, offset);
  }
  assert(offset == end);
  return 0;
}

void vpd_delete(uint8_t *record, char key1, char key2) {
  assert(!(key1 == 'R' && key2 == 'V'));
  size_t offset = vpd_find(record, key1, key2);
  if (offset == 0) return;
  size_t size = keyword_size(record, offset);
  size_t used = vpd_used_len(record);
  // Moves the rest of the used bytes, end tag included, left over the deleted keyword.
  std::memmove(record + offset, record + offset + size, used - (offset + size));
  set_used_len(record, used - size);
  update_checksum(record);
}

int vpd_set(std::span<uint8_t> bytes, char key1, char key2, std::string_view value) {
  uint8_t *record = bytes.data();
  size_t available = bytes.size();
  size_t length = value.size();
  assert(!(key1 == 'R' && key2 == 'V'));
  size_t offset = vpd_find(record, key1, key2);
  size_t current = offset != 0 ? keyword_size(record, offset) : 0;
  // The value must fit the one-byte length field, so 255 is the most; the record is left
  // untouched.
  if (length > 0xFF) {
    errno = EINVAL;
    return -1;
  }
  // Room is the smaller of the buffer size and VPD_MAX_RECORD_LEN; the room < used test keeps the
  // unsigned subtraction below from wrapping.
  size_t room = available < VPD_MAX_RECORD_LEN ? available : VPD_MAX_RECORD_LEN;
  size_t used = vpd_used_len(record);
  size_t size = sizeof(vpd_keyword_hdr) + length;
  // Replacing a keyword frees its current size: with room 40, used 30 and an existing 8-byte
  // keyword, a new keyword of up to 18 bytes fits.
  if (room < used || size > room - used + current) {
    errno = ENOSPC;
    return -1;
  }

  // A new keyword takes the place of "RV", pushing it back so it stays last.
  size_t position = offset != 0 ? offset : vpd_find(record, 'R', 'V');
  assert(position != 0);
  size_t tail = position + current;
  // Shifts everything after the old keyword, end tag included, to just after the new one; memmove
  // handles the overlap in either direction.
  std::memmove(record + position + size, record + tail, used - tail);
  record[position] = static_cast<uint8_t>(key1);
  record[position + 1] = static_cast<uint8_t>(key2);
  record[position + offsetof(vpd_keyword_hdr, length)] = static_cast<uint8_t>(length);
  if (length != 0) std::memmove(record + position + sizeof(vpd_keyword_hdr), value.data(), length);
  set_used_len(record, used + size - current);
  update_checksum(record);
  return 0;
}
