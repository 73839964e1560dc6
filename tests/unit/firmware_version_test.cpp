/*
 * Checks the firmware_version helpers: version_string's text with and without the v prefix, the
 * sign and size of compare_versions' result, and the null and iPXE markers.
 */
#include "firmware/firmware_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct text_case {
  firmware_version ver;
  bool with_v;
  const char *text;
};

TEST(FirmwareVersion, TextForms) {
  const text_case cases[] = {
      {{0, 0, 0, 0}, false, "unknown"},
      {{0, 0, 0, 0}, true, "unknown"},
      {{7, 6, 1, 1006}, false, "7.6.1.1006"},
      {{7, 6, 1, 1006}, true, "v7.6.1.1006"},
      {{0, 0, 0, 1}, true, "v0.0.0.1"},
      {{65535, 65535, 65535, 65535}, true, "v65535.65535.65535.65535"},
  };
  for (const text_case &c : cases) {
    char buf[VERSION_STRING_SIZE];
    // Filling with 'x' first means a missing terminator shows up as trailing text in the string
    // comparison.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(version_string(buf, c.ver, c.with_v), buf);
    EXPECT_STREQ(buf, c.text);
  }
  // The longest text and its terminator fill the buffer exactly.
  EXPECT_EQ(strlen("v65535.65535.65535.65535") + 1, VERSION_STRING_SIZE);
}

struct compare_case {
  firmware_version left, right;
  int expected;
};

TEST(FirmwareVersion, ComparisonIsNumericPerComponentInOrder) {
  const compare_case cases[] = {
      {{7, 6, 2, 0}, {7, 6, 2, 0}, 0},
      {{7, 6, 2, 0}, {7, 6, 1, 1006}, 1},
      {{7, 10, 0, 0}, {7, 9, 65535, 65535}, 1},
      {{7, 9, 65535, 65535}, {7, 10, 0, 0}, -1},
      {{0, 0, 0, 0}, {65535, 0, 0, 0}, -65535},
      {{1, 2, 3, 9}, {1, 2, 3, 4}, 5},
  };
  // compare_versions returns the difference of the first unequal component. So 9 − 4 gives 5, 10 −
  // 9 gives 1 whatever follows, and 0 − 65535 gives −65535.
  for (const compare_case &c : cases) EXPECT_EQ(compare_versions(c.left, c.right), c.expected);
}

TEST(FirmwareVersion, SpecialVersions) {
  // Only the all-zero version counts as null, and it prints as "unknown" with or without the v.
  EXPECT_TRUE(version_is_null({0, 0, 0, 0}));
  EXPECT_FALSE(version_is_null({0, 0, 0, 1}));
  EXPECT_TRUE(version_is_ipxe({9, 9, 9, 9999}));
  EXPECT_FALSE(version_is_ipxe({9, 9, 9, 999}));
  EXPECT_FALSE(version_is_ipxe({0, 0, 0, 0}));
}

}  // namespace
