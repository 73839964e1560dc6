// Host-facing steps of the update procedure on a simulated host.
#include "update_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "sim_host_fixture.h"

namespace {

// The port the tests use is zeroed apart from the name eth0 and the address 0000:04:00.0, and
// every sysfs event expected below carries that address.
class UpdateHelpers : public SimHostTest {
 protected:
  zqu_device port() {
    zqu_device dev;
    std::memset(&dev, 0, sizeof dev);
    std::strcpy(dev.netif_name, "eth0");
    std::strcpy(dev.pci_addr, "0000:04:00.0");
    return dev;
  }
};

TEST_F(UpdateHelpers, PhyFlashModeWritesOneCharacter) {
  use_template("demo");
  boot();
  zqu_device dev = port();
  EXPECT_EQ(set_phy_flash_mode(&dev, true), 0);
  EXPECT_EQ(set_phy_flash_mode(&dev, false), 0);
  // Only sysfs events are kept, so other events the host records do not matter; the two writes
  // must appear in call order.
  std::vector<std::string> texts;
  for (const auto &e : kernel->events())
    if (e.kind == "sysfs") texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"0000:04:00.0 phy_flash_cfg 1", "0000:04:00.0 phy_flash_cfg 0"}));
}

// Only the device and function may differ: 04 against 05 is another bus, and text that does not
// parse as an address is not the same board.
TEST(UpdateHelpersBoard, SameBoardMeansSameDomainAndBus) {
  zqu_device a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  std::strcpy(a.pci_addr, "0000:04:00.0");
  std::strcpy(b.pci_addr, "0000:04:00.1");
  EXPECT_TRUE(zqu_device_same_board(&a, &b));
  std::strcpy(b.pci_addr, "0000:05:00.1");
  EXPECT_FALSE(zqu_device_same_board(&a, &b));
  std::strcpy(b.pci_addr, "garbage");
  EXPECT_FALSE(zqu_device_same_board(&a, &b));
}

}  // namespace
