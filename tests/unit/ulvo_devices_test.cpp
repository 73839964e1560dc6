/*
 * Checks the lookup of an adapter's table entry by its PCI device and subsystem ids, which answers
 * only for a port that is its own master, and the version text that keeps three of the four
 * numbers, with an optional leading v.
 */
#include "report/ulvo_devices.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A zeroed device record with only the two PCI id fields set; master_port stays null until the
// test points it.
zqu_device port(uint32_t ids, uint32_t subsys) {
  zqu_device dev;
  std::memset(&dev, 0, sizeof dev);
  dev.pci_device_id = ids;
  dev.pci_subsystem_id = subsys;
  return dev;
}

}  // namespace

TEST(UlvoDevices, OnlyTheMasterOfAListedAdapterAnswers) {
  // p1 is a copy of p0 that names p0 as its master, so it has the same ids but is not a master.
  zqu_device p0 = port(0x19240B03, 0x1924802C), p1 = p0;
  p0.master_port = &p0;
  p1.master_port = &p0;
  ASSERT_EQ(get_ulvo_device(&p0), &ulvo_devices[0]);
  EXPECT_STREQ(get_ulvo_device(&p0)->display_name, "Zenthra Q520-25G Adapter");
  EXPECT_EQ(get_ulvo_device(&p1), nullptr);

  zqu_device other = port(0x19240B03, 0x1924802D);
  other.master_port = &other;
  EXPECT_EQ(get_ulvo_device(&other), nullptr);

  zqu_device zero = port(0, 0);
  zero.master_port = &zero;
  EXPECT_EQ(get_ulvo_device(&zero), nullptr);
}

TEST(UlvoDevices, VersionTextDropsTheFourthComponent) {
  EXPECT_STREQ(get_version_for_ulvo({7, 6, 1, 1006}, false), "7.6.1");
  EXPECT_STREQ(get_version_for_ulvo({7, 6, 1, 1006}, true), "v7.6.1");
  EXPECT_STREQ(get_version_for_ulvo(FIRMWARE_VERSION_NULL, false), "0.0.0");
  EXPECT_STREQ(get_version_for_ulvo({65535, 65535, 65535, 65535}, true), "v65535.65535.65535");
}
