#include "device/pci_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Each text as the driver's answer and as an operator's -i: the address it
// names in the driver's form, or "" when it names none.
TEST(PciAddress, DriverFormIsExactOperatorFormsAsLspciPrintsThem) {
  const struct {
    const char *text;
    const char *from_driver;
    const char *from_operator;
  } cases[] = {
      {"0000:04:00.0", "0000:04:00.0", "0000:04:00.0"},
      {"000a:1b:1f.7", "000a:1b:1f.7", "000a:1b:1f.7"},
      {"10000:00:02.0", "10000:00:02.0", "10000:00:02.0"},  // a domain past 16 bits
      {"0000:0A:00.1", "0000:0a:00.1", "0000:0a:00.1"},
      {"04:00.0", "", "0000:04:00.0"},
      {"4:0.1", "", "0000:04:00.1"},
      {"1:04:00.0", "", "0001:04:00.0"},
      // Trailing or leading text, missing or extra digits, numbers out of a
      // bus's bounds: none of these is an address, whoever gives it.
      {"0000:04:00.0/../../x", "", ""},
      {"0000:04:00.0 ", "", ""},
      {" 0000:04:00.0", "", ""},
      {"0000:04:00", "", ""},
      {"0000:004:00.0", "", ""},
      {"0000:04:20.0", "", ""},
      {"0000:04:00.8", "", ""},
      {"0000:04:00.00", "", ""},
      {"000000000:04:00.0", "", ""},
      {"0000:zz:00.0", "", ""},
      {"0000-04-00.0", "", ""},
      {"", "", ""},
  };
  auto text = [](const std::optional<pci_addr_nums> &n) { return n ? pci_addr_text(*n) : std::string(); };
  for (const auto &c : cases) {
    EXPECT_EQ(text(pci_addr_from_driver(c.text)), c.from_driver) << c.text;
    EXPECT_EQ(text(pci_addr_from_operator(c.text)), c.from_operator) << c.text;
  }
}

}  // namespace
