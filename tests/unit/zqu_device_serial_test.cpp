// Serial numbers found in VPD images, and the PCI address forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/zqu_device.h"

namespace {

using bytes = std::vector<unsigned char>;

void append(bytes &b, const bytes &more) {
  for (unsigned char c : more) b.push_back(c);
}

// Builds a keyword item: two name bytes, a length byte holding only the low 8 bits of
// value.size(), then the value.
bytes item(const char *kw, const std::string &value) {
  bytes b;
  b.push_back(static_cast<unsigned char>(kw[0]));
  b.push_back(static_cast<unsigned char>(kw[1]));
  b.push_back(static_cast<unsigned char>(value.size()));
  for (char c : value) b.push_back(static_cast<unsigned char>(c));
  return b;
}

// Builds a large resource: the tag, a little-endian 16-bit length, then the data.
bytes large(unsigned char tag, const bytes &data) {
  bytes b;
  b.push_back(tag);
  b.push_back(static_cast<unsigned char>(data.size()));
  b.push_back(static_cast<unsigned char>(data.size() >> 8));
  append(b, data);
  return b;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const auto &p : parts) append(b, p);
  return b;
}

// The device is zeroed first, so an image with no accepted serial yields an empty string.
std::string serial_of(const bytes &vpd) {
  zqu_device dev;
  std::memset(&dev, 0, sizeof dev);
  get_zq_serial_vpd(&dev, vpd);
  return dev.serial_number;
}

// The two forms zqu_is_korvane_serial accepts: 24 digits, and S, four characters, R, six
// characters.
const std::string kDigits = "123456789012345678901234";
const std::string kShort = "S1234R567890";
const bytes kIdString = large(0x82, {'Q', '5', '2', '0'});
const bytes kEnd = {0x78};

}  // namespace

// Only SN or VE inside a 0x90 resource counts, and only in an accepted form. Scanning moves past
// rejected values. It stops at the end tag or at a zero-length or overrunning resource, and it
// keeps a serial found before a missing end tag.
TEST(SerialFromVpd, Cases) {
  const struct {
    const char *name;
    bytes vpd;
    std::string serial;
  } cases[] = {
      {"SN in read-only resource", cat({kIdString, large(0x90, cat({item("PN", "X1"), item("SN", kDigits)})), kEnd}),
       kDigits},
      {"rejected SN skipped, VE accepted",
       cat({large(0x90, cat({item("SN", "nope"), item("VE", kShort)})), kEnd}), kShort},
      {"later resource still scanned",
       cat({large(0x90, item("SN", "bad")), large(0x91, item("SN", kDigits)), large(0x90, item("VE", kShort)), kEnd}),
       kShort},
      {"SN outside read-only resource ignored", cat({large(0x91, item("SN", kDigits)), kEnd}), ""},
      {"first resource of length 0", cat({large(0x82, {}), large(0x90, item("SN", kDigits)), kEnd}), ""},
      {"small resource of length 0", cat({bytes{0x10}, large(0x90, item("SN", kDigits))}), ""},
      {"resource past the end", bytes{0x90, 0x40, 0x00, 'S', 'N', 12}, ""},
      {"item past its resource", cat({large(0x90, bytes{'S', 'N', 30, '1'}), kEnd}), ""},
      {"truncated large tag header", bytes{0x90, 0x05}, ""},
      {"no end tag", cat({large(0x90, item("SN", kShort))}), kShort},
      {"stops at end tag", cat({kEnd, large(0x90, item("SN", kShort))}), ""},
      {"empty image", bytes{}, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(serial_of(c.vpd), c.serial) << c.name;
}

TEST(PciAddress, ParsesAndPacks) {
  const struct {
    const char *addr;
    uint32_t packed;
  } cases[] = {
      {"0000:03:00.1", 0x301},    {"0001:03:01.0", 0x10308}, {"0000:04:00.0", 0x400},
      {"0000:03:00.1xyz", 0x301}, {"0000:03:00", 0xFFFFFFFF}, {"", 0xFFFFFFFF},
      {"zz:03:00.1", 0xFFFFFFFF},
  };
  for (const auto &c : cases) {
    zqu_device dev;
    std::memset(&dev, 0, sizeof dev);
    std::snprintf(dev.pci_addr, sizeof dev.pci_addr, "%s", c.addr);
    EXPECT_EQ(zqu_parse_pci_addr(&dev), c.packed) << c.addr;
  }
  EXPECT_EQ(zqu_parse_pci_addr(nullptr), 0xFFFFFFFFu);
  std::optional<pci_addr_nums> n = get_pci_addr_nums("000a:1b:1f.7");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->domain, 0xAu);
  EXPECT_EQ(n->bus, 0x1Bu);
  EXPECT_EQ(n->device, 0x1Fu);
  EXPECT_EQ(n->function, 7u);
}
