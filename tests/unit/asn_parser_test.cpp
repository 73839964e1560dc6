/*
 * Tests the table-driven DER walker asn_parser on three fronts: header decoding through
 * tlv_header_parse, the bounds of read, and parse walking an image against asn_seq_item_t tables.
 * Each walk builds its input with der_builder, parses from offset 0 over the whole padded image,
 * and captures stdout so the error text can be compared along with the returned asn_error_t.
 * Handlers receive the context pointer given to the parser constructor and the location of one
 * TLV, and record collects those locations so offsets can be checked. Tables nest through
 * nested_seq, and an identifier can pick its handler from a table of identifier and handler pairs.
 */
#include "image/asn_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/der_builder.h"

namespace {

using der::bytes;

// The walker reads ten octets for every header and refuses reads that reach
// the image's last octet, so test inputs carry slack after the first TLV,
// which it never examines.
bytes padded(const bytes &tlv) { return der::cat({tlv, bytes(12, 0xEE)}); }

// Result of one run: the walker's return code and everything it printed, compared verbatim because
// the error text is part of what each case checks.
struct walk {
  asn_error_t rc;
  std::string out;
};

// What the recording handler was given, in order.
using seen_tlvs = std::vector<asn_tlv_location_t>;

// Parses the whole image from offset 0. seen becomes the context pointer handed to every handler,
// so record can append to it; it stays null when a case only checks the code and text.
walk run(const asn_seq_item_t *table, const bytes &image, seen_tlvs *seen = nullptr) {
  asn_parser parser(image, seen);
  testing::internal::CaptureStdout();
  const asn_error_t rc = parser.parse(table, 0, image.size());
  return {rc, testing::internal::GetCapturedStdout()};
}

// Handler that appends each location it is given to the seen_tlvs behind the context pointer. It
// skips the append when no context was supplied and always lets the walk go on.
asn_error_t record(void *found, asn_tlv_location_t loc) {
  if (found) static_cast<seen_tlvs *>(found)->push_back(loc);
  return ASN_ERROR_NONE;
}
// Handler whose non-NONE result the walker passes back up, as HandlerResultStopsTheWalk checks.
asn_error_t refuse(void *, asn_tlv_location_t) { return ASN_ERROR_WRONG_CONTENT; }

// Required identifiers in the form the walker takes: a leading count of content octets (3), then
// the content. OID_A and OID_B differ only in their last octet, and the 'expected len 3' message
// below shows that count being compared.
constexpr uint8_t OID_A[] = {3, 0x2A, 0x03, 0x04};
constexpr uint8_t OID_B[] = {3, 0x2A, 0x03, 0x05};

// One tlv_header_parse call: where it starts, then the expected code, header fields and printed
// text. The header fields are compared only on success.
struct header_case {
  bytes image;
  uint32_t offset;
  asn_error_t rc;
  uint8_t tag;
  uint32_t len, hdr_len;
  const char *out;
};

TEST(AsnHeader, LengthForms) {
  const bytes pad(12, 0);
  // The cases cover a short length (5, header 2), then one, two and eight length octets (header 3,
  // 4 and 10), a length too wide for 32 bits, the refused indefinite, nine-octet and long-tag
  // forms, and the read limit. 0xBF is refused like 0x1F because its low five tag bits are all
  // set. For 20 octets, offset 9 reads octets 9 to 18 and succeeds, while offset 10 would need
  // octet 19, the last one, and fails silently.
  const header_case cases[] = {
      {der::cat({{0x04, 0x05}, pad}), 0, ASN_ERROR_NONE, 0x04, 5, 2, ""},
      {der::cat({{0x30, 0x81, 0x80}, pad}), 0, ASN_ERROR_NONE, 0x30, 0x80, 3, ""},
      {der::cat({{0x30, 0x82, 0x01, 0x02}, pad}), 0, ASN_ERROR_NONE, 0x30, 0x102, 4, ""},
      {der::cat({{0x30, 0x88, 0, 0, 0, 0, 0, 0, 0x12, 0x34}, pad}), 0, ASN_ERROR_NONE, 0x30, 0x1234, 10, ""},
      // More than 32 bits of length cannot fit any image: it saturates.
      {der::cat({{0x30, 0x85, 0x01, 0, 0, 0, 0}, pad}), 0, ASN_ERROR_NONE, 0x30, 0xFFFFFFFF, 7, ""},
      {der::cat({{0x30, 0x80}, pad}), 0, ASN_ERROR_NOT_SUPPORTED, 0, 0, 0,
       "ASN: Error: Indefinite length (unsupported)\n"},
      {der::cat({{0x30, 0x89}, pad}), 0, ASN_ERROR_NOT_SUPPORTED, 0, 0, 0,
       "ASN: Error: Length encoding too big (unsupported)\n"},
      {der::cat({{0x1F, 0x01}, pad}), 0, ASN_ERROR_NOT_SUPPORTED, 0, 0, 0, "ASN: Error: Long tag (unsupported)\n"},
      {der::cat({{0xBF, 0x01}, pad}), 0, ASN_ERROR_NOT_SUPPORTED, 0, 0, 0, "ASN: Error: Long tag (unsupported)\n"},
      // Ten octets must be readable before the image's last one.
      {bytes(10, 0x04), 0, ASN_ERROR_NOT_SUPPORTED, 0, 0, 0, ""},
      {bytes(20, 0x04), 10, ASN_ERROR_NOT_SUPPORTED, 0, 0, 0, ""},
      {bytes(20, 0x04), 9, ASN_ERROR_NONE, 0x04, 4, 2, ""},
  };
  for (const header_case &c : cases) {
    // Names each case by its first two octets in hex, since the cases carry no names.
    SCOPED_TRACE(testing::Message() << "case starting " << std::hex << int(c.image[0]) << " " << int(c.image[1]));
    asn_parser parser(c.image);
    asn_tlv_hdr_t h{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.tlv_header_parse(c.offset, &h), c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    if (c.rc == ASN_ERROR_NONE) {
      EXPECT_EQ(h.tag, c.tag);
      EXPECT_EQ(h.len, c.len);
      EXPECT_EQ(h.hdr_len, c.hdr_len);
    }
  }
}

// read(out, offset, count) copies count octets from offset. Octets 1 to 3 of five pass, while 1 to
// 4 reach the last octet and fail. An empty image fails any read, and an offset of 0xFFFFFFFF,
// where offset plus count wraps in 32 bits, is refused as well.
TEST(AsnRead, RefusesReadsReachingTheLastOctetOrWithoutImage) {
  const bytes image = {1, 2, 3, 4, 5};
  uint8_t out[5] = {};
  EXPECT_EQ(asn_parser(std::span<const uint8_t>()).read(out, 0, 1), ASN_ERROR_NOT_SUPPORTED);
  const asn_parser parser(image);
  EXPECT_EQ(parser.read(out, 1, 3), ASN_ERROR_NONE);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(parser.read(out, 1, 4), ASN_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(parser.read(out, 0xFFFFFFFF, 2), ASN_ERROR_NOT_SUPPORTED);
}

// SEQUENCE { [0] EXPLICIT { INTEGER }, OBJ_ID (checked), [1] OPTIONAL, OCTET STRING -> handler }
constexpr asn_seq_item_t T_Basic[] = {
    {0xA0, ASN_FLAG_EXPLICIT, ASN_TODO_NOTHING, {nullptr}},
    {ASN_TAG_OBJ_ID, 0, ASN_TODO_CHECK_OBJ_ID, {.required_obj_id = OID_A}},
    {0xA1, ASN_FLAG_OPTIONAL, ASN_TODO_NOTHING, {nullptr}},
    {ASN_TAG_OCTET_STRING, ASN_FLAG_LAST_ITEM, ASN_TODO_HANDLER, {.handler = record}},
};

// A walk over T_Basic: the encoded TLV before padding, the expected code and the exact printed
// text.
struct walk_case {
  const char *name;
  bytes tlv;
  asn_error_t rc;
  const char *out;
};

TEST(AsnWalk, StructureChecks) {
  const bytes wrapped = der::ctx(0, {der::integer(1)});
  const bytes oid_a = der::oid({0x2A, 0x03, 0x04});
  const bytes str = der::octets({9, 8, 7});
  // The 'exp X, got Y' messages print tags in hex without a prefix: 6 is OBJ_ID, 4 OCTET STRING, 2
  // INTEGER. In the last case the SEQUENCE claims 4 content octets, so its content ends at 2 + 4 =
  // 6, while the 5-octet [0] item starting at 2 ends at 7; the message compares those end offsets.
  const walk_case cases[] = {
      {"all items", der::seq({wrapped, oid_a, der::ctx(1, {}), str}), ASN_ERROR_NONE, ""},
      {"optional item absent", der::seq({wrapped, oid_a, str}), ASN_ERROR_NONE, ""},
      {"top level not a sequence", der::set({wrapped}), ASN_ERROR_WRONG_CONTENT,
       "ASN: Error: Sequence TLV expected, found tag=0x31 instead\n"},
      {"mandatory item missing at the end", der::seq({wrapped, oid_a}), ASN_ERROR_WRONG_CONTENT,
       "ASN: Error: Missing item of structure\n"},
      {"wrong mandatory item", der::seq({wrapped, str}), ASN_ERROR_WRONG_CONTENT,
       "ASN: Error: Wrong item in sequence exp 6, got 4\n"},
      {"item after the last", der::seq({wrapped, oid_a, str, str}), ASN_ERROR_WRONG_CONTENT,
       "ASN: Error: Unexpected item in sequence\n"},
      {"optional passed over to no match", der::seq({wrapped, oid_a, der::integer(1)}), ASN_ERROR_WRONG_CONTENT,
       "ASN: Error: Wrong item in sequence exp 4, got 2\n"},
      {"other identifier of the same length", der::seq({wrapped, der::oid({0x2A, 0x03, 0x05}), str}),
       ASN_ERROR_WRONG_OBJ_ID, "ASN: Error: Object ID other than required: \n"},
      {"identifier of another length", der::seq({wrapped, der::oid({0x2A, 0x03}), str}), ASN_ERROR_WRONG_OBJ_ID,
       "ASN: Error: Object ID other than required: expected len 3, got 2\n"},
      {"empty explicit wrapper", der::seq({der::ctx(0, {}), oid_a, str}), ASN_ERROR_CORRUPTED,
       "ASN: Error: Encapsulated TLV is missing\n"},
      {"explicit wrapper with two TLVs", der::seq({der::ctx(0, {der::integer(1), der::integer(2)}), oid_a, str}),
       ASN_ERROR_CORRUPTED, "ASN: Error: Encapsulated TLV has wrong size\n"},
      {"inner TLV claiming more than its wrapper", der::seq({der::cat({{0xA0, 0x03, 0x02, 0x05, 0x01}}), oid_a, str}),
       ASN_ERROR_CORRUPTED, "ASN: Error: Encapsulated TLV has wrong size\n"},
      {"content longer than the sequence", der::cat({{0x30, 0x04}, wrapped, oid_a}), ASN_ERROR_CORRUPTED,
       "ASN: Error: Nested TLV does not fit in the wrapper, 7 > 6\n"},
  };
  for (const walk_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Padding keeps every case clear of the read limit, so each failure comes from the structure
    // and not from the image running out.
    const walk w = run(T_Basic, padded(c.tlv));
    EXPECT_EQ(w.rc, c.rc);
    EXPECT_EQ(w.out, c.out);
  }
}

// The 200-octet string needs a long-form length, which makes its own header and the SEQUENCE's
// header three octets each.
TEST(AsnWalk, HandlerGetsTheTlvLocation) {
  seen_tlvs seen;
  const bytes image = padded(der::seq({der::ctx(0, {der::integer(1)}), der::oid({0x2A, 0x03, 0x04}),
                                       der::octets(bytes(200, 0x33))}));
  ASSERT_EQ(run(T_Basic, image, &seen).rc, ASN_ERROR_NONE);
  ASSERT_EQ(seen.size(), 1u);
  // SEQUENCE header (3) + [0]{INTEGER} (5) + OID (5).
  EXPECT_EQ(seen[0].offset_in_file, 13u);
  // hdr_size counts the tag and the two length octets, and total_size adds them to the 200 content
  // octets to give 203. The offset points at the tag.
  EXPECT_EQ(seen[0].hdr_size, 3);
  EXPECT_EQ(seen[0].total_size, 203u);
}

// SEQUENCE { SET OF SEQUENCE { OBJ_ID -> handler by table, value } } with a
// CONTINUED look at the set before it is skipped.
constexpr asn_handlers_table_entry_t T_Handlers[] = {{OID_A, record}, {OID_B, refuse}, {nullptr, nullptr}};
// Each set element is a SEQUENCE whose OBJ_ID picks a handler from T_Handlers. The test shows that
// the chosen handler gets the TLV after the identifier, and that the value of an identifier not in
// the table is skipped.
constexpr asn_seq_item_t T_Attr[] = {
    {ASN_TAG_OBJ_ID, ASN_FLAG_LAST_ITEM, ASN_TODO_HANDLER_FROM_TABLE, {.handlers_table = T_Handlers}},
};
// ASN_FLAG_CONTINUED makes the first item walk the set's elements with T_Attr without consuming
// the set. The second item then sees the same SET and hands it whole to record, and a trailing
// INTEGER may follow.
constexpr asn_seq_item_t T_Set[] = {
    {ASN_TAG_SET, ASN_FLAG_CONTINUED, ASN_TODO_PARSE_SET_OF_SEQ, {.nested_seq = T_Attr}},
    {ASN_TAG_SET, 0, ASN_TODO_HANDLER, {.handler = record}},
    {ASN_TAG_INTEGER, ASN_FLAG_OPTIONAL | ASN_FLAG_LAST_ITEM, ASN_TODO_NOTHING, {nullptr}},
};

TEST(AsnWalk, HandlersFromTableAndContinuedItems) {
  const bytes attr_a = der::seq({der::oid({0x2A, 0x03, 0x04}), der::integer(7)});
  const bytes attr_unknown = der::seq({der::oid({0x2A, 0x03, 0x09}), der::integer(8)});
  const bytes set = der::set({attr_unknown, attr_a});
  seen_tlvs seen;
  const bytes image = padded(der::seq({set, der::integer(1)}));
  const walk w = run(T_Set, image, &seen);
  ASSERT_EQ(w.rc, ASN_ERROR_NONE) << w.out;
  // The unknown identifier's value is skipped, the known one's goes to its
  // handler, then the same set is offered to the next item.
  ASSERT_EQ(seen.size(), 2u);
  // Offset of the INTEGER 7 inside attr_a: outer SEQUENCE header 2, SET header 2, the whole
  // unknown attribute, attr_a's SEQUENCE header 2, and its 5-octet identifier TLV. Its total size
  // of 3 is the tag, the length and one value octet.
  EXPECT_EQ(seen[0].offset_in_file, 2u + 2 + attr_unknown.size() + 2 + 5);
  EXPECT_EQ(seen[0].total_size, 3u);
  // The second record call gets the SET itself, which starts right after the outer SEQUENCE header
  // and spans its full encoding.
  EXPECT_EQ(seen[1].offset_in_file, 2u);
  EXPECT_EQ(seen[1].total_size, set.size());
}

// OID_B maps to refuse, whose WRONG_CONTENT ends the walk with that code while the walker prints
// nothing of its own. The trailing INTEGER is optional, so leaving it out has no effect here.
TEST(AsnWalk, HandlerResultStopsTheWalk) {
  const bytes attr_b = der::seq({der::oid({0x2A, 0x03, 0x05}), der::integer(7)});
  const walk w = run(T_Set, padded(der::seq({der::set({attr_b})})));
  EXPECT_EQ(w.rc, ASN_ERROR_WRONG_CONTENT);
  EXPECT_EQ(w.out, "");
}

// An element of the SET that is not a SEQUENCE is refused by the same check that guards the top
// level, and its tag is printed in hex.
TEST(AsnWalk, SetElementsMustBeSequences) {
  const walk w = run(T_Set, padded(der::seq({der::set({der::integer(1)})})));
  EXPECT_EQ(w.rc, ASN_ERROR_WRONG_CONTENT);
  EXPECT_EQ(w.out, "ASN: Error: Sequence TLV expected, found tag=0x2 instead\n");
}

// A table that nests into itself: input nested deeper than the level stack
// is refused rather than overflowing it.
extern const asn_seq_item_t T_Deep[];
// The only item is an optional SEQUENCE nested with this same table, which the declaration above
// lets the initializer name. Empty SEQUENCEs nested to any depth match the table, so only the
// level limit can refuse them.
const asn_seq_item_t T_Deep[] = {
    {ASN_TAG_SEQ, ASN_FLAG_OPTIONAL | ASN_FLAG_LAST_ITEM, ASN_TODO_PARSE_SEQ, {.nested_seq = T_Deep}},
};

TEST(AsnWalk, NestingBeyondTheLevelStackIsRefused) {
  // Five levels stay under the limit and parse, while forty are refused with NOT_SUPPORTED; the
  // level stack's depth lies between the two.
  bytes nested = der::seq({});
  for (int depth = 1; depth < 5; ++depth) nested = der::seq({nested});
  EXPECT_EQ(run(T_Deep, padded(nested)).rc, ASN_ERROR_NONE);

  bytes deep = der::seq({});
  for (int depth = 1; depth < 40; ++depth) deep = der::seq({deep});
  EXPECT_EQ(run(T_Deep, padded(deep)).rc, ASN_ERROR_NOT_SUPPORTED);
}

// A handler may walk another image while its own walk is under way: each
// parser reads its own input, so the outer walk goes on over its bytes.
struct nested_walk {
  bytes inner;
  seen_tlvs seen;
  // Stays CORRUPTED unless walk_inner runs, so the test can tell whether the handler was reached.
  asn_error_t rc = ASN_ERROR_CORRUPTED;
};
// Runs a second parser over n->inner with n->seen as its own context and stores that walk's code.
// It returns NONE so the outer walk continues whatever the inner one found.
asn_error_t walk_inner(void *found, asn_tlv_location_t) {
  auto *n = static_cast<nested_walk *>(found);
  asn_parser inner(n->inner, &n->seen);
  n->rc = inner.parse(T_Basic, 0, n->inner.size());
  return ASN_ERROR_NONE;
}
// After the handler's nested walk returns, the outer walk must still find OID_B at its own next
// offset.
constexpr asn_seq_item_t T_Outer[] = {
    {ASN_TAG_OCTET_STRING, 0, ASN_TODO_HANDLER, {.handler = walk_inner}},
    {ASN_TAG_OBJ_ID, ASN_FLAG_LAST_ITEM, ASN_TODO_CHECK_OBJ_ID, {.required_obj_id = OID_B}},
};

// The outer parser's context is the nested_walk itself, so walk_inner can reach both the inner
// image and its result slot. The inner record sees its two-octet OCTET STRING, with a total size
// of 4.
TEST(AsnWalk, WalksOfTwoImagesDoNotMeet) {
  nested_walk n;
  n.inner = padded(der::seq({der::ctx(0, {der::integer(1)}), der::oid({0x2A, 0x03, 0x04}), der::octets({5, 6})}));
  const bytes outer = padded(der::seq({der::octets({1, 2, 3}), der::oid({0x2A, 0x03, 0x05})}));
  asn_parser parser(outer, &n);
  EXPECT_EQ(parser.parse(T_Outer, 0, outer.size()), ASN_ERROR_NONE);
  EXPECT_EQ(n.rc, ASN_ERROR_NONE);
  ASSERT_EQ(n.seen.size(), 1u);
  EXPECT_EQ(n.seen[0].total_size, 4u);
}

// The octets after the first TLV begin with a long-tag octet and an indefinite length, both of
// which tlv_header_parse refuses. Success therefore shows that parse stops after the first
// top-level TLV, and the zeros keep it within the read limit.
TEST(AsnWalk, OnlyTheFirstTopLevelTlvIsExamined) {
  const bytes first = der::seq({der::ctx(0, {der::integer(1)}), der::oid({0x2A, 0x03, 0x04}), der::octets({1})});
  const walk w = run(T_Basic, der::cat({first, bytes{0xFF, 0x80, 0x1F}, bytes(12, 0x00)}));
  EXPECT_EQ(w.rc, ASN_ERROR_NONE);
}

}  // namespace
