// A small table-driven DER walker. The expected structure is a set of
// constant tables of sequence items, each naming the tag that may come next,
// whether it may be absent, and what to do with it: skip it, compare an
// object identifier, descend into it, or hand it to a handler.
//
// A parser object holds one walk's input and scratch: walks of different
// images do not meet, and the tables stay constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct asn_tlv_hdr_t {
  uint8_t tag;       // the identifier octet
  uint32_t len;      // content length
  uint32_t hdr_len;  // identifier plus length octets
};

// What a handler receives.
struct asn_tlv_location_t {
  uint32_t offset_in_file;  // the TLV's first octet
  size_t total_size;        // header plus content
  uint8_t hdr_size;
};

enum asn_error_t {
  ASN_ERROR_NONE = 0,
  ASN_ERROR_CORRUPTED = 1,      // sizes that do not nest
  ASN_ERROR_NOT_SUPPORTED = 2,  // what the walker cannot read
  ASN_ERROR_WRONG_CONTENT = 3,  // structure other than the tables
  ASN_ERROR_WRONG_OBJ_ID = 4,
};

// A non-zero result stops the walk with that code. `found` is what the
// parser was made with: where the handler puts what it finds.
using asn_handler_t = asn_error_t (*)(void *found, asn_tlv_location_t location);

enum asn_tag_e : uint8_t {
  ASN_TAG_INTEGER = 0x02,
  ASN_TAG_BIT_STRING = 0x03,
  ASN_TAG_OCTET_STRING = 0x04,
  ASN_TAG_OBJ_ID = 0x06,
  ASN_TAG_SEQ = 0x30,
  ASN_TAG_SET = 0x31,
  ASN_TAG_CONSTR_ = 0x20,
  ASN_TAG_CONTEXT_ = 0x80,
};

enum asn_flag_e : uint8_t {
  ASN_FLAG_OPTIONAL = 1,
  // The item is an explicit wrapper: its content is one inner TLV, to which
  // the item's action applies.
  ASN_FLAG_EXPLICIT = 2,
  ASN_FLAG_LAST_ITEM = 4,
  // After the item's action the same TLV is offered again to the next item.
  ASN_FLAG_CONTINUED = 8,
};

enum asn_todo_e : uint8_t {
  ASN_TODO_NOTHING = 0,
  ASN_TODO_CHECK_OBJ_ID = 1,
  ASN_TODO_PARSE_SEQ = 2,
  ASN_TODO_PARSE_SET_OF_SEQ = 3,
  ASN_TODO_HANDLER = 4,
  // The TLV is an object identifier naming, through a handlers table, the
  // handler that receives the next TLV of the same sequence.
  ASN_TODO_HANDLER_FROM_TABLE = 5,
  ASN_TODO_TOP_LEVEL = 6,  // the walker's start state only
};

struct asn_seq_item_t;

// Object identifiers are stored as one length octet followed by the DER
// content octets. A null obj_id ends a table.
struct asn_handlers_table_entry_t {
  const uint8_t *obj_id;
  asn_handler_t handler;
};

union asn_payload_u {
  const void *none;
  const uint8_t *required_obj_id;  // ASN_TODO_CHECK_OBJ_ID
  const asn_seq_item_t *nested_seq;  // ASN_TODO_PARSE_SEQ, ASN_TODO_PARSE_SET_OF_SEQ
  asn_handler_t handler;  // ASN_TODO_HANDLER
  const asn_handlers_table_entry_t *handlers_table;  // ASN_TODO_HANDLER_FROM_TABLE
};

// A table is an array of items whose last item has ASN_FLAG_LAST_ITEM.
struct asn_seq_item_t {
  uint8_t tag;
  uint8_t flags;
  uint8_t todo;
  asn_payload_u payload;
};

// Saved levels of the walk; the tables must nest no deeper.
inline constexpr int ASN_MAX_LEVELS = 6;

class asn_parser {
 public:
  // The image stays the caller's and must outlive the parser; found is
  // handed to every handler the walk calls.
  explicit asn_parser(std::span<const uint8_t> image, void *found = nullptr) : image_(image), found_(found) {}

  // 0, or ASN_ERROR_NOT_SUPPORTED when there is no image or the read does
  // not end strictly before the image's last octet.
  asn_error_t read(uint8_t *buff, uint32_t offset, size_t num_bytes_to_read) const;

  // Always reads 10 octets at the offset, the most a header can take.
  asn_error_t tlv_header_parse(uint32_t offset_in_file, asn_tlv_hdr_t *tlv_hdr);

  // Walks the first TLV at offset, which must be a SEQUENCE described by
  // top_level_seq; image_len bounds it. Errors are printed on the info
  // stream.
  asn_error_t parse(const asn_seq_item_t *top_level_seq, uint32_t offset, size_t image_len);

 private:
  asn_error_t check_obj_id(const uint8_t *required, uint64_t content_at, uint32_t len);
  asn_error_t find_table_handler(const asn_handlers_table_entry_t *table, uint64_t content_at, uint32_t len,
                                 asn_handler_t *found);

  std::span<const uint8_t> image_;
  void *found_;
  // Scratch for header and identifier reads.
  uint8_t buffer_[16] = {};
};
