// Interface queries against simulated Linux and ESXi hosts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/utils.h"
#include "device/zqu_device.h"
#include "device/zqx_ioctl.h"
#include "sim_host_fixture.h"

namespace {

// Each test picks a host template, may change the simulated host or queue faults, and only then
// calls boot(), so any such change must come before it.
class Netif : public SimHostTest {};

TEST_F(Netif, IsOursTellsPortsFromOtherNamesAndFailures) {
  use_template("demo");
  // The queued fault makes the first ownership query fail with EPERM; the loop below expects error
  // 0 for eth2 again, so the fault is spent after that one use.
  host.faults = {{"ioctl", "0x8946:0x3", 1, 1, EPERM, -1}};
  boot();
  run_context linux_run(run_facts::read_afresh);
  netif_ownership failed = netif_is_ours(&linux_run, "eth2");  // the injected failure
  // A failed query reports unknown with its errno rather than not_ours, so a caller can tell a
  // port that is not ours from one that could not be asked.
  EXPECT_EQ(failed.owner, netif_owner::unknown);
  EXPECT_EQ(failed.error, EPERM);
  const struct {
    const char *name;
    netif_owner owner;
  } cases[] = {{"eth2", netif_owner::ours},
               {"eno1", netif_owner::not_ours},
               {"lo", netif_owner::not_ours},
               {"nosuch0", netif_owner::not_ours},
               {"eth0.100", netif_owner::not_ours}};
  for (const auto &c : cases) {
    netif_ownership got = netif_is_ours(&linux_run, c.name);
    EXPECT_EQ(got.owner, c.owner) << c.name;
    EXPECT_EQ(got.error, 0) << c.name;
  }
}

TEST_F(Netif, MacAddressAndDriverVersion) {
  use_template("demo");
  boot();
  run_context linux_run(run_facts::read_afresh);
  char mac[MAC_ADDR_TEXT_SIZE];
  ASSERT_NE(netif_mac_addr(&linux_run, "eth0", mac), nullptr);
  EXPECT_EQ(std::string(mac), sim::mac_text(host.adapters[1].ports[0].mac));
  EXPECT_EQ(netif_mac_addr(&linux_run, "nosuch0", mac), nullptr);
  EXPECT_EQ(errno, ENODEV);

  zqu_device dev;
  std::memset(&dev, 0, sizeof dev);
  std::strcpy(dev.netif_name, "eth0");
  char *version = zqu_get_driver_version(&dev);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version), host.adapters[1].ports[0].driver_version);
  // The version comes back allocated and the caller frees it; lo has no such driver and gets null.
  std::free(version);
  std::strcpy(dev.netif_name, "lo");
  EXPECT_EQ(zqu_get_driver_version(&dev), nullptr);
}

TEST_F(Netif, RequestsCarryAtMostSixteenNameBytes) {
  use_template("demo");
  host.adapters[1].ports[0].name = "abcdefghijklmnop";  // 16 characters: no room for the NUL
  boot();
  run_context linux_run(run_facts::read_afresh);
  ethtool_drvinfo info;
  // The name fills all 16 bytes of the request's name field and leaves none for the terminator, so
  // the query fails with ENODEV although the simulated port has that very name.
  EXPECT_LT(netif_get_drvinfo(&linux_run, &info, "abcdefghijklmnop"), 0);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_LT(netif_get_drvinfo(&linux_run, &info, "abcdefghijklmnopqrstuvwxyz0123456789"), 0);
}

TEST_F(Netif, EsxiUsesTheInterfaceDeviceFile) {
  use_template("esxi");
  boot();
  run_context esxi_run(run_facts::read_afresh);
  esxi_run.run_on_esxi = 1;
  ethtool_drvinfo info;
  ASSERT_EQ(netif_get_drvinfo(&esxi_run, &info, "vmnic0"), 0);
  EXPECT_STREQ(info.driver, "zqc");
  EXPECT_STREQ(info.bus_info, "0000:03:00.0");
  // "/dev/" and the name must fit 23 bytes.
  EXPECT_LT(open_netdev_fd(&esxi_run, "vmnic0123456789abcd"), 0);
  // Seventeen characters plus the five of /dev/ make 22, which with the terminator fills the 23
  // bytes, so the open is tried and finds no file; the nineteen-character name above makes 24 and
  // fails.
  int fd = open_netdev_fd(&esxi_run, "vmnic012345678901");
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, ENOENT);  // fits, but no such device file
}

}  // namespace
