// Tag-length-value items in a memory image of a configuration partition.
//
// A buffer holds segments of items, each ended by a single END word. The
// cursor walks one segment and edits it in place; it owns nothing and
// allocates nothing. Every word goes through the little-endian helpers, so
// the buffer need not be word aligned and the layout is the flash's on any
// host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Tag of the END word; it has no length word and no value.
constexpr uint32_t TLV_TAG_END = 0xEEEEEEEEu;
// Tag as read from erased flash; returned by tlv_tag when there is no item.
constexpr uint32_t TLV_TAG_INVALID = 0xFFFFFFFFu;

// Item header on flash: the value bytes follow, padded with zeros to a word.
struct tlv_item_hdr {
  uint32_t tag;
  uint32_t length;
};
static_assert(sizeof(tlv_item_hdr) == 8);
static_assert(offsetof(tlv_item_hdr, tag) == 0);
static_assert(offsetof(tlv_item_hdr, length) == 4);

enum {
  TLV_OK = 0,
  TLV_NOT_FOUND = 1,      // tag not in the segment, or stepped past END
  TLV_NO_SPACE = 2,       // the last segment end would reach the limit
  TLV_BAD_ARG = 3,        // no valid position, END where an item is needed
  TLV_CORRUPT_BLOCK = 4,  // the current item overruns the limit
};

// The pointers mark word positions; they are never dereferenced as words.
typedef struct tlv_cursor_s {
  uint32_t *block;    // first word of the segment
  uint32_t *current;  // item the cursor stands on, or null
  uint32_t *end;      // the segment's END once seen, or null
  uint32_t *limit;    // no item reaches beyond this word
} tlv_cursor_t;

void tlv_init_block(void *block);
int tlv_init_cursor(tlv_cursor_t *cursor, void *block, void *limit);
// The limit is the buffer's last whole word, which stays out of use.
int tlv_init_cursor_from_size(tlv_cursor_t *cursor, std::span<uint8_t> block);
// Applies the position rules where the cursor stands: on failure it is left
// on nothing, on END it learns the segment's end.
int tlv_check_position(tlv_cursor_t *cursor);
int tlv_rewind(tlv_cursor_t *cursor);
int tlv_advance(tlv_cursor_t *cursor);
int tlv_find(tlv_cursor_t *cursor, uint32_t tag);
int tlv_require_end(tlv_cursor_t *cursor);
size_t tlv_block_length_used(tlv_cursor_t *cursor);
uint32_t *tlv_last_segment_end(const tlv_cursor_t *cursor);

uint32_t tlv_tag(const tlv_cursor_t *cursor);
size_t tlv_length(const tlv_cursor_t *cursor);
uint8_t *tlv_value(const tlv_cursor_t *cursor);
void *tlv_item(const tlv_cursor_t *cursor);

// Edits. The data must not lie in the part of the buffer the edit moves.
int tlv_insert(tlv_cursor_t *cursor, uint32_t tag, std::span<const uint8_t> value);
int tlv_append(tlv_cursor_t *cursor, uint32_t tag, std::span<const uint8_t> value);
int tlv_modify(tlv_cursor_t *cursor, std::span<const uint8_t> value);
int tlv_delete(tlv_cursor_t *cursor);
int tlv_update_or_append(tlv_cursor_t *cursor, uint32_t tag, std::span<const uint8_t> value);
// item: a complete item (tag word, length word, value) outside the buffer.
int write_tlv_item(tlv_cursor_t *cursor, const void *item);

void tlv_dump(const tlv_cursor_t *cursor);
void tlv_dump_all(const tlv_cursor_t *cursor);
