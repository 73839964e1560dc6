/*
 * Checks that zqu_group_devices links the ports of one adapter. Every port gets a master_port: the
 * first port of its group in array order. The master holds ports_count and a singly linked list
 * from ports.head, whose nodes map back to devices through zqu_device_from_node. Ports with a
 * serial group by serial even across buses, serial-less ports group by PCI domain and bus, and
 * zqu_maybe_vf depends on that grouping.
 */
#include "device/zqu_device_shared.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each device is zeroed and given its serial and the name eth<i>, so list order can be read off
// the names.
std::vector<zqu_device> ports_with_serials(std::initializer_list<const char *> serials) {
  std::vector<zqu_device> devs(serials.size());
  size_t i = 0;
  for (const char *serial : serials) {
    std::memset(&devs[i], 0, sizeof devs[i]);
    std::snprintf(devs[i].serial_number, sizeof devs[i].serial_number, "%s", serial);
    std::snprintf(devs[i].netif_name, sizeof devs[i].netif_name, "eth%u", static_cast<unsigned>(i % 100));
    ++i;
  }
  return devs;
}

std::vector<std::string> list_of(zqu_device *master) {
  std::vector<std::string> names;
  for (zqu_sll *node = master->ports.head; node; node = node->next)
    names.push_back(zqu_device_from_node(node)->netif_name);
  return names;
}

}  // namespace

TEST(GroupDevices, InterleavedAdaptersFormTwoListsInAddressOrder) {
  auto devs = ports_with_serials({"a", "b", "a", "b"});
  zqu_group_devices(devs.data(), 4);
  EXPECT_EQ(devs[0].master_port, &devs[0]);
  EXPECT_EQ(devs[1].master_port, &devs[1]);
  EXPECT_EQ(devs[2].master_port, &devs[0]);
  EXPECT_EQ(devs[3].master_port, &devs[1]);
  EXPECT_EQ(devs[0].ports_count, 2);
  EXPECT_EQ(devs[1].ports_count, 2);
  EXPECT_EQ(list_of(&devs[0]), (std::vector<std::string>{"eth0", "eth2"}));
  EXPECT_EQ(list_of(&devs[1]), (std::vector<std::string>{"eth1", "eth3"}));
  // Only masters head a list, so the second "a" port's own list is empty.
  EXPECT_EQ(devs[2].ports.head, nullptr);
}

TEST(GroupDevices, LonePortsAndPortsWithoutSerial) {
  auto devs = ports_with_serials({"", "x", ""});
  EXPECT_FALSE(zqu_maybe_vf(&devs[0]));  // not grouped yet
  zqu_group_devices(devs.data(), 3);
  EXPECT_EQ(devs[1].master_port, &devs[1]);
  EXPECT_EQ(devs[1].ports_count, 1);
  EXPECT_EQ(list_of(&devs[0]), (std::vector<std::string>{"eth0", "eth2"}));
  // After grouping, serial-less ports count as possible VFs, and the port with a serial does not.
  EXPECT_TRUE(zqu_maybe_vf(&devs[0]));
  EXPECT_TRUE(zqu_maybe_vf(&devs[2]));
  EXPECT_FALSE(zqu_maybe_vf(&devs[1]));
  // Grouping zero ports must run without failing.
  zqu_group_devices(devs.data(), 0);
}

TEST(GroupDevices, PortsWithoutSerialGroupByPciDomainAndBus) {
  // Two serial-less two-port adapters on buses 4 and 5, a board with a
  // serial on bus 5, and two virtual functions on bus 7.
  auto devs = ports_with_serials({"", "", "", "s", "", "", ""});
  const char *addrs[] = {"0000:04:00.0", "0000:04:00.1", "0000:05:00.0", "0000:05:00.1",
                         "0000:05:00.2", "0000:07:00.2", "0000:07:00.3"};
  for (size_t i = 0; i < devs.size(); ++i)
    std::snprintf(devs[i].pci_addr, sizeof devs[i].pci_addr, "%s", addrs[i]);
  zqu_group_devices(devs.data(), static_cast<int>(devs.size()));
  EXPECT_EQ(list_of(&devs[0]), (std::vector<std::string>{"eth0", "eth1"}));
  EXPECT_EQ(list_of(&devs[2]), (std::vector<std::string>{"eth2", "eth4"}));
  EXPECT_EQ(list_of(&devs[3]), (std::vector<std::string>{"eth3"}));
  EXPECT_EQ(list_of(&devs[5]), (std::vector<std::string>{"eth5", "eth6"}));
  // devs[3] has a serial, so it stands alone, and bus 5's serial-less devs[4] joins devs[2].
  EXPECT_EQ(devs[4].master_port, &devs[2]);
  EXPECT_EQ(devs[6].master_port, &devs[5]);
  EXPECT_TRUE(zqu_maybe_vf(&devs[6]));

  // Same bus number in another PCI domain is another adapter; ports with a
  // serial still group across buses.
  auto more = ports_with_serials({"", "", "t", "t"});
  const char *more_addrs[] = {"0000:04:00.0", "0001:04:00.0", "0000:08:00.0", "0000:09:00.0"};
  for (size_t i = 0; i < more.size(); ++i)
    std::snprintf(more[i].pci_addr, sizeof more[i].pci_addr, "%s", more_addrs[i]);
  zqu_group_devices(more.data(), static_cast<int>(more.size()));
  EXPECT_EQ(more[1].master_port, &more[1]);
  EXPECT_EQ(list_of(&more[2]), (std::vector<std::string>{"eth2", "eth3"}));
}

TEST(KorvaneSerial, TwoFormats) {
  const struct {
    const char *serial;
    bool accepted;
  } cases[] = {
      {"123456789012345678901234", true},  {"12345678901234567890123", false},
      {"12345678901234567890123A", false}, {"SxxxxRxxxxxx", true},
      {"S1234R567890", true},              {"s1234r567890", false},
      {"S1234X567890", false},             {"S1234R56789", false},
      {"", false},
  };
  // Accepted forms are exactly 24 decimal digits, or 12 characters with an uppercase S first and R
  // sixth, where the other positions need not be digits.
  for (const auto &c : cases) EXPECT_EQ(zqu_is_korvane_serial(c.serial), c.accepted) << c.serial;
}
