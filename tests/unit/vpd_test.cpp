// The dynamic VPD record: validity, lookup and in-place edits.
#include "config/vpd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Fills the whole room with 0xEE before copying the initial record to its front, so any stray
// write past the record shows up in the whole-vector comparisons.
bytes init_record(size_t room) {
  bytes r(room, 0xEE);
  std::copy(vpd_dynamic_init, vpd_dynamic_init + VPD_DYNAMIC_INIT_LEN, r.begin());
  return r;
}

bytes head(const bytes &r, size_t n) { return bytes(r.begin(), r.begin() + n); }

}  // namespace

TEST(Vpd, InitialRecord) {
  bytes r = init_record(12);
  EXPECT_TRUE(vpd_is_valid({r.data(), 12}));
  EXPECT_FALSE(vpd_is_valid({r.data(), 11}));
  EXPECT_EQ(vpd_used_len(r.data()), 12u);
  // vpd_find gives the offset of the keyword's first name byte. It returns 0 when the keyword is
  // absent, since offset 0 always holds the resource tag.
  EXPECT_EQ(vpd_find(r.data(), 'V', 'D'), 3u);
  EXPECT_EQ(vpd_find(r.data(), 'R', 'V'), 7u);
  EXPECT_EQ(vpd_find(r.data(), 'V', '6'), 0u);
}

TEST(Vpd, SetANewKeywordInFrontOfTheChecksum) {
  bytes r = init_record(20);
  // V6 goes in just before RV. The length field grows from 0x08 to 0x10 by its 8 bytes (name,
  // length byte, five value bytes), which fills the 20-byte room exactly, and RV's checksum
  // becomes 0x98.
  ASSERT_EQ(vpd_set({r.data(), 20}, 'V', '6', {"4.1.2", 5}), 0);
  EXPECT_EQ(r, (bytes{0x90, 0x10, 0x00, 0x56, 0x44, 0x01, 0x00, 0x56, 0x36, 0x05, 0x34, 0x2E, 0x31, 0x2E, 0x32, 0x52,
                      0x56, 0x01, 0x98, 0x78}));
  EXPECT_TRUE(vpd_is_valid({r.data(), 20}));
}

// A room of 19 is one byte short of the 20 needed, so the set fails with ENOSPC. A 256-byte value
// cannot fit the one-byte item length, so it fails with EINVAL whatever the room. Both must leave
// the buffer untouched.
TEST(Vpd, RefusedSetsChangeNothing) {
  const std::string long_value(256, 'x');
  struct Case {
    const char *name;
    size_t available;
    size_t length;
    int err;
  } cases[] = {
      {"one byte short", 19, 5, ENOSPC},
      {"longer than 255", 4096, 256, EINVAL},
  };
  for (const auto &k : cases) {
    bytes r = init_record(k.available);
    bytes before = r;
    errno = 0;
    EXPECT_EQ(vpd_set({r.data(), k.available}, 'V', '6', {long_value.data(), k.length}), -1) << k.name;
    EXPECT_EQ(errno, k.err) << k.name;
    EXPECT_EQ(r, before) << k.name;
  }
}

TEST(Vpd, ReplacingKeepsThePlace) {
  bytes r = init_record(64);
  ASSERT_EQ(vpd_set({r.data(), 64}, 'V', '0', {"7.6.1.1000", 10}), 0);
  ASSERT_EQ(vpd_set({r.data(), 64}, 'V', 'D', {"7.6.1.1000", 10}), 0);
  EXPECT_EQ(vpd_find(r.data(), 'V', 'D'), 3u);
  // Adding V0 costs 13 bytes (2 + 1 + 10), and widening VD from one byte to ten costs 9.
  EXPECT_EQ(vpd_used_len(r.data()), 12u + 9 + 13);

  // Shrinking VD to three bytes keeps it at offset 3 and pulls V0 back to 9 (3 + 3 + 3), with VD's
  // value starting at 6.
  ASSERT_EQ(vpd_set({r.data(), 64}, 'V', 'D', {"7.6", 3}), 0);
  EXPECT_EQ(vpd_used_len(r.data()), 12u + 2 + 13);
  EXPECT_EQ(vpd_find(r.data(), 'V', 'D'), 3u);
  EXPECT_EQ(vpd_find(r.data(), 'V', '0'), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r.data()) + 6, 3), "7.6");
  EXPECT_TRUE(vpd_is_valid({r.data(), vpd_used_len(r.data())}));

  // Growing in place needs only the difference in room.
  size_t used = vpd_used_len(r.data());
  EXPECT_EQ(vpd_set({r.data(), used + 1}, 'V', 'D', {"7.6.", 4}), 0);
  EXPECT_TRUE(vpd_is_valid({r.data(), used + 1}));
}

TEST(Vpd, Delete) {
  bytes r = init_record(12);
  vpd_delete(r.data(), 'V', '9');
  EXPECT_EQ(r, init_record(12));
  // Removing VD's four bytes leaves length 0x04 and checksum 0xC3, which makes
  // 0x90+0x04+'R'+'V'+0x01+0xC3 sum to zero modulo 256.
  vpd_delete(r.data(), 'V', 'D');
  EXPECT_EQ(head(r, 8), (bytes{0x90, 0x04, 0x00, 0x52, 0x56, 0x01, 0xC3, 0x78}));
  EXPECT_TRUE(vpd_is_valid({r.data(), 8}));
}

// The room far exceeds VPD_MAX_RECORD_LEN, so the refusal must come from the limit. Each 255-byte
// item costs 258 bytes.
TEST(Vpd, RecordNeverPassesTheResourceLimit) {
  const size_t room = 70000;
  bytes r = init_record(room);
  const std::string value(255, 'v');
  int rc = 0;
  unsigned keys = 0;
  for (; keys < 300 && rc == 0; ++keys)
    rc = vpd_set({r.data(), room}, 'K', static_cast<char>(keys), {value.data(), 255});
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_LE(vpd_used_len(r.data()), VPD_MAX_RECORD_LEN);
  EXPECT_GT(vpd_used_len(r.data()) + 258, VPD_MAX_RECORD_LEN);
  EXPECT_TRUE(vpd_is_valid({r.data(), room}));
}

TEST(Vpd, MalformedRecords) {
  struct Case {
    const char *name;
    bytes record;
  } cases[] = {
      {"RV not last", {0x90, 0x0A, 0x00, 'R', 'V', 0x01, 0xBD, 'V', 'D', 0x00, 'V', 'E', 0x00, 0x78}},
      {"checksum off by one", {0x90, 0x08, 0x00, 'V', 'D', 0x01, 0x00, 'R', 'V', 0x01, 0x25, 0x78}},
      {"wrong end tag", {0x90, 0x08, 0x00, 'V', 'D', 0x01, 0x00, 'R', 'V', 0x01, 0x24, 0x79}},
      {"wrong resource tag", {0x82, 0x08, 0x00, 'V', 'D', 0x01, 0x00, 'R', 'V', 0x01, 0x24, 0x78}},
      {"empty RV only", {0x90, 0x06, 0x00, 'V', 'D', 0x00, 'R', 'V', 0x00, 0x78}},
      {"length under 4", {0x90, 0x03, 0x00, 'R', 'V', 0x00, 0x78}},
      {"length past the room", {0x90, 0x09, 0x00, 'V', 'D', 0x01, 0x00, 'R', 'V', 0x01, 0x24, 0x78}},
      {"keyword past the end tag", {0x90, 0x08, 0x00, 'V', 'D', 0x09, 0x00, 'R', 'V', 0x01, 0x24, 0x78}},
      {"too short", {0x90, 0x08, 0x00}},
  };
  // Each case breaks one rule: RV last with at least one byte, a zero byte sum, tags 0x90 and
  // 0x78, a length of at least 4, and the end tag and every item inside the given bytes.
  for (const auto &k : cases) EXPECT_FALSE(vpd_is_valid(k.record)) << k.name;

  // An empty "RV" is an ordinary keyword; the checksum one must still end
  // the record, and edits keep it there.
  bytes r = {0x90, 0x0A, 0x00, 'R', 'V', 0x00, 'V', 'D', 0x00, 'R', 'V', 0x01, 0x00, 0x78, 0, 0, 0, 0, 0, 0, 0, 0};
  // The checksum byte is the negated sum of every byte before it.
  r[12] = static_cast<uint8_t>(0 - (0x90 + 0x0A + 2 * ('R' + 'V') + 'V' + 'D' + 1));
  ASSERT_TRUE(vpd_is_valid({r.data(), 14}));
  // The whole 22-byte vector is passed as room, so the zeros after the end tag hold the new
  // five-byte item.
  ASSERT_EQ(vpd_set(r, 'V', '1', {"ab", 2}), 0);
  EXPECT_TRUE(vpd_is_valid(r));
  vpd_delete(r.data(), 'V', 'D');
  EXPECT_TRUE(vpd_is_valid(r));
}
