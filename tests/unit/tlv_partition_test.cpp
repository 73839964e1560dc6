// Checksummed TLV partitions: validation, edits that keep length, generation
// and checksum right, and the default dynamic configuration.
#include "config/tlv_partition.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tlv_words.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

constexpr uint32_t HDR = TLV_TAG_PARTITION_HEADER;
constexpr uint32_t TRL = TLV_TAG_PARTITION_TRAILER;

// Sums with uint32_t wraparound. A framed partition's words from the header through END add to 0,
// and the trailer checksum word makes that so, as the 10 default words in the first test show.
uint32_t word_sum(const tlv_words &b, size_t words) {
  uint32_t sum = 0;
  for (size_t i = 0; i < words; ++i) sum += b.word(i);
  return sum;
}

// The default dynamic configuration in a 64-byte buffer, silently.
tlv_words default_partition(size_t size = 64) {
  // The buffer starts with every byte 0xFF, so the bytes past the 40 that the default layout
  // writes stay erased. The default writer must print nothing on success.
  tlv_words b(size);
  CaptureStdout();
  EXPECT_EQ(tlv_init_dynamic_config_buf({b.data(), size}), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  return b;
}

struct Output {
  int rc;
  std::string out, err;
};

// Captures both streams so that validation messages can be compared exactly. rc is 0 when the
// buffer holds a valid partition and 1 otherwise, as the tests below expect.
Output open_partition(nvram_partition_t *p, tlv_words &b) {
  CaptureStdout();
  CaptureStderr();
  int rc = tlv_init_partition_from_buffer(p, {b.data(), b.size()});
  std::string err = GetCapturedStderr();
  return {rc, GetCapturedStdout(), err};
}

// Checks the framing invariants and returns the generation.
uint32_t check_framing(const tlv_words &b) {
  // Word 4 is the header's total length in bytes, so END is at word total/4 - 1. For the default
  // 40 bytes, END is word 9, the trailer tag word 5 and the trailer generation word 7, which must
  // equal the header generation in word 3.
  uint32_t total = b.word(4);
  size_t end = total / 4 - 1;
  EXPECT_EQ(b.word(0), HDR);
  EXPECT_EQ(b.word(end), E);
  EXPECT_EQ(b.word(end - 4), TRL) << "trailer directly before END";
  EXPECT_EQ(b.word(end - 2), b.word(3)) << "trailer generation";
  EXPECT_EQ(word_sum(b, end + 1), 0u);
  return b.word(3);
}

}  // namespace

TEST(TlvPartition, DefaultDynamicConfiguration) {
  tlv_words b = default_partition();
  // The header tag and length 12 are followed by type 0x0500, generation 2 and total length 40.
  // Then come the trailer tag, length 8, generation 2 and the checksum, and END closes the 40
  // bytes.
  EXPECT_EQ(b.words(0, 10), (std::vector<uint32_t>{HDR, 12, 0x0500, 2, 40, TRL, 8, 2, 0x81CC1701, E}));
  EXPECT_EQ(word_sum(b, 10), 0u);
  for (size_t i = 40; i < 64; ++i) ASSERT_EQ(b.bytes()[i], 0xFF) << i;

  nvram_partition_t p;
  Output o = open_partition(&p, b);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(p.type, 0x0500);
  EXPECT_EQ(p.length, 64u);
  // The cursor's limit is the whole 64-byte buffer, not the 40 bytes in use, so later edits can
  // grow into the erased tail.
  EXPECT_EQ(p.tlv_cursor.limit, b.at(16));
  EXPECT_EQ(tlv_tag(&p.tlv_cursor), E) << "validation leaves the cursor on END";
}

TEST(TlvPartition, DefaultNeedsRoomForTheTrailer) {
  tlv_words tiny(35);
  // Below 36 bytes the writer refuses, and every byte is still 0xFF.
  EXPECT_EQ(tlv_init_dynamic_config_buf({tiny.data(), 35}), TLV_BAD_ARG);
  EXPECT_EQ(tiny.bytes(), std::vector<uint8_t>(35, 0xFF));

  // At 36 bytes the header goes in but the 4-word trailer does not fit: the trailer tag gets error
  // 2, and validation then finds a header with no trailer.
  tlv_words b(36, 0);
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(tlv_init_dynamic_config_buf({b.data(), 36}), 1);
  EXPECT_EQ(GetCapturedStderr(), "Unexpected error 2 updating TLV tag 0xc7a21a57?\n");
  EXPECT_EQ(GetCapturedStdout(), "(Dynamic configuration: no partition trailer found)\n");
}

TEST(TlvPartition, AppendKeepsTheTrailerLast) {
  tlv_words b = default_partition();
  nvram_partition_t p;
  ASSERT_EQ(open_partition(&p, b).rc, 0);
  ASSERT_EQ(tlv_append_to_partition(&p, 0x10200000, raw("\x01\x02\x03\x04", 4)), TLV_OK);
  // A 4-byte value adds three words where the trailer was, at word 5, so the total goes from 40 to
  // 52 bytes and the generation from 2 to 3.
  EXPECT_EQ(b.word(4), 52u);
  EXPECT_EQ(check_framing(b), 3u);
  EXPECT_EQ(b.words(5, 3), (std::vector<uint32_t>{0x10200000, 4, 0x04030201}));
  EXPECT_EQ(open_partition(&p, b).rc, 0);
}

TEST(TlvPartition, EditsRaiseTheGenerationByOne) {
  tlv_words b = default_partition(128);
  nvram_partition_t p;
  ASSERT_EQ(open_partition(&p, b).rc, 0);
  // Both tags are new and are appended: 16 bytes for the 8-byte value and 12 for the 4-byte one.
  // Each append raises the generation, from 2 to 3 to 4.
  ASSERT_EQ(tlv_update_or_append_to_partition(&p, 0x10060100, raw("\1\0\2\0\3\0\4\0", 8)), TLV_OK);
  ASSERT_EQ(tlv_update_or_append_to_partition(&p, 0x00050100, raw("\7\0\0\0", 4)), TLV_OK);
  EXPECT_EQ(check_framing(b), 4u);
  EXPECT_EQ(b.word(4), 40u + 16 + 12);

  // Modifying to a shorter value shrinks the partition.
  ASSERT_EQ(tlv_update_or_append_to_partition(&p, 0x10060100, raw("\x09\x00", 2)), TLV_OK);
  // The 2-byte value is zero-padded to one word, so the item shrinks from four words to three and
  // the total from 68 to 64 bytes.
  EXPECT_EQ(b.words(5, 3), (std::vector<uint32_t>{0x10060100, 2, 9}));
  EXPECT_EQ(b.word(4), 40u + 12 + 12);
  EXPECT_EQ(check_framing(b), 5u);

  ASSERT_EQ(tlv_find(&p.tlv_cursor, 0x10060100), TLV_OK);
  // Deleting drops 12 bytes (total 52) and leaves the cursor on the following item. The same-size
  // modify still counts as an edit, so the generation goes 5, 6, 7.
  ASSERT_EQ(tlv_delete_from_partition(&p.tlv_cursor), TLV_OK);
  EXPECT_EQ(tlv_tag(&p.tlv_cursor), 0x00050100u);
  ASSERT_EQ(tlv_modify_in_partition(&p.tlv_cursor, raw("\5\0\0\0", 4)), TLV_OK);
  EXPECT_EQ(b.word(4), 52u);
  EXPECT_EQ(check_framing(b), 7u);
  EXPECT_EQ(open_partition(&p, b).rc, 0);
}

TEST(TlvPartition, RefusedEditsChangeNothing) {
  struct Case {
    const char *name;
    std::function<int(nvram_partition_t *)> edit;
    int rc;
  } cases[] = {
      {"append too large", [](nvram_partition_t *p) { return tlv_append_to_partition(p, 0x1, raw("", 13)); },
       TLV_NO_SPACE},
      {"append a header tag", [](nvram_partition_t *p) { return tlv_append_to_partition(p, HDR, raw("", 0)); },
       TLV_BAD_ARG},
      {"rewrite the trailer",
       [](nvram_partition_t *p) { return tlv_update_or_append_to_partition(p, TRL, raw("12345678", 8)); }, TLV_BAD_ARG},
      {"modify the header",
       [](nvram_partition_t *p) {
         // Rewinding puts the cursor on the header item, the first in the segment.
         tlv_rewind(&p->tlv_cursor);
         return tlv_modify_in_partition(&p->tlv_cursor, raw("", 0));
       },
       TLV_BAD_ARG},
      {"delete the trailer",
       [](nvram_partition_t *p) {
         tlv_find(&p->tlv_cursor, TRL);
         return tlv_delete_from_partition(&p->tlv_cursor);
       },
       TLV_BAD_ARG},
      {"delete END",
       [](nvram_partition_t *p) {
         tlv_find(&p->tlv_cursor, E);
         return tlv_delete_from_partition(&p->tlv_cursor);
       },
       TLV_BAD_ARG},
  };
  // Each case gets a fresh 48-byte default with 8 erased bytes after the 40 in use. A 13-byte
  // append needs 2 header words and 4 value words, 24 bytes, so it gets TLV_NO_SPACE. Header,
  // trailer and END edits get TLV_BAD_ARG, and no case changes a byte.
  for (const auto &k : cases) {
    tlv_words b = default_partition(48);
    nvram_partition_t p;
    ASSERT_EQ(open_partition(&p, b).rc, 0);
    auto before = b.bytes();
    EXPECT_EQ(k.edit(&p), k.rc) << k.name;
    EXPECT_EQ(b.bytes(), before) << k.name;
  }
}

TEST(TlvPartition, UpdateNeedsAFramedSegment) {
  tlv_words b(64);
  b.set(0, {0x1234, 0, TRL, 8, 0, 0, E});
  tlv_cursor_t c;
  // The cursor is set once and reused after the buffer is rewritten below. Both layouts get
  // TLV_CORRUPT_BLOCK, and the second layout is checked to stay unchanged.
  ASSERT_EQ(tlv_init_cursor(&c, b.data(), b.at(16)), TLV_OK);
  auto before = b.bytes();
  EXPECT_EQ(tlv_update_partition_len_and_cks(&c), TLV_CORRUPT_BLOCK);
  b.set(0, {HDR, 12, 0, 0, 0, 0x99, 0, E});  // header, but no trailer
  before = b.bytes();
  EXPECT_EQ(tlv_update_partition_len_and_cks(&c), TLV_CORRUPT_BLOCK);
  EXPECT_EQ(b.bytes(), before);
}

TEST(TlvPartition, GenerationRules) {
  tlv_words b = default_partition();
  nvram_partition_t p;
  ASSERT_EQ(open_partition(&p, b).rc, 0);
  // Setting generation 7 is followed by the framing update's own increment, giving 8. The
  // increment call then adds one itself and one for the update, giving 10.
  ASSERT_EQ(tlv_set_partition_generation(&p, 7), 0);
  EXPECT_EQ(check_framing(b), 8u) << "the update counts as an edit";
  ASSERT_EQ(tlv_increment_partition_generation(&p), 0);
  EXPECT_EQ(check_framing(b), 10u);
  EXPECT_EQ(tlv_get_partition_generation(b.data()), 10u);

  // 0xABCD in the high half of the type word is the preset that tlv_zero_partition_preset clears.
  // Recomputing the checksum raises the generation to 11, and clearing the preset restores 0x0500
  // and raises it to 12.
  b.set(2, {0xABCD0500});  // a preset, then the checksum put right again
  ASSERT_EQ(tlv_update_partition_len_and_cks(&p.tlv_cursor), TLV_OK);
  ASSERT_EQ(tlv_zero_partition_preset(&p), 0);
  EXPECT_EQ(b.word(2), 0x0500u);
  EXPECT_EQ(check_framing(b), 12u);
}

// What the dynamic configuration does with damaged flash: rebuild, add the
// VPD item, write back with the generation raised twice.
TEST(TlvPartition, RebuildGenerations) {
  tlv_words b(64);
  nvram_partition_t p;
  // An all-0xFF buffer fails as soon as the cursor is set up, before any header check.
  Output o = open_partition(&p, b);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.out, "(Partition map: TLV cursor in broken state initially)\n");
  EXPECT_EQ(p.data, nullptr) << "an invalid handle is cleared";
  EXPECT_EQ(p.type, 0);

  ASSERT_EQ(tlv_init_dynamic_config_buf({b.data(), 64}), 0);
  ASSERT_EQ(open_partition(&p, b).rc, 0);
  EXPECT_EQ(check_framing(b), 2u);
  ASSERT_EQ(tlv_append_to_partition(&p, 0x10200000, raw("\x90\x08\x00VD\x01\x00RV\x01\x24\x78", 12)), TLV_OK);
  EXPECT_EQ(check_framing(b), 3u);
  ASSERT_EQ(tlv_increment_partition_generation(&p), 0);
  EXPECT_EQ(check_framing(b), 5u);

  // An intact header of generation 9 with a bad checksum.
  tlv_words bad = default_partition();
  ASSERT_EQ(open_partition(&p, bad).rc, 0);
  ASSERT_EQ(tlv_set_partition_generation(&p, 8), 0);
  // Word 8 is the trailer checksum, so adding one breaks only the sum. Validation fails, but
  // tlv_get_partition_generation still reads 9 from the raw header word.
  bad.set(8, {bad.word(8) + 1});
  o = open_partition(&p, bad);
  ASSERT_EQ(o.rc, 1);
  EXPECT_EQ(o.out.rfind("(Dynamic configuration: checksum is incorrect)\n", 0), 0u) << o.out;
  uint32_t old = tlv_get_partition_generation(bad.data());
  EXPECT_EQ(old, 9u);
  ASSERT_EQ(tlv_init_dynamic_config_buf({bad.data(), 64}), 0);
  ASSERT_EQ(open_partition(&p, bad).rc, 0);
  // Rebuilding resets the generation to 2, so it is set to old + 1 = 10. The update's own
  // increment makes 11, above the damaged copy's 9.
  ASSERT_EQ(tlv_set_partition_generation(&p, old + 1), 0);
  EXPECT_EQ(check_framing(bad), 11u);
}

TEST(TlvPartition, ValidationMessages) {
  const std::string dyn = "(Dynamic configuration: ";
  struct Case {
    const char *name;
    std::function<void(tlv_words &)> damage;
    std::string out, err = "";
  } cases[] = {
      {"empty flash", [](tlv_words &b) { b.set(0, {F, 0}); }, dyn + "empty flash found at start of partition)\n"},
      {"not a header", [](tlv_words &b) { b.set(0, {0x1234}); },
       dyn + "first tag 1234 is not the partition header magic tag c7a2da7a)\n"},
      {"END first", [](tlv_words &b) { b.set(0, {E}); },
       dyn + "first tag eeeeeeee is not the partition header magic tag c7a2da7a)\n"},
      {"header length 16", [](tlv_words &b) { b.set(1, {16}); },
       dyn + "partition header tag is wrong size: got 16, but wanted 12)\n"},
      {"no trailer", [](tlv_words &b) { b.set(5, {0x1234}); }, dyn + "no partition trailer found)\n"},
      {"corrupt before the trailer", [](tlv_words &b) { b.set(5, {0x1234, 0xFFFF0000}); }, "",
       "Unexpected error 4 stripping partition trailer?\n"},
      {"trailer length 4", [](tlv_words &b) { b.set(6, {4}); },
       dyn + "partition trailer tag is wrong size: got 4, but wanted 8)\n"},
      {"item after the trailer", [](tlv_words &b) { b.set(9, {0x99, 0, E}); },
       dyn + "partition trailer is not the final tag)\n"},
      {"generations differ", [](tlv_words &b) { b.set(7, {3}); },
       dyn + "header and trailer generation counts do not match)\n"},
      {"total length", [](tlv_words &b) { b.set(4, {44}); },
       dyn + "total length field in header does not match content)\n"},
      {"unknown type", [](tlv_words &b) { b.set(2, {0x0900}); }, "(<unknown>: checksum is incorrect)\n"},
  };
  // The default's words are: 0 header tag, 1 its length, 2 type, 3 generation, 4 total, 5 trailer
  // tag, 6 its length, 7 trailer generation, 8 checksum, 9 END. Every damage changes the word sum,
  // yet each non-checksum case must print exactly one structural message, so those checks run
  // first and end validation.
  for (const auto &k : cases) {
    tlv_words b = default_partition();
    k.damage(b);
    nvram_partition_t p;
    Output o = open_partition(&p, b);
    EXPECT_EQ(o.rc, 1) << k.name;
    // A checksum message is followed by a dump of the segment, so only its first line is compared.
    EXPECT_EQ(o.out.substr(0, k.out.size()), k.out) << k.name;
    if (k.out.find("checksum") == std::string::npos) {
      EXPECT_EQ(o.out, k.out) << k.name;
    }
    // When a corrupt length stops the walk itself, the failure goes to stderr and stdout stays
    // empty.
    EXPECT_EQ(o.err, k.err) << k.name;
    EXPECT_EQ(p.data, nullptr) << k.name;
  }
}

TEST(TlvPartition, ChecksumMessageDumpsTheSegment) {
  tlv_words b = default_partition();
  // Each item's value is dumped in hex and ASCII at its byte offset: the header at 0, the trailer
  // at 0x14 (word 5) and END at 0x24 (word 9). The header value reads type 0x0500, generation 2
  // and total 0x28, that is 40.
  b.set(8, {0x41414141});
  nvram_partition_t p;
  Output o = open_partition(&p, b);
  EXPECT_EQ(o.out,
            "(Dynamic configuration: checksum is incorrect)\n"
            "Tag 0xc7a2da7a: 12 bytes (at offset 0x0000)\n"
            "  +0000: 00 05 00 00   ....\n"
            "  +0004: 02 00 00 00   ....\n"
            "  +0008: 28 00 00 00   (...\n"
            "Tag 0xc7a21a57: 8 bytes (at offset 0x0014)\n"
            "  +0000: 02 00 00 00   ....\n"
            "  +0004: 41 41 41 41   AAAA\n"
            "Tag 0xeeeeeeee: END (at offset 0x0024)\n"
            "=====\n");
}

TEST(TlvPartition, TypeDescriptions) {
  EXPECT_STREQ(partition_type_desc(0x0500), "Dynamic configuration");
  EXPECT_STREQ(partition_type_desc(0x0602), "Exp ROM configuration (port 2)");
  EXPECT_STREQ(partition_type_desc(0xFFFE), "Recovery partition map");
  // 0x0900 has no description, so it yields "<unknown>", the name that prefixes its checksum
  // message in the validation test.
  EXPECT_STREQ(partition_type_desc(0x0900), "<unknown>");
}

TEST(TlvPartition, ShortBuffersAreRefused) {
  // None of these sizes holds the 40-byte default layout. Each must fail with rc 1 and give a
  // reason on stdout rather than fail silently.
  for (size_t size : {0u, 3u, 9u, 21u}) {
    tlv_words b(size);
    nvram_partition_t p;
    Output o = open_partition(&p, b);
    EXPECT_EQ(o.rc, 1) << size;
    EXPECT_NE(o.out, "") << size;
  }
}
