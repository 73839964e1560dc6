/*
 * Reads and edits a block of little-endian 32-bit words holding TLV items: a tag word, a length
 * word in bytes, then the value padded to whole words, with an END tag word closing the list. A
 * cursor keeps the block start, the current item, the END once found, and a limit word that no
 * item may reach. Every access re-runs the position rules, and a failed check clears current so
 * later calls fail until a rewind. Insert, modify and delete shift everything from the current
 * item through the END of the last segment stored back to back in the block, so later segments
 * move with the edit. Words freed at the tail are reset to the erased value 0xFF.
 */
#include "config/tlv.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/utils.h"
#include "report/info_stream.h"

namespace {

// Words are read and written through the little-endian helpers, so the block keeps its on-flash
// byte order on any host.
uint32_t word_at(const uint32_t *at) { return get_le32(at); }
void set_word(uint32_t *at, uint32_t value) { put_le32(at, value); }
uint8_t *bytes_of(uint32_t *at) { return reinterpret_cast<uint8_t *>(at); }

// Rounds up: length 5 takes 2 value words, and 4 in all with tag and length; length 0 takes no
// value word, so an empty item is 2 words.
size_t value_words(size_t length) { return length / 4 + (length % 4 != 0); }
size_t item_words(size_t length) { return 2 + value_words(length); }

// Lengths are 32-bit on flash; anything longer can never be stored.
constexpr size_t max_length = 0xFFFFFFFFu;

// The position rules, without touching the cursor. Word counts rather than
// pointer sums keep every comparison inside [block, limit].
int position_code(const tlv_cursor_t *cursor, const uint32_t *at) {
  // A cursor cleared by an earlier failure has a null current and lands here as TLV_BAD_ARG.
  if (at == nullptr || cursor->block == nullptr || cursor->limit == nullptr) return TLV_BAD_ARG;
  // limit itself is never a valid position; it is the word kept spare.
  if (at < cursor->block || at >= cursor->limit) return TLV_BAD_ARG;
  if (word_at(at) == TLV_TAG_END) return TLV_OK;
  size_t room = static_cast<size_t>(cursor->limit - at);
  // Fewer than two words cannot hold a tag and its length.
  if (room < 2) return TLV_CORRUPT_BLOCK;
  // The item itself plus one word left over for an END.
  if (value_words(word_at(at + 1)) + 3 > room) return TLV_CORRUPT_BLOCK;
  return TLV_OK;
}

bool on_item(const tlv_cursor_t *cursor) {
  return position_code(cursor, cursor->current) == TLV_OK && word_at(cursor->current) != TLV_TAG_END;
}

// Clearing current on failure makes every later call fail until a rewind; reaching END records it
// in end, which later shifts rely on.
int apply_position_rules(tlv_cursor_t *cursor) {
  int rc = position_code(cursor, cursor->current);
  if (rc != TLV_OK)
    cursor->current = nullptr;
  else if (word_at(cursor->current) == TLV_TAG_END)
    cursor->end = cursor->current;
  return rc;
}

// Only meaningful after the position rules have passed for at.
uint32_t *next_item(uint32_t *at) { return at + item_words(word_at(at + 1)); }

// Pad bytes are zeroed before the value goes in, whatever the buffer held.
uint32_t *tlv_write(uint32_t *at, uint32_t tag, const void *data, size_t length) {
  set_word(at, tag);
  set_word(at + 1, static_cast<uint32_t>(length));
  if (length != 0) {
    // The last value word is zeroed before the copy, so the pad bytes end up zero: for length 5
    // the second value word is zeroed, then the 5 bytes fill the first value word and the first
    // byte of the second.
    set_word(at + 2 + value_words(length) - 1, 0);
    std::memmove(at + 2, data, length);
  }
  return at + item_words(length);
}

// Moves the words [from, last] (last inclusive) so that they start at to.
void move_tail(uint32_t *to, uint32_t *from, uint32_t *last) {
  // from == last + 1 is the empty range, which moves nothing.
  assert(from <= last + 1);
  std::memmove(to, from, static_cast<size_t>(last + 1 - from) * 4);
}

// Erased flash reads as 0xFF; vacated words must look the same.
void erase_words(uint32_t *at, size_t words) { std::memset(at, 0xFF, words * 4); }

int check_new_value(const void *data, size_t length) {
  if (data == nullptr && length != 0) return TLV_BAD_ARG;
  // A value too long for the 32-bit length word can never be stored.
  if (length > max_length) return TLV_NO_SPACE;
  return TLV_OK;
}

// The last END may move at most to limit - 1: with limit - last_end = 3, a growth of 2 fits and
// puts the END on limit - 1, while a growth of 3 does not.
bool fits(const tlv_cursor_t *cursor, const uint32_t *last_end, size_t growth_words) {
  return static_cast<size_t>(cursor->limit - last_end) >= growth_words + 1;
}

// Prints the offset, the hex bytes, " xx" for each byte missing from a short last line, then
// printable ASCII with '.' for the rest; per_line must stay below the 17-byte text buffer.
void hexdump(const uint8_t *data, size_t length, size_t per_line) {
  char text[17];
  assert(per_line < sizeof text);
  for (size_t offset = 0; offset < length; offset += per_line) {
    size_t count = length - offset < per_line ? length - offset : per_line;
    std::fprintf(info_stream(), "  +%04x:", static_cast<unsigned>(offset));
    for (size_t i = 0; i < count; ++i) {
      uint8_t byte = data[offset + i];
      std::fprintf(info_stream(), " %02x", byte);
      text[i] = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
    }
    for (size_t i = count; i < per_line; ++i) std::fputs(" xx", info_stream());
    text[count] = '\0';
    std::fprintf(info_stream(), "   %s\n", text);
  }
}

}  // namespace

// Only the first word is written; the block is then an empty list whose END is at its start.
void tlv_init_block(void *block) { set_word(static_cast<uint32_t *>(block), TLV_TAG_END); }

int tlv_init_cursor(tlv_cursor_t *cursor, void *block, void *limit) {
  cursor->block = static_cast<uint32_t *>(block);
  cursor->current = cursor->block;
  // end is filled in later, by tlv_require_end or by any walk that reaches END.
  cursor->end = nullptr;
  cursor->limit = static_cast<uint32_t *>(limit);
  return apply_position_rules(cursor);
}

int tlv_init_cursor_from_size(tlv_cursor_t *cursor, std::span<uint8_t> block) {
  auto *words = reinterpret_cast<uint32_t *>(block.data());
  size_t size = block.size();
  // A buffer without a whole spare word leaves nothing usable.
  uint32_t *limit = size >= 4 ? words + (size / 4 - 1) : words;
  return tlv_init_cursor(cursor, words, limit);
}

int tlv_check_position(tlv_cursor_t *cursor) { return apply_position_rules(cursor); }

int tlv_rewind(tlv_cursor_t *cursor) {
  cursor->current = cursor->block;
  return apply_position_rules(cursor);
}

// Advancing from END ends the walk with TLV_NOT_FOUND and a cleared cursor; otherwise the step
// over the item is checked again, so a corrupt next item stops the walk with its code.
int tlv_advance(tlv_cursor_t *cursor) {
  int rc = apply_position_rules(cursor);
  if (rc != TLV_OK) return rc;
  if (cursor->current == cursor->end) {
    cursor->current = nullptr;
    return TLV_NOT_FOUND;
  }
  cursor->current = next_item(cursor->current);
  return apply_position_rules(cursor);
}

// Always searches from the block start and stops on the first item with the tag; a corrupt item
// before it ends the search with its code and a cleared cursor.
int tlv_find(tlv_cursor_t *cursor, uint32_t tag) {
  int rc = tlv_rewind(cursor);
  while (rc == TLV_OK) {
    if (word_at(cursor->current) == tag) return TLV_OK;
    rc = tlv_advance(cursor);
  }
  return rc;
}

// On success the cursor stays where it was; on failure current has already been cleared by the
// search.
int tlv_require_end(tlv_cursor_t *cursor) {
  if (cursor->end != nullptr) return TLV_OK;
  uint32_t *saved = cursor->current;
  int rc = tlv_find(cursor, TLV_TAG_END);
  if (rc == TLV_OK) cursor->current = saved;
  return rc;
}

size_t tlv_block_length_used(tlv_cursor_t *cursor) {
  if (apply_position_rules(cursor) != TLV_OK || tlv_require_end(cursor) != TLV_OK) return 0;
  // Counts bytes through the END word: an END at word 5 gives 24. Any failure gives 0.
  return static_cast<size_t>(cursor->end + 1 - cursor->block) * 4;
}

// Segments lie back to back, each starting on the word after the previous END and sharing the
// cursor's limit. The walk stops at the first start that is not a valid list and returns the last
// END seen, or block when even the first segment has none.
uint32_t *tlv_last_segment_end(const tlv_cursor_t *cursor) {
  uint32_t *result = cursor->block;
  uint32_t *start = cursor->block;
  for (;;) {
    tlv_cursor_t scratch;
    if (tlv_init_cursor(&scratch, start, cursor->limit) != TLV_OK) break;
    if (tlv_require_end(&scratch) != TLV_OK) break;
    result = scratch.end;
    start = scratch.end + 1;
  }
  return result;
}

uint32_t tlv_tag(const tlv_cursor_t *cursor) {
  // END yields its own tag; only an invalid position gives TLV_TAG_INVALID.
  if (position_code(cursor, cursor->current) != TLV_OK) return TLV_TAG_INVALID;
  return word_at(cursor->current);
}

size_t tlv_length(const tlv_cursor_t *cursor) {
  // 0 both for END and for an invalid position, so a length of 0 alone does not tell an empty item
  // from no item.
  return on_item(cursor) ? word_at(cursor->current + 1) : 0;
}

uint8_t *tlv_value(const tlv_cursor_t *cursor) {
  return on_item(cursor) ? bytes_of(cursor->current + 2) : nullptr;
}

void *tlv_item(const tlv_cursor_t *cursor) { return on_item(cursor) ? cursor->current : nullptr; }

// Inserts before current, so at END it appends. Everything from current through the last segment's
// END moves up by the item's words: a 6-byte value takes 4, so with current at word 3 and the last
// END at word 10, words 3 to 10 move to 7 to 14, and limit must be at least 15.
int tlv_insert(tlv_cursor_t *cursor, uint32_t tag, std::span<const uint8_t> value) {
  const uint8_t *data = value.data();
  size_t length = value.size();
  int rc = apply_position_rules(cursor);
  if (rc != TLV_OK) return rc;
  if (tag == TLV_TAG_END) return TLV_BAD_ARG;
  if ((rc = check_new_value(data, length)) != TLV_OK) return rc;
  // end must be known here because it is moved along with the tail.
  if ((rc = tlv_require_end(cursor)) != TLV_OK) return rc;
  // Shifting through the last segment's END, not just this list's, moves any later segments along
  // with the edit.
  uint32_t *last_end = tlv_last_segment_end(cursor);
  assert(cursor->current <= last_end);
  size_t size = item_words(length);
  if (!fits(cursor, last_end, size)) return TLV_NO_SPACE;

  move_tail(cursor->current + size, cursor->current, last_end);
  cursor->end += size;
  // The cursor stays on the new item.
  tlv_write(cursor->current, tag, data, length);
  return TLV_OK;
}

// Positions on END first, so the new item goes last and the cursor ends on it.
int tlv_append(tlv_cursor_t *cursor, uint32_t tag, std::span<const uint8_t> value) {
  int rc = tlv_find(cursor, TLV_TAG_END);
  if (rc != TLV_OK) return rc;
  return tlv_insert(cursor, tag, value);
}

// Rewrites the value of the item at current under the same tag, moving the tail up or down by the
// change in word count.
int tlv_modify(tlv_cursor_t *cursor, std::span<const uint8_t> value) {
  const uint8_t *data = value.data();
  size_t length = value.size();
  int rc = apply_position_rules(cursor);
  if (rc != TLV_OK) return rc;
  if (word_at(cursor->current) == TLV_TAG_END) return TLV_BAD_ARG;
  if ((rc = check_new_value(data, length)) != TLV_OK) return rc;
  uint32_t tag = word_at(cursor->current);
  if ((rc = tlv_require_end(cursor)) != TLV_OK) return rc;
  uint32_t *last_end = tlv_last_segment_end(cursor);
  // current is not END, so it lies strictly before the last END.
  assert(cursor->current < last_end);

  size_t old_size = item_words(word_at(cursor->current + 1));
  size_t new_size = item_words(length);
  uint32_t *old_next = cursor->current + old_size;
  if (new_size > old_size) {
    size_t growth = new_size - old_size;
    if (!fits(cursor, last_end, growth)) return TLV_NO_SPACE;
    move_tail(old_next + growth, old_next, last_end);
    cursor->end += growth;
  } else if (new_size < old_size) {
    size_t shrink = old_size - new_size;
    move_tail(old_next - shrink, old_next, last_end);
    // The words vacated at the old tail end are reset to 0xFF: replacing a 10-byte value (5 words
    // with tag and length) by 2 bytes (3 words) frees 2.
    erase_words(last_end + 1 - shrink, shrink);
    cursor->end -= shrink;
  }
  // A value of the same word count is simply rewritten in place.
  tlv_write(cursor->current, tag, data, length);
  return TLV_OK;
}

// Removes the item at current; the cursor is left on whatever followed it, possibly END, and the
// freed words at the tail are set to 0xFF.
int tlv_delete(tlv_cursor_t *cursor) {
  int rc = apply_position_rules(cursor);
  if (rc != TLV_OK) return rc;
  if (word_at(cursor->current) == TLV_TAG_END) return TLV_BAD_ARG;
  if ((rc = tlv_require_end(cursor)) != TLV_OK) return rc;
  uint32_t *last_end = tlv_last_segment_end(cursor);
  assert(cursor->current < last_end);

  size_t size = item_words(word_at(cursor->current + 1));
  move_tail(cursor->current, cursor->current + size, last_end);
  erase_words(last_end + 1 - size, size);
  cursor->end -= size;
  return TLV_OK;
}

// Only the first item with the tag is changed; errors other than TLV_NOT_FOUND are passed through.
int tlv_update_or_append(tlv_cursor_t *cursor, uint32_t tag, std::span<const uint8_t> value) {
  int rc = tlv_find(cursor, tag);
  if (rc == TLV_OK) return tlv_modify(cursor, value);
  if (rc == TLV_NOT_FOUND) return tlv_append(cursor, tag, value);
  return rc;
}

// item holds a tag, a length and the value in on-flash layout and is stored through
// tlv_update_or_append; a failure is printed to stderr and returned.
int write_tlv_item(tlv_cursor_t *cursor, const void *item) {
  const auto *raw = static_cast<const uint8_t *>(item);
  uint32_t tag = get_le32(raw + offsetof(tlv_item_hdr, tag));
  uint32_t length = get_le32(raw + offsetof(tlv_item_hdr, length));
  int rc = tlv_update_or_append(cursor, tag, {raw + sizeof(tlv_item_hdr), length});
  if (rc != TLV_OK) std::fprintf(stderr, zq_text("Unexpected error %d updating TLV tag 0x%08x?\n"), rc, tag);
  return rc;
}

void tlv_dump(const tlv_cursor_t *cursor) {
  // Prints nothing at an invalid position.
  if (position_code(cursor, cursor->current) != TLV_OK) return;
  uint32_t tag = word_at(cursor->current);
  auto offset = static_cast<unsigned>((cursor->current - cursor->block) * 4);
  if (tag == TLV_TAG_END) {
    std::fprintf(info_stream(), zq_text("Tag 0x%08x: END (at offset 0x%04x)\n"), tag, offset);
    return;
  }
  uint32_t length = word_at(cursor->current + 1);
  std::fprintf(info_stream(), zq_text("Tag 0x%08x: %u bytes (at offset 0x%04x)\n"), tag, length, offset);
  // The value is dumped 4 bytes per line.
  hexdump(bytes_of(cursor->current + 2), length, 4);
}

void tlv_dump_all(const tlv_cursor_t *cursor) {
  // Works on a copy so the caller's cursor does not move.
  tlv_cursor_t copy = *cursor;
  int rc = tlv_find(&copy, TLV_TAG_END);
  if (rc != TLV_OK) {
    std::fprintf(info_stream(), zq_text("*** Find end tag: rc=%d ***\n"), rc);
    // Without an END, the whole range from block up to limit is dumped raw when that range can be
    // computed.
    bool bounded = copy.block != nullptr && copy.limit != nullptr && copy.block <= copy.limit;
    size_t length = bounded ? static_cast<size_t>(copy.limit - copy.block) * 4 : 0;
    if (length != 0) hexdump(bytes_of(copy.block), length, 4);
    return;
  }
  // END is printed too; advancing past it returns TLV_NOT_FOUND, the normal end, which gives no
  // warning.
  for (rc = tlv_rewind(&copy); rc == TLV_OK; rc = tlv_advance(&copy)) tlv_dump(&copy);
  if (rc != TLV_NOT_FOUND) std::fprintf(info_stream(), zq_text("*** WARNING: rc=%d\n"), rc);
  std::fputs("=====\n", info_stream());
}
