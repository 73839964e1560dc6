/*
 * Walks one DER structure without recursion: parse keeps the current level in cur and saves outer
 * levels on a stack of ASN_MAX_LEVELS when it descends. Headers come from tlv_header_parse through
 * the bounds-checked read into the shared buffer_. Each TLV is matched to the next table item,
 * skipping optional ones, and that item's action then checks an identifier, descends, calls a
 * handler or arms a table-chosen handler for the following TLV.
 */
#include "image/asn_parser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "report/info_stream.h"

namespace {

// A header is the identifier octet, the first length octet and at most eight
// more length octets.
constexpr size_t ASN_HEADER_READ = 10;
// A first length octet below 0x80 is the length itself, 0x80 alone is the indefinite form, and
// 0x80 + n announces n length octets.
constexpr uint8_t ASN_LONG_LEN = 0x80;
constexpr unsigned ASN_MAX_LEN_OCTETS = 8;

// The TLV being walked: offsets of the cursor and end are relative to base.
struct asn_level {
  // Absolute offset of this level's TLV; a nested level starts with its cursor at the header size
  // and ends at the TLV's total size.
  uint64_t base;
  uint32_t hdr_size;
  uint64_t end;
  uint64_t cursor;
  uint8_t action;
  const asn_seq_item_t *expected;
};

__attribute__((format(printf, 1, 2))) void asn_error(const char *fmt, ...) {
  fputs("ASN: Error: ", info_stream());
  va_list ap;
  va_start(ap, fmt);
  vfprintf(info_stream(), zq_text(fmt), ap);
  va_end(ap);
  fputc('\n', info_stream());
}

// Offsets are shown as 32-bit words; a sum past that is shown saturated.
unsigned shown(uint64_t value) { return static_cast<unsigned>(std::min<uint64_t>(value, UINT32_MAX)); }

// True when every item through the table's LAST item is optional; a null pointer, meaning the
// table is already consumed, also counts as true.
bool rest_is_optional(const asn_seq_item_t *item) {
  for (; item != nullptr; ++item) {
    if (!(item->flags & ASN_FLAG_OPTIONAL)) return false;
    if (item->flags & ASN_FLAG_LAST_ITEM) break;
  }
  return true;
}

}  // namespace

// The required identifier's first octet is its length, so a length mismatch rejects without
// reading; equal lengths compare in 16-octet chunks, so longer identifiers still compare fully.
asn_error_t asn_parser::check_obj_id(const uint8_t *required, uint64_t content_at, uint32_t len) {
  if (len != required[0]) {
    asn_error("Object ID other than required: expected len %d, got %d", required[0], static_cast<int>(len));
    return ASN_ERROR_WRONG_OBJ_ID;
  }
  for (uint32_t done = 0; done < len;) {
    const size_t n = std::min<size_t>(len - done, sizeof buffer_);
    if (read(buffer_, static_cast<uint32_t>(content_at + done), n) != ASN_ERROR_NONE)
      return ASN_ERROR_NOT_SUPPORTED;
    if (memcmp(buffer_, required + 1 + done, n) != 0) {
      asn_error("Object ID other than required: ");
      return ASN_ERROR_WRONG_OBJ_ID;
    }
    done += static_cast<uint32_t>(n);
  }
  return ASN_ERROR_NONE;
}

// The handler the identifier at content_at names, or null when the table has
// none for it. Identifiers longer than the scratch buffer match nothing.
asn_error_t asn_parser::find_table_handler(const asn_handlers_table_entry_t *table, uint64_t content_at, uint32_t len,
                                           asn_handler_t *found) {
  const size_t n = std::min<size_t>(len, sizeof buffer_);
  if (read(buffer_, static_cast<uint32_t>(content_at), n) != ASN_ERROR_NONE) return ASN_ERROR_NOT_SUPPORTED;
  *found = nullptr;
  for (; table != nullptr && table->obj_id != nullptr; ++table) {
    if (table->obj_id[0] == len && len <= sizeof buffer_ && memcmp(table->obj_id + 1, buffer_, len) == 0) {
      *found = table->handler;
      break;
    }
  }
  return ASN_ERROR_NONE;
}

asn_error_t asn_parser::read(uint8_t *buff, uint32_t offset, size_t num_bytes_to_read) const {
  if (image_.data() == nullptr || uint64_t{offset} + num_bytes_to_read >= image_.size())
    return ASN_ERROR_NOT_SUPPORTED;
  memcpy(buff, image_.data() + offset, num_bytes_to_read);
  return ASN_ERROR_NONE;
}

asn_error_t asn_parser::tlv_header_parse(uint32_t offset_in_file, asn_tlv_hdr_t *tlv_hdr) {
  if (read(buffer_, offset_in_file, ASN_HEADER_READ) != ASN_ERROR_NONE) return ASN_ERROR_NOT_SUPPORTED;
  tlv_hdr->tag = buffer_[0];
  // Low five bits all set mean the tag number continues in later octets, which one tag octet
  // cannot hold.
  if ((buffer_[0] & 0x1F) == 0x1F) {
    asn_error("Long tag (unsupported)");
    return ASN_ERROR_NOT_SUPPORTED;
  }
  const uint8_t first = buffer_[1];
  if (first < ASN_LONG_LEN) {
    tlv_hdr->len = first;
    tlv_hdr->hdr_len = 2;
    return ASN_ERROR_NONE;
  }
  if (first == ASN_LONG_LEN) {
    asn_error("Indefinite length (unsupported)");
    return ASN_ERROR_NOT_SUPPORTED;
  }
  const unsigned n = first - ASN_LONG_LEN;
  if (n > ASN_MAX_LEN_OCTETS) {
    asn_error("Length encoding too big (unsupported)");
    return ASN_ERROR_NOT_SUPPORTED;
  }
  uint64_t len = 0;
  // Length octets are big-endian: 0x82 0x01 0x00 gives n = 2, len = 256 and hdr_len = 4.
  for (unsigned i = 0; i < n; ++i) len = (len << 8) | buffer_[2 + i];
  // No image comes near 4 GiB: a saturated length just fails to fit.
  tlv_hdr->len = static_cast<uint32_t>(std::min<uint64_t>(len, UINT32_MAX));
  tlv_hdr->hdr_len = n + 2;
  return ASN_ERROR_NONE;
}

asn_error_t asn_parser::parse(const asn_seq_item_t *top_level_seq, uint32_t offset, size_t image_len) {
  // The start level spans image_len octets from offset; TOP_LEVEL replaces it with the first
  // SEQUENCE without a push, so the walk returns when that sequence ends and later bytes are never
  // read.
  asn_level cur{offset, 0, image_len, 0, ASN_TODO_TOP_LEVEL, nullptr};
  asn_level saved[ASN_MAX_LEVELS];
  int level = 0;
  uint64_t expected_inner_size = 0;  // of the TLV inside an explicit wrapper
  const asn_seq_item_t *acted = nullptr;
  // Set by an ASN_TODO_HANDLER_FROM_TABLE item: the next TLV of this sequence goes to
  // table_handler without table matching, and is skipped if the lookup found none.
  bool table_handler_pending = false;
  asn_handler_t table_handler = nullptr;

  auto push = [&]() {
    if (level == ASN_MAX_LEVELS) return false;
    saved[level++] = cur;
    return true;
  };

  for (;;) {
    // A sequence may end early only if its remaining items are optional; the outer level then
    // resumes past the TLV, or on it again after a CONTINUED item.
    if (cur.cursor == cur.end) {
      if (cur.action == ASN_TODO_PARSE_SEQ && !rest_is_optional(cur.expected)) {
        asn_error("Missing item of structure");
        return ASN_ERROR_WRONG_CONTENT;
      }
      if (level == 0) return ASN_ERROR_NONE;
      cur = saved[--level];
      continue;
    }

    const uint64_t tlv_start = cur.cursor;
    const uint64_t tlv_at = cur.base + tlv_start;
    asn_tlv_hdr_t hdr;
    if (tlv_at > UINT32_MAX) return ASN_ERROR_NOT_SUPPORTED;
    if (asn_error_t rc = tlv_header_parse(static_cast<uint32_t>(tlv_at), &hdr)) return rc;
    const uint64_t total = uint64_t{hdr.hdr_len} + hdr.len;
    // Children must end inside their parent: a 10-octet TLV at cursor 60 of a level ending at 64
    // is corrupt.
    if (tlv_start + total > cur.end) {
      asn_error("Nested TLV does not fit in the wrapper, %x > %x", shown(tlv_start + total), shown(cur.end));
      return ASN_ERROR_CORRUPTED;
    }
    cur.cursor = tlv_start + total;
    const asn_tlv_location_t location{static_cast<uint32_t>(tlv_at), static_cast<size_t>(total),
                                      static_cast<uint8_t>(hdr.hdr_len)};

    // Each element of a SET OF is walked as a sequence with the same table; the set level is
    // pushed so the next element follows.
    if (cur.action == ASN_TODO_TOP_LEVEL || cur.action == ASN_TODO_PARSE_SET_OF_SEQ) {
      if (hdr.tag != ASN_TAG_SEQ) {
        asn_error("Sequence TLV expected, found tag=0x%x instead", hdr.tag);
        return ASN_ERROR_WRONG_CONTENT;
      }
      const asn_seq_item_t *table = top_level_seq;
      if (cur.action == ASN_TODO_PARSE_SET_OF_SEQ) {
        if (!push()) return ASN_ERROR_NOT_SUPPORTED;
        table = cur.expected;
      }
      cur = asn_level{tlv_at, hdr.hdr_len, total, hdr.hdr_len, ASN_TODO_PARSE_SEQ, table};
      continue;
    }
    if (cur.action != ASN_TODO_PARSE_SEQ) {
      asn_error("Sequence is invalid");
      return ASN_ERROR_WRONG_CONTENT;
    }

    if (table_handler_pending) {
      table_handler_pending = false;
      const asn_handler_t handler = table_handler;
      table_handler = nullptr;
      if (handler != nullptr)
        if (asn_error_t rc = handler(found_, location)) return rc;
      continue;
    }

    // Non-zero only right after an explicit wrapper: the inner TLV must fill the wrapper's content
    // exactly, and the wrapper's item, still in acted, supplies the action.
    if (expected_inner_size != 0) {
      if (total != expected_inner_size) {
        asn_error("Encapsulated TLV has wrong size");
        return ASN_ERROR_CORRUPTED;
      }
    } else {
      if (cur.expected == nullptr) {
        asn_error("Unexpected item in sequence");
        return ASN_ERROR_WRONG_CONTENT;
      }
      // Optional items with another tag are skipped in table order; a required mismatch or running
      // past the LAST item fails.
      while (hdr.tag != cur.expected->tag) {
        if (!(cur.expected->flags & ASN_FLAG_OPTIONAL)) {
          asn_error("Wrong item in sequence exp %x, got %x", cur.expected->tag, hdr.tag);
          return ASN_ERROR_WRONG_CONTENT;
        }
        if (cur.expected->flags & ASN_FLAG_LAST_ITEM) {
          asn_error("Unexpected item in sequence");
          return ASN_ERROR_WRONG_CONTENT;
        }
        ++cur.expected;
      }
      acted = cur.expected;
      cur.expected = (acted->flags & ASN_FLAG_LAST_ITEM) ? nullptr : acted + 1;
      if (acted->flags & ASN_FLAG_EXPLICIT) {
        expected_inner_size = hdr.len;
        if (expected_inner_size == 0) {
          asn_error("Encapsulated TLV is missing");
          return ASN_ERROR_CORRUPTED;
        }
        // Only the wrapper's header is stepped over, so the next iteration reads the inner TLV.
        cur.cursor = tlv_start + hdr.hdr_len;
        continue;
      }
    }

    // The rewound cursor is what push saves for a descending item, so the outer level rereads this
    // TLV against the next item after the nested walk.
    if (acted->flags & ASN_FLAG_CONTINUED) cur.cursor = tlv_start;
    expected_inner_size = 0;
    const uint64_t content_at = tlv_at + hdr.hdr_len;

    switch (acted->todo) {
      case ASN_TODO_CHECK_OBJ_ID:
        if (asn_error_t rc = check_obj_id(acted->payload.required_obj_id, content_at, hdr.len)) return rc;
        break;
      case ASN_TODO_PARSE_SEQ:
      case ASN_TODO_PARSE_SET_OF_SEQ:
        if (!push()) return ASN_ERROR_NOT_SUPPORTED;
        cur = asn_level{tlv_at, hdr.hdr_len, total, hdr.hdr_len, acted->todo, acted->payload.nested_seq};
        break;
      case ASN_TODO_HANDLER:
        if (asn_error_t rc = acted->payload.handler(found_, location)) return rc;
        break;
      case ASN_TODO_HANDLER_FROM_TABLE:
        if (asn_error_t rc = find_table_handler(acted->payload.handlers_table, content_at, hdr.len, &table_handler))
          return rc;
        // The chosen handler is called for the following TLV, not this one.
        table_handler_pending = true;
        break;
      default:  // ASN_TODO_NOTHING and anything unknown: skip the TLV
        break;
    }
  }
}
