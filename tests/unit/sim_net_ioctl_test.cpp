// The simulated driver answers network ioctls as the tools expect: decoded
// from the very ifreq and ethtool records they send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "sim.h"

namespace {

class SimNetIoctl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim::make_template("demo", &h)); }

  // One request on a fresh socket, as the library issues them.
  int drvinfo(sim::kernel &k, const char *name, size_t name_len, ethtool_drvinfo *info, int *err) {
    int fd = k.socket(AF_INET, SOCK_STREAM, 0);
    // Model sockets are numbered from first_fd, which keeps them apart from the real descriptors
    // passed through.
    EXPECT_GE(fd, sim::kernel::first_fd);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, name, name_len);
    std::memset(info, 0, sizeof *info);
    info->cmd = ETHTOOL_GDRVINFO;
    ifr.ifr_data = reinterpret_cast<char *>(info);
    int rc = k.ioctl(fd, SIOCETHTOOL, &ifr);
    *err = errno;
    k.close(fd);
    return rc;
  }

  sim::host h;
};

// Rows give the name, the expected result and errno, and the driver and bus_info strings: adapter
// ports report zqc with their PCI address, the VLAN reports the VLAN driver with empty bus_info,
// eno1 reports igb, loopback refuses with EOPNOTSUPP and an unknown name gives ENODEV.
TEST_F(SimNetIoctl, DriverInformationPerInterfaceKind) {
  sim::kernel k(h);
  struct row {
    const char *name;
    int rc, err;
    const char *driver, *bus_info;
  } rows[] = {
      {"eth0", 0, 0, "zqc", "0000:04:00.0"},     {"eth3", 0, 0, "zqc", "0000:03:00.1"},
      {"eth0.100", 0, 0, "802.1Q VLAN Support", ""}, {"eno1", 0, 0, "igb", ""},
      {"lo", -1, EOPNOTSUPP, "", ""},            {"eth9", -1, ENODEV, "", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ethtool_drvinfo info;
    int err = 0;
    // strlen + 1 sends each name with its NUL.
    EXPECT_EQ(drvinfo(k, r.name, std::strlen(r.name) + 1, &info, &err), r.rc);
    if (r.rc < 0) {
      EXPECT_EQ(err, r.err);
      continue;
    }
    EXPECT_STREQ(info.driver, r.driver);
    EXPECT_STREQ(info.bus_info, r.bus_info);
  }
  ethtool_drvinfo info;
  int err;
  // A VLAN of a kernel that passed ethtool through answers as its device.
  h.interfaces[2].ethtool_of_device = true;
  ASSERT_EQ(drvinfo(k, "eth0.100", 9, &info, &err), 0);
  EXPECT_STREQ(info.driver, "zqc");
  EXPECT_STREQ(info.bus_info, "0000:04:00.0");
  // The reply keeps cmd as sent and fills version with the driver's version string.
  ASSERT_EQ(drvinfo(k, "eth1", 5, &info, &err), 0);
  EXPECT_EQ(info.cmd, ETHTOOL_GDRVINFO);
  EXPECT_STREQ(info.version, "4.15.10.1003");
}

// The lookup reads at most IFNAMSIZ (16) bytes: 15 letters plus NUL match the renamed port, while
// 16 'a's with no NUL find none.
TEST_F(SimNetIoctl, OnlySixteenNameBytesCount) {
  // A port whose name fills IFNAMSIZ less the NUL is found; the same name
  // with no NUL inside 16 bytes is not, whatever follows.
  h.adapters[0].ports[0].name = "abcdefghijklmno";
  sim::kernel k(h);
  ethtool_drvinfo info;
  int err;
  EXPECT_EQ(drvinfo(k, "abcdefghijklmno", 16, &info, &err), 0);
  char no_nul[16];
  std::memset(no_nul, 'a', sizeof no_nul);
  EXPECT_EQ(drvinfo(k, no_nul, 16, &info, &err), -1);
  EXPECT_EQ(err, ENODEV);
}

TEST_F(SimNetIoctl, PortsVanishWithTheDriver) {
  h.driver_loaded = false;
  sim::kernel k(h);
  ethtool_drvinfo info;
  int err;
  EXPECT_EQ(drvinfo(k, "eth0", 5, &info, &err), -1);
  EXPECT_EQ(err, ENODEV);
  // Only the zqc ports go with the driver; eno1, of another driver, still answers.
  EXPECT_EQ(drvinfo(k, "eno1", 5, &info, &err), 0);
}

TEST_F(SimNetIoctl, HardwareAddressAndFlags) {
  sim::kernel k(h);
  int fd = k.socket(AF_INET, SOCK_STREAM, 0);
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strcpy(ifr.ifr_name, "eth2");
  ASSERT_EQ(k.ioctl(fd, SIOCGIFHWADDR, &ifr), 0);
  // The model's address for eth2, compared over its six bytes.
  const uint8_t want[6] = {0x02, 0x5A, 0x51, 0x00, 0x00, 0x30};
  EXPECT_EQ(std::memcmp(ifr.ifr_hwaddr.sa_data, want, 6), 0);

  ASSERT_EQ(k.ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
  EXPECT_TRUE(ifr.ifr_flags & IFF_UP);
  // SIOCSIFFLAGS writes into the model's port, so clearing IFF_UP shows both in the next
  // SIOCGIFFLAGS and in h; adapters[0].ports[0] is eth2's port here.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
  ASSERT_EQ(k.ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
  ASSERT_EQ(k.ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
  EXPECT_FALSE(ifr.ifr_flags & IFF_UP);
  EXPECT_FALSE(h.adapters[0].ports[0].flags & IFF_UP);
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ASSERT_EQ(k.ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
  k.close(fd);

  // Each flag change logs an ifflags event naming the interface and its new state, in call order.
  std::vector<std::string> changes;
  for (const auto &e : k.events())
    if (e.kind == "ifflags") changes.push_back(e.text);
  EXPECT_EQ(changes, (std::vector<std::string>{"eth2 down", "eth2 up"}));
}

TEST_F(SimNetIoctl, FlagChangesNeedRoot) {
  h.euid = 1000;
  sim::kernel k(h);
  int fd = k.socket(AF_INET, SOCK_STREAM, 0);
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strcpy(ifr.ifr_name, "eth0");
  // The request is refused with EPERM for euid 1000 even though ifr holds no flags at all.
  EXPECT_EQ(k.ioctl(fd, SIOCSIFFLAGS, &ifr), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST_F(SimNetIoctl, PrivateIoctlOnSocketWithoutDriverMcdi) {
  // With driver_mcdi off, the private ioctl on a socket is refused with EOPNOTSUPP and the refusal
  // is logged as the last event.
  h.driver_mcdi = false;
  sim::kernel k(h);
  int fd = k.socket(AF_INET, SOCK_STREAM, 0);
  zqx_sock_ioctl req;
  std::memset(&req, 0, sizeof req);
  req.cmd = ZQX_MCDI_REQUEST;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strcpy(ifr.ifr_name, "eth0");
  ifr.ifr_data = reinterpret_cast<char *>(&req);
  EXPECT_EQ(k.ioctl(fd, SIOCZQX, &ifr), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  ASSERT_FALSE(k.events().empty());
  EXPECT_EQ(k.events().back().text, "SIOCZQX 0xc70c eth0 EOPNOTSUPP");
}

// On the esxi template, /dev/vmnicN opens as a model descriptor that takes SIOCETHTOOL itself; a
// vmnic the host lacks fails to open with ENOENT.
TEST_F(SimNetIoctl, EsxiDeviceFilesTakeNetworkIoctls) {
  ASSERT_TRUE(sim::make_template("esxi", &h));
  sim::kernel k(h);
  int fd = k.open("/dev/vmnic3", O_RDWR, 0);
  ASSERT_GE(fd, sim::kernel::first_fd);
  ethtool_drvinfo info;
  std::memset(&info, 0, sizeof info);
  info.cmd = ETHTOOL_GDRVINFO;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strcpy(ifr.ifr_name, "vmnic3");
  ifr.ifr_data = reinterpret_cast<char *>(&info);
  ASSERT_EQ(k.ioctl(fd, SIOCETHTOOL, &ifr), 0);
  EXPECT_STREQ(info.driver, "zqc");
  EXPECT_STREQ(info.bus_info, "0000:05:00.1");
  k.close(fd);
  EXPECT_EQ(k.open("/dev/vmnic9", O_RDWR, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
