// The TLV cursor: walking segments, in-place edits and their bounds.
#include "config/tlv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tlv_words.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {


// Two segments: A (8 bytes) and B (4 bytes), then C (4 bytes); erased after.
tlv_words two_segments() {
  // A is words 0–3, B words 4–6 and the first END word 7; C is words 8–10 and the second END word
  // 11. Words 12–15 stay erased (F).
  tlv_words b(64);
  b.set(0, {0x0A, 8, 0x11111111, 0x22222222, 0x0B, 4, 0x33333333, E, 0x0C, 4, 0x44444444, E});
  return b;
}

// TLV_OK means the cursor now sits on the segment's END, which the refused-edit cases need before
// they try to delete or modify it.
bool on_end(tlv_cursor_t *c) { return tlv_find(c, E) == TLV_OK; }

// The limit is one past the last whole word, for example word 16 for a 64-byte buffer, so the
// entire buffer is usable.
int cursor_over(tlv_cursor_t *c, tlv_words &b) { return tlv_init_cursor(c, b.data(), b.at(b.size() / 4)); }

}  // namespace

TEST(TlvCursor, EmptySegment) {
  tlv_words b(16);
  tlv_init_block(b.data());
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  // tlv_init_block wrote only END, so the segment uses 4 bytes.
  EXPECT_EQ(tlv_block_length_used(&c), 4u);
  EXPECT_EQ(tlv_find(&c, 0x1234), TLV_NOT_FOUND);
  EXPECT_EQ(c.current, nullptr);
  EXPECT_EQ(tlv_tag(&c), TLV_TAG_INVALID);
  EXPECT_EQ(tlv_value(&c), nullptr);
  // On nothing, every position check fails until a rewind.
  EXPECT_EQ(tlv_advance(&c), TLV_BAD_ARG);
  EXPECT_EQ(tlv_delete(&c), TLV_BAD_ARG);
  // A failed search leaves current null. Rewind returns to the first item, here END, which has
  // length 0 and no item pointer.
  EXPECT_EQ(tlv_rewind(&c), TLV_OK);
  EXPECT_EQ(tlv_tag(&c), E);
  EXPECT_EQ(tlv_length(&c), 0u);
  EXPECT_EQ(tlv_item(&c), nullptr);
}

TEST(TlvCursor, WalksItemsAndStepsPastEnd) {
  tlv_words b = two_segments();
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  EXPECT_EQ(tlv_tag(&c), 0x0Au);
  EXPECT_EQ(tlv_length(&c), 8u);
  // The value starts after the tag and length words, at byte 8.
  EXPECT_EQ(tlv_value(&c), b.data() + 8);
  EXPECT_EQ(tlv_advance(&c), TLV_OK);
  EXPECT_EQ(tlv_tag(&c), 0x0Bu);
  EXPECT_EQ(tlv_advance(&c), TLV_OK);
  // Reaching END records it as end, word 7. One more advance leaves the cursor off the segment
  // with current null.
  EXPECT_EQ(c.end, b.at(7));
  EXPECT_EQ(tlv_advance(&c), TLV_NOT_FOUND);
  EXPECT_EQ(c.current, nullptr);
  // The search stays in the first segment.
  EXPECT_EQ(tlv_find(&c, 0x0C), TLV_NOT_FOUND);
  // The search succeeds from the off-end state, so it starts from the segment's first item.
  EXPECT_EQ(tlv_find(&c, 0x0B), TLV_OK);
  // Eight words (A, B and END) make 32 bytes.
  EXPECT_EQ(tlv_block_length_used(&c), 32u);
  EXPECT_EQ(tlv_tag(&c), 0x0Bu) << "measuring must not move the cursor";
}

TEST(TlvCursor, RequireEndKeepsPosition) {
  tlv_words b = two_segments();
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  ASSERT_EQ(tlv_advance(&c), TLV_OK);
  // Finding END fills in end, word 7, while current stays on B at word 4.
  ASSERT_EQ(tlv_require_end(&c), TLV_OK);
  EXPECT_EQ(c.current, b.at(4));
  EXPECT_EQ(c.end, b.at(7));
}

TEST(TlvCursor, PositionRulesAtTheLimit) {
  struct Case {
    const char *name;
    std::initializer_list<uint32_t> words;
    size_t limit_words;
    int rc;
  } cases[] = {
      {"erased flash", {F, F}, 4, TLV_CORRUPT_BLOCK},
      {"END in the last word", {E}, 1, TLV_OK},
      {"header words past the limit", {0x1}, 1, TLV_CORRUPT_BLOCK},
      {"no word left for END", {0x1, 4, 0}, 3, TLV_CORRUPT_BLOCK},
      {"one word left for END", {0x1, 4, 0}, 4, TLV_OK},
      {"length near 2^32", {0x1, 0xFFFFFFFD}, 4, TLV_CORRUPT_BLOCK},
  };
  // Initialising does not require an END: the first item only has to leave one word before the
  // limit. So the 4-byte item in words 0–2 fails with limit 3 and passes with limit 4, even though
  // word 3 is erased. Erased first words, a length word past the limit and a length near 2^32 are
  // TLV_CORRUPT_BLOCK.
  for (const auto &k : cases) {
    tlv_words b(16);
    b.set(0, k.words);
    tlv_cursor_t c;
    EXPECT_EQ(tlv_init_cursor(&c, b.data(), b.at(k.limit_words)), k.rc) << k.name;
    if (k.rc != TLV_OK) {
      EXPECT_EQ(c.current, nullptr) << k.name;
    }
  }
  tlv_words b(16);
  tlv_cursor_t c;
  EXPECT_EQ(tlv_init_cursor(&c, b.data(), b.data()), TLV_BAD_ARG) << "empty range";
  // A 3-byte range holds no whole word and an empty range holds nothing, so both are TLV_BAD_ARG.
  EXPECT_EQ(tlv_init_cursor_from_size(&c, {b.data(), 3}), TLV_BAD_ARG) << "no whole word";
}

TEST(TlvCursor, AppendFillsTheBufferExactly) {
  tlv_words b(16);
  tlv_init_block(b.data());
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  const uint8_t value[4] = {1, 2, 3, 4};
  // In 16 bytes the 4-byte item takes words 0–2 and END takes word 3, so the buffer is full; the
  // cursor sits on the new item.
  ASSERT_EQ(tlv_append(&c, 0x77, {value, 4}), TLV_OK);
  EXPECT_EQ(b.words(0, 4), (std::vector<uint32_t>{0x77, 4, 0x04030201, E}));
  EXPECT_EQ(c.current, b.at(0));
  EXPECT_EQ(c.end, b.at(3));

  auto before = b.bytes();
  // Even a 1-byte value needs three more words, so the append is refused and the buffer is left
  // untouched.
  EXPECT_EQ(tlv_append(&c, 0x78, {value, 1}), TLV_NO_SPACE);
  EXPECT_EQ(b.bytes(), before);

  // Keeping the last word out of use leaves no room for the first one.
  tlv_words small(16);
  tlv_init_block(small.data());
  ASSERT_EQ(tlv_init_cursor_from_size(&c, {small.data(), small.size()}), TLV_OK);
  before = small.bytes();
  EXPECT_EQ(tlv_append(&c, 0x77, {value, 4}), TLV_NO_SPACE);
  EXPECT_EQ(small.bytes(), before);
}

TEST(TlvCursor, PadBytesAreZero) {
  tlv_words b(32, 0xAB);
  tlv_init_block(b.data());
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  // The 5-byte value is padded to 8 bytes with zeros, not left as 0xAB, and END follows at word 4.
  ASSERT_EQ(tlv_append(&c, 0x5, raw("hello", 5)), TLV_OK);
  EXPECT_EQ(std::memcmp(b.data() + 8, "hello\0\0\0", 8), 0);
  EXPECT_EQ(b.word(4), E);
}

TEST(TlvCursor, InsertMovesEveryLaterSegment) {
  tlv_words b = two_segments();
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  ASSERT_EQ(tlv_find(&c, 0x0B), TLV_OK);
  // The 2-byte item takes three words at word 4. It pushes B, the first END (7 to 10), C and the
  // second END (11 to 14) three words into the erased tail, and the cursor lands on the new item.
  ASSERT_EQ(tlv_insert(&c, 0x0D, raw("\x55\x66", 2)), TLV_OK);
  EXPECT_EQ(b.words(0, 16), (std::vector<uint32_t>{0x0A, 8, 0x11111111, 0x22222222, 0x0D, 2, 0x6655, 0x0B, 4,
                                                   0x33333333, E, 0x0C, 4, 0x44444444, E, F}));
  EXPECT_EQ(tlv_tag(&c), 0x0Du);
  EXPECT_EQ(c.end, b.at(10));
  EXPECT_EQ(tlv_last_segment_end(&c), b.at(14));
}

TEST(TlvCursor, ModifyShrinksAndGrowsTheTail) {
  const uint8_t twelve[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  struct Case {
    const char *name;
    size_t length;
    std::vector<uint32_t> expect;
    size_t end_word;
  } cases[] = {
      {"shrink", 4, {0x0A, 4, 1, 0x0B, 4, 0x33333333, E, 0x0C, 4, 0x44444444, E, F, F, F, F, F}, 6},
      {"same size", 8, {0x0A, 8, 1, 2, 0x0B, 4, 0x33333333, E, 0x0C, 4, 0x44444444, E, F, F, F, F}, 7},
      {"grow", 12, {0x0A, 12, 1, 2, 3, 0x0B, 4, 0x33333333, E, 0x0C, 4, 0x44444444, E, F, F, F}, 8},
  };
  // Modifying A at word 0 moves everything after it by the change in padded value words. Shrinking
  // 8 to 4 bytes moves the tail up one word and erases word 15, growing to 12 moves it down one
  // word, and the first END lands at word 6, 7 or 8.
  for (const auto &k : cases) {
    tlv_words b = two_segments();
    tlv_cursor_t c;
    ASSERT_EQ(cursor_over(&c, b), TLV_OK);
    ASSERT_EQ(tlv_modify(&c, {twelve, k.length}), TLV_OK) << k.name;
    EXPECT_EQ(b.words(0, 16), k.expect) << k.name;
    EXPECT_EQ(c.current, b.at(0)) << k.name;
    EXPECT_EQ(c.end, b.at(k.end_word)) << k.name;
  }
}

TEST(TlvCursor, DeleteLeavesErasedWordsBehind) {
  tlv_words b = two_segments();
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  // Deleting A's four words moves the rest up by four and erases words 8–11; the cursor lands on
  // B, with END at word 3. After B is deleted too, only END remains in the first segment, using 4
  // bytes.
  ASSERT_EQ(tlv_delete(&c), TLV_OK);
  EXPECT_EQ(b.words(0, 12), (std::vector<uint32_t>{0x0B, 4, 0x33333333, E, 0x0C, 4, 0x44444444, E, F, F, F, F}));
  EXPECT_EQ(tlv_tag(&c), 0x0Bu);
  EXPECT_EQ(c.end, b.at(3));
  ASSERT_EQ(tlv_delete(&c), TLV_OK);
  EXPECT_EQ(tlv_tag(&c), E);
  EXPECT_EQ(tlv_block_length_used(&c), 4u);
}

TEST(TlvCursor, RefusedEditsChangeNothing) {
  const uint8_t big[64] = {};
  struct Case {
    const char *name;
    std::function<int(tlv_cursor_t *)> edit;
    int rc;
  } cases[] = {
      {"delete END", [](tlv_cursor_t *c) { return on_end(c) ? tlv_delete(c) : -1; }, TLV_BAD_ARG},
      {"modify END", [](tlv_cursor_t *c) { return on_end(c) ? tlv_modify(c, raw("x", 1)) : -1; }, TLV_BAD_ARG},
      {"insert an END tag", [](tlv_cursor_t *c) { return tlv_insert(c, E, raw("x", 1)); }, TLV_BAD_ARG},
      {"append an END tag", [](tlv_cursor_t *c) { return tlv_append(c, E, raw("x", 1)); }, TLV_BAD_ARG},
      {"insert too large", [&](tlv_cursor_t *c) { return tlv_insert(c, 0x9, {big, 20}); }, TLV_NO_SPACE},
      {"grow too large", [&](tlv_cursor_t *c) { return tlv_modify(c, {big, 28}); }, TLV_NO_SPACE},
      {"edit after a failed search",
       [](tlv_cursor_t *c) {
         EXPECT_EQ(tlv_find(c, 0x99), TLV_NOT_FOUND);
         return tlv_modify(c, raw("x", 1));
       },
       TLV_BAD_ARG},
  };
  // Each edit runs on a fresh buffer with four erased words (12–15). A 20-byte insert needs 2 + 5
  // words and growing A to 28 bytes needs 5 more, so both are TLV_NO_SPACE. A failed search leaves
  // current null, so the modify after it has no item.
  for (const auto &k : cases) {
    tlv_words b = two_segments();
    tlv_cursor_t c;
    ASSERT_EQ(cursor_over(&c, b), TLV_OK);
    auto before = b.bytes();
    EXPECT_EQ(k.edit(&c), k.rc) << k.name;
    EXPECT_EQ(b.bytes(), before) << k.name;
  }
}

TEST(TlvCursor, LastSegmentEnd) {
  tlv_words b = two_segments();
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  // The walk goes from END to END across segments, so with both segments intact it stops at the
  // second END, word 11.
  EXPECT_EQ(tlv_last_segment_end(&c), b.at(11));

  b.set(8, {F, F, F, F});  // erased after the first END
  // The result is recomputed from the buffer on each call. With the second segment erased it stops
  // at the first END, word 7; with the first segment unwalkable it returns the buffer start.
  EXPECT_EQ(tlv_last_segment_end(&c), b.at(7));

  b.set(0, {F, F});  // first segment cannot be walked
  EXPECT_EQ(tlv_last_segment_end(&c), b.at(0));
}

TEST(TlvCursor, UpdateOrAppend) {
  tlv_words b = two_segments();
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  // An existing tag is modified in place, so word 6 becomes 7. A missing tag, 0x0E with an empty
  // value, is appended before the first END, which moves from word 7 to 9 and pushes the second
  // segment's end from word 11 to 13.
  ASSERT_EQ(tlv_update_or_append(&c, 0x0B, raw("\x07\x00\x00\x00", 4)), TLV_OK);
  EXPECT_EQ(b.word(6), 7u);
  ASSERT_EQ(tlv_update_or_append(&c, 0x0E, {}), TLV_OK);
  EXPECT_EQ(b.words(7, 3), (std::vector<uint32_t>{0x0E, 0, E}));
  EXPECT_EQ(tlv_last_segment_end(&c), b.at(13));
}

TEST(TlvCursor, WriteItemReportsFailure) {
  tlv_words b(16);
  tlv_init_block(b.data());
  tlv_cursor_t c;
  // write_tlv_item takes an encoded tag, length and value. Under the shorter from_size limit the
  // 3-word item plus END does not fit, and the failure is printed with its code (2, TLV_NO_SPACE)
  // and the tag.
  ASSERT_EQ(tlv_init_cursor_from_size(&c, {b.data(), b.size()}), TLV_OK);
  tlv_words item(12, 0);
  item.set(0, {0x10200000, 4, 0x01020304});
  CaptureStderr();
  EXPECT_EQ(write_tlv_item(&c, item.data()), TLV_NO_SPACE);
  EXPECT_EQ(GetCapturedStderr(), "Unexpected error 2 updating TLV tag 0x10200000?\n");

  // With the full-buffer limit the item fits exactly, as in the append test, and nothing is
  // printed.
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  CaptureStderr();
  EXPECT_EQ(write_tlv_item(&c, item.data()), TLV_OK);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(b.words(0, 4), (std::vector<uint32_t>{0x10200000, 4, 0x01020304, E}));
}

TEST(TlvCursor, DumpFormats) {
  tlv_words b(32);
  b.set(0, {0x11, 5, 0x43014241, 0x00000044, 0x12, 0, E});
  tlv_cursor_t c;
  ASSERT_EQ(cursor_over(&c, b), TLV_OK);
  // Values print four bytes a line in hex and ASCII, with '.' for unprintable bytes and xx past
  // the length. Offsets are bytes from the segment start, so the zero-length item is at 0x10 and
  // END at 0x18, although the cursor was advanced to item 0x12.
  ASSERT_EQ(tlv_advance(&c), TLV_OK);
  CaptureStdout();
  tlv_dump_all(&c);
  EXPECT_EQ(GetCapturedStdout(),
            "Tag 0x00000011: 5 bytes (at offset 0x0000)\n"
            "  +0000: 41 42 01 43   AB.C\n"
            "  +0004: 44 xx xx xx   D\n"
            "Tag 0x00000012: 0 bytes (at offset 0x0010)\n"
            "Tag 0xeeeeeeee: END (at offset 0x0018)\n"
            "=====\n");
  EXPECT_EQ(tlv_tag(&c), 0x12u) << "the dump works on a copy";

  // No END before the limit: the raw words up to the limit.
  b.set(0, {0x41, 0, 0x42, 0});
  // With no END inside the four-word limit, the dump reports the failed END search and then prints
  // the raw words up to the limit.
  ASSERT_EQ(tlv_init_cursor(&c, b.data(), b.at(4)), TLV_OK);
  CaptureStdout();
  tlv_dump_all(&c);
  EXPECT_EQ(GetCapturedStdout(),
            "*** Find end tag: rc=4 ***\n"
            "  +0000: 41 00 00 00   A...\n"
            "  +0004: 00 00 00 00   ....\n"
            "  +0008: 42 00 00 00   B...\n"
            "  +000c: 00 00 00 00   ....\n");
}
