/*
 * Checks the byte helpers: CRC-32 chaining, little-endian loads and stores, MAC address
 * normalisation into a fixed text form, and building sysfs attribute paths into a caller's buffer.
 */
#include "base/utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(Crc32, CheckValueAndChaining) {
  const auto *digits = reinterpret_cast<const uint8_t *>("123456789");
  EXPECT_EQ(crc32_partial({digits, 9}, 0), 0x2DFD2D88u);
  // Calls chain by passing one call's result as the next seed: "1234" and then "56789" give the
  // same value as all nine digits, and an empty span returns its seed unchanged.
  EXPECT_EQ(crc32_partial({digits + 4, 5}, crc32_partial({digits, 4}, 0)), 0x2DFD2D88u);
  EXPECT_EQ(crc32_partial({digits, 0}, 0x12345678u), 0x12345678u);
  // Pinning one table entry catches a change to how the table is built.
  EXPECT_EQ(crc32_table[1], 0x77073096u);
}

TEST(ByteOrder, LittleEndianHelpers) {
  uint8_t buf[4];
  put_le32(buf, 0x11223344);
  EXPECT_EQ(buf[0], 0x44);
  EXPECT_EQ(buf[3], 0x11);
  EXPECT_EQ(get_le32(buf), 0x11223344u);
  // After the store, buf holds 44 33 22 11, so a 16-bit load at buf + 1 reads 33 then 22, giving
  // 0x2233.
  EXPECT_EQ(get_le16(buf + 1), 0x2233u);
  put_le16(buf, 0xBEEF);
  EXPECT_EQ(buf[0], 0xEF);
  // The two conversions must undo each other whatever the host's byte order.
  EXPECT_EQ(le32_to_host(host_to_le32(0xCAFEF00D)), 0xCAFEF00Du);
}

struct MacCase {
  const char *text;
  const char *normalised;  // null: rejected
};

TEST(NormaliseMacAddr, AcceptsTheCanonicalShapesAndRejectsTheRest) {
  // Accepted: colons, hyphens or no separators, single digits padded to two, mixed separators, one
  // trailing separator, and a four-digit group read as two bytes; the output is upper case and
  // hyphen-separated. The rest fail with EINVAL.
  const MacCase cases[] = {
      {"00:0f:53:01:02:03", "00-0F-53-01-02-03"},
      {"000F53010203", "00-0F-53-01-02-03"},
      {"0-f-53-1-2-3", "00-0F-53-01-02-03"},
      {"00:0f:53:01:02:03:", "00-0F-53-01-02-03"},
      {"00:0f:53:01:02:03-", "00-0F-53-01-02-03"},
      {"00-0f:53-01:02-03", "00-0F-53-01-02-03"},
      {"0011:22:33:44:55", "00-11-22-33-44-55"},
      {"00:11:22:33:44", nullptr},
      {"00:11:22:33:44:55:66", nullptr},
      {"0g:11:22:33:44:55", nullptr},
      {"001:122:33:44:55", nullptr},
      {"00::11:22:33:44:55", nullptr},
      {"00:11:22:33:44:55::", nullptr},
      {"", nullptr},
      {" 00:11:22:33:44:55", nullptr},
  };
  for (const auto &c : cases) {
    char buf[MAC_ADDR_TEXT_SIZE];
    errno = 0;
    const char *got = normalise_mac_addr(c.text, buf);
    if (c.normalised) {
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_STREQ(got, c.normalised) << c.text;
    } else {
      EXPECT_EQ(got, nullptr) << c.text;
      EXPECT_EQ(errno, EINVAL) << c.text;
    }
  }
}

TEST(SysfsPaths, BuildTheAttributePaths) {
  char buf[SYSFS_PATH_SIZE];
  EXPECT_STREQ(pci_attr_path(buf, "0000:03:00.1", "vendor"), "/sys/bus/pci/devices/0000:03:00.1/vendor");
  EXPECT_STREQ(netif_attr_path(buf, "eth0", "device"), "/sys/class/net/eth0/device");
  // At most 16 characters of an interface name reach the path.
  EXPECT_STREQ(netif_attr_path(buf, "abcdefghijklmnopqrstu", "x"), "/sys/class/net/abcdefghijklmnop/x");
}
