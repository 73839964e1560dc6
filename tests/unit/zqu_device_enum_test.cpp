// Start-up check and enumeration on simulated hosts of each kind.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "device/zqu_device_shared.h"
#include "sim_host_fixture.h"

namespace {

class Discovery : public SimHostTest {
 protected:
  // Boots the simulated host and requires init to succeed; the ASSERT only returns from this
  // helper. It then stores the enumeration's count and array in ports.
  void enumerate(port_array *ports) {
    boot();
    ASSERT_EQ(zqu_device_init(&ports->run), 0);
    ports->count = zqu_device_enum(&ports->run, &ports->devs);
  }

  static std::vector<std::string> names(const port_array &ports) {
    std::vector<std::string> out;
    for (int i = 0; i < ports.count; ++i) out.push_back(ports.devs[i].netif_name);
    return out;
  }
};

TEST_F(Discovery, DemoHostPortsSortedByAddressAndGroupedBySerial) {
  use_template("demo");
  port_array ports;
  testing::internal::CaptureStderr();
  enumerate(&ports);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(ports.count, 4);
  // Ports come in PCI-address order, not name order: eth2 holds 0000:03:00.0.
  EXPECT_EQ(names(ports), (std::vector<std::string>{"eth2", "eth3", "eth0", "eth1"}));
  EXPECT_EQ(ports.run.run_on_esxi, 0);

  const zqu_device *d = ports.devs;
  EXPECT_STREQ(d[0].pci_addr, "0000:03:00.0");
  EXPECT_EQ(d[0].pci_device_id, 0x19240803u);
  EXPECT_EQ(d[0].pci_subsystem_id, 0x19248027u);
  EXPECT_EQ(d[0].phy_type, 4);
  EXPECT_EQ(d[0].port_index, 0u);
  EXPECT_EQ(d[1].port_index, 1u);
  EXPECT_STREQ(d[0].serial_number, "SKA21R000731");
  EXPECT_STREQ(d[0].mac_addr, sim::mac_text(host.adapters[0].ports[0].mac).c_str());

  EXPECT_EQ(d[2].pci_device_id, 0x19240B03u);
  EXPECT_EQ(d[2].pci_subsystem_id, 0x1924802Cu);
  EXPECT_EQ(d[2].phy_type, -1);
  EXPECT_EQ(std::string(d[2].serial_number).size(), 24u);

  // The first port of each serial is the master of itself and of its partner, and it holds the
  // port count.
  EXPECT_EQ(d[0].master_port, &d[0]);
  EXPECT_EQ(d[1].master_port, &d[0]);
  EXPECT_EQ(d[2].master_port, &d[2]);
  EXPECT_EQ(d[3].master_port, &d[2]);
  EXPECT_EQ(d[0].ports_count, 2);
  EXPECT_EQ(d[2].ports_count, 2);
  EXPECT_EQ(d[0].dyn_context, nullptr);
}

TEST_F(Discovery, SkipsOtherDriversLookalikesVlansAndOverlongNames) {
  use_template("demo");
  sim::interface lookalike;
  lookalike.name = "zq0";
  lookalike.driver = "zqcx";  // begins with the driver's name but is not it
  host.interfaces.push_back(lookalike);
  // The VLAN says "zqc", as on kernels that passed ethtool through to the port.
  host.interfaces[2].ethtool_of_device = true;
  host.adapters[0].ports[1].name = "a-very-long-interface-name";
  port_array ports;
  enumerate(&ports);
  // Only eth3, renamed above, is missing, and neither added interface appears.
  EXPECT_EQ(names(ports), (std::vector<std::string>{"eth2", "eth0", "eth1"}));
}

TEST_F(Discovery, HostWithoutAdaptersGivesAnEmptyArray) {
  use_template("empty");
  port_array ports;
  enumerate(&ports);
  EXPECT_EQ(ports.count, 0);
  // An empty host still gets an allocated array, unlike the failures below, where devs is null.
  EXPECT_NE(ports.devs, nullptr);
}

TEST_F(Discovery, FailuresThatEndTheEnumeration) {
  const struct {
    const char *name;
    sim::fault fault;
  } cases[] = {
      {"ethtool fails with EIO", {"ioctl", "0x8946:0x3", 1, 1, EIO, -1}},
      {"hardware address unreadable", {"ioctl", "0x8927", 1, 1, EIO, -1}},
      {"interface directory unreadable", {"list_dir", "/sys/class/net", 1, 1, EACCES, -1}},
  };
  for (const auto &c : cases) {
    use_template("demo");
    host.faults = {c.fault};
    port_array ports;
    enumerate(&ports);
    // Each injected fault ends the enumeration with a negative count, errno set to the fault's
    // error, and no array.
    EXPECT_LT(ports.count, 0) << c.name;
    EXPECT_EQ(errno, c.fault.error) << c.name;
    EXPECT_EQ(ports.devs, nullptr) << c.name;
    // Resets the simulated host so the next case starts from a fresh template.
    TearDown();
  }
}

TEST_F(Discovery, IdFilesAndPhyTypeFallBackToDefaults) {
  use_template("demo");
  host.faults = {
      {"open", "/sys/bus/pci/devices/0000:03:00.0/subsystem_device", 1, 0, ENOENT, -1},
      {"open", "/sys/bus/pci/devices/0000:03:00.1/vendor", 1, 0, EACCES, -1},
      {"read", "/sys/bus/pci/devices/0000:04:00.0/subsystem_device", 1, 0, EIO, -1},
      {"open", "/sys/bus/pci/devices/0000:04:00.1/phy_type", 1, 0, ENOENT, -1},
  };
  // Setting phy_type 7 on the port whose phy_type file is missing shows the value comes only from
  // that file, since it still reads -1.
  host.adapters[1].ports[1].phy_type = 7;
  port_array ports;
  enumerate(&ports);
  ASSERT_EQ(ports.count, 4);
  EXPECT_EQ(ports.devs[0].pci_subsystem_id, 0x19240000u);  // device file missing: upper half alone
  EXPECT_EQ(ports.devs[1].pci_device_id, 0u);              // vendor unreadable: 0
  EXPECT_EQ(ports.devs[2].pci_subsystem_id, 0u);           // opens but no line: 0
  EXPECT_EQ(ports.devs[3].phy_type, -1);
}

TEST_F(Discovery, DriverNotLoadedOnEachHostKind) {
  const std::string message =
      "The Veltra network adapter driver (zqc) is not loaded.\n"
      "You must install and load the driver before running this utility.\n";
  // On each host kind, an unloaded driver with an empty module listing makes init fail with the
  // same two-line message.
  for (const char *name : {"no-driver", "esxi", "esx"}) {
    use_template(name);
    host.driver_loaded = false;
    host.module_listing = "";
    boot();
    // A run_context is built here rather than through enumerate, which would ASSERT that init
    // succeeds.
    run_context run(run_facts::read_afresh);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zqu_device_init(&run), -1) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message) << name;
    TearDown();
  }
}

TEST_F(Discovery, EsxServiceConsoleNeedsRootAndTheModule) {
  use_template("esx");
  // A non-root user is refused first. With root and the module, the service console counts as a
  // non-ESXi host and two ports are found.
  host.euid = 1000;
  boot();
  run_context run(run_facts::read_afresh);
  testing::internal::CaptureStderr();
  EXPECT_EQ(zqu_device_init(&run), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "You must run this utility as root.\n");
  TearDown();

  use_template("esx");
  port_array ports;
  enumerate(&ports);
  EXPECT_EQ(ports.run.run_on_esxi, 0);
  EXPECT_EQ(ports.count, 2);
}

// The empty subclass only groups the ESXi cases under their own fixture name.
class EsxiDiscovery : public Discovery {};

TEST_F(EsxiDiscovery, IdsFromTheControlDeviceAndNoSerialYet) {
  use_template("esxi");
  port_array ports;
  testing::internal::CaptureStderr();
  enumerate(&ports);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ports.run.run_on_esxi, 1);
  EXPECT_EQ(names(ports), (std::vector<std::string>{"vmnic0", "vmnic1", "vmnic2", "vmnic3", "vmnic4", "vmnic5"}));
  EXPECT_EQ(ports.devs[2].pci_device_id, 0x19240903u);
  EXPECT_EQ(ports.devs[2].phy_type, host.adapters[1].ports[0].phy_type);
  // The Dorran ports have no way to their serial on this host kind.
  EXPECT_EQ(err, "get_zq_serial_esxi(): unsupported device type.\n"
                 "get_zq_serial_esxi(): unsupported device type.\n");
}

TEST_F(EsxiDiscovery, ProcfsHeaderWhenTheControlDeviceFails) {
  use_template("esxi");
  // Failing the control-device ioctl forces the procfs header path. The device id is unchanged,
  // and the subsystem id is the vendor in the upper half with the adapter's subsystem device id.
  // phy_type becomes -1 although the host has 3, so the phy type comes only from the control
  // device.
  host.faults = {{"ioctl", "0x89f3:0xc722", 1, 0, EIO, -1}};
  host.adapters[0].ports[0].phy_type = 3;
  port_array ports;
  testing::internal::CaptureStderr();
  enumerate(&ports);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(ports.count, 6);
  EXPECT_EQ(ports.devs[0].pci_device_id, 0x19240803u);
  EXPECT_EQ(ports.devs[0].pci_subsystem_id, (0x1924u << 16) | host.adapters[0].subsys_device_id);
  EXPECT_EQ(ports.devs[0].phy_type, -1);
}

TEST_F(EsxiDiscovery, UnreadableProcfsHeaderFailsTheEnumeration) {
  use_template("esxi");
  // When the procfs read fails as well, the whole enumeration fails with -1.
  host.faults = {{"ioctl", "0x89f3:0xc722", 1, 0, EIO, -1}, {"read", "/proc/bus/pci/03/00.0", 1, 1, EIO, 10}};
  port_array ports;
  enumerate(&ports);
  EXPECT_EQ(ports.count, -1);
}

TEST_F(EsxiDiscovery, DirectoryFilterKeepsOnlyVmnicNumbers) {
  use_template("esxi");
  // Device files whose names only look like ports.
  for (const char *name : {"vmnic-1", "vmnic1a", "vmnicx"}) {
    sim::interface i;
    i.name = name;
    i.kind = sim::iface_kind::other_driver;
    i.driver = "zqc";
    host.interfaces.push_back(i);
  }
  port_array ports;
  testing::internal::CaptureStderr();
  enumerate(&ports);
  testing::internal::GetCapturedStderr();
  // Names with a sign, trailing letters or no digits are filtered out even with the right driver,
  // so the count stays six.
  EXPECT_EQ(ports.count, 6);
}

}  // namespace
