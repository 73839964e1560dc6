// VPD reading through configuration space and sysfs, seen from the event log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "sim_host_fixture.h"

namespace {

class VpdRead : public SimHostTest {
 protected:
  void SetUp() override { use_template("demo"); }

  // The adapter behind port() below.
  sim::adapter &q520() { return host.adapters[1]; }

  // eth0, the first port of the adapter on bus 4.
  zqu_device port() {
    zqu_device dev;
    std::memset(&dev, 0, sizeof dev);
    std::snprintf(dev.netif_name, sizeof dev.netif_name, "eth0");
    std::snprintf(dev.pci_addr, sizeof dev.pci_addr, "0000:04:00.0");
    return dev;
  }

  // Boots the host and reads port()'s VPD while capturing stderr. Bytes are copied out only on
  // success. It returns the error number, with 0 meaning success.
  int read_vpd(std::vector<uint8_t> *out, std::string *err = nullptr) {
    boot();
    zqu_device dev = port();
    testing::internal::CaptureStderr();
    zqu_vpd vpd = zqu_device_get_vpd(&dev);
    std::string captured = testing::internal::GetCapturedStderr();
    if (err) *err = captured;
    if (vpd.err == 0) out->assign(vpd.bytes().begin(), vpd.bytes().end());
    return vpd.err;
  }

  size_t count(const char *kind) { return kernel->log().count(kind); }
};

std::vector<uint8_t> image_of_size(size_t total) {
  // Identifier string padded so that the image (with its end tag) has `total` bytes.
  std::vector<uint8_t> vpd = {0x82, 0, 0};
  // The three header bytes and the one-byte end tag leave total - 4 for the string. Only the low
  // length byte is set, so total must lie between 4 and 259.
  size_t id_len = total - 4;
  vpd[1] = static_cast<uint8_t>(id_len);
  vpd.insert(vpd.end(), id_len, 'x');
  vpd.push_back(0x78);
  return vpd;
}

TEST_F(VpdRead, ConfigSpaceStopsAtTheEndTag) {
  q520().vpd = image_of_size(100);
  std::vector<uint8_t> vpd;
  ASSERT_EQ(read_vpd(&vpd), 0);
  EXPECT_EQ(vpd, q520().vpd);
  // The 100 bytes are read as 25 dwords, none of them past the end tag.
  EXPECT_EQ(count("vpd"), 25u);
  // The waits follow the data: on the virtual clock the read takes at most
  // 15% longer than its dwords' data-ready times and register accesses
  // (1 ms polls took twenty times as long).
  EXPECT_LE(kernel->spent_ns(), kernel->least_ns() * 115 / 100);
  EXPECT_EQ(count("flock"), 2u);  // taken and released
}

TEST_F(VpdRead, ConfigSpaceWithoutEndTagReadsTheWholeWindow) {
  q520().vpd.assign(40000, 0x11);  // small tags of length 1, never the end tag
  q520().vpd_opts.ready_polls = 0;
  std::vector<uint8_t> vpd;
  ASSERT_EQ(read_vpd(&vpd), 0);
  // Without an end tag, the read stops at the 32768-byte window, which takes 8192 dword reads.
  EXPECT_EQ(vpd.size(), 32768u);
  EXPECT_EQ(count("vpd"), 8192u);
}

TEST_F(VpdRead, LargeResourceLengthIsTakenOnlyOnceBothBytesArrived) {
  // The large tag's length straddles two dwords: tag at 3, length at 4 and 5.
  std::vector<uint8_t> img = {0x02, 'a', 'b', 0x90, 0x08, 0x00};
  img.insert(img.end(), 8, 'z');
  img.push_back(0x78);
  q520().vpd = img;
  std::vector<uint8_t> vpd;
  ASSERT_EQ(read_vpd(&vpd), 0);
  // The image is 15 bytes. The reader must wait for the dword holding byte 5 before using the
  // length to find the end tag at offset 14.
  EXPECT_EQ(vpd, img);
}

TEST_F(VpdRead, FallsBackToSysfs) {
  const struct {
    const char *name;
    void (*setup)(sim::adapter &);
  } cases[] = {
      {"no capabilities list", [](sim::adapter &a) { a.vpd_opts.cap_list = false; }},
      {"no VPD capability", [](sim::adapter &a) { a.vpd_opts.config_cap = false; }},
      {"data never ready", [](sim::adapter &a) { a.vpd_opts.ready_polls = 200; }},
  };
  // Each case changes one thing about config-space access and must still yield the image through
  // sysfs. SetUp and TearDown reset the host between cases.
  for (const auto &c : cases) {
    SetUp();
    c.setup(q520());
    std::vector<uint8_t> vpd;
    ASSERT_EQ(read_vpd(&vpd), 0) << c.name;
    EXPECT_EQ(vpd, q520().vpd) << c.name;
    TearDown();
  }
}

TEST_F(VpdRead, DataNeverReadyGivesUpAfter126Milliseconds) {
  q520().vpd_opts.ready_polls = 1000;
  std::vector<uint8_t> vpd;
  ASSERT_EQ(read_vpd(&vpd), 0);
  unsigned long slept = 0;
  for (const auto &e : kernel->events())
    if (e.kind == "sleep") slept += std::stoul(e.text);
  // The sleeps logged while waiting total 126000 microseconds, or 126 ms. No VPD data is read, and
  // the image still comes from sysfs.
  EXPECT_EQ(slept, 126000u);
  EXPECT_EQ(count("vpd"), 0u);
}

TEST_F(VpdRead, BothMethodsFailing) {
  q520().vpd_opts.config_cap = false;
  q520().vpd_opts.sysfs_readable = false;
  std::vector<uint8_t> vpd;
  std::string err;
  // With no capability and an unreadable sysfs file, the sysfs open error EACCES is returned along
  // with its message.
  EXPECT_EQ(read_vpd(&vpd, &err), EACCES);
  EXPECT_EQ(err, "Failed to open /sys/class/net/eth0/device/vpd, you may have insufficient permissions.\n");
}

TEST_F(VpdRead, UnopenableConfigFileIsReportedThenSysfsUsed) {
  host.faults = {{"open", "/sys/class/net/eth0/device/config", 1, 1, EACCES, -1}};
  std::vector<uint8_t> vpd;
  std::string err;
  ASSERT_EQ(read_vpd(&vpd, &err), 0);
  // A config file that cannot be opened is reported but is not fatal.
  EXPECT_EQ(err, "Failed to open /sys/class/net/eth0/device/config, you may have insufficient permissions.\n");
  EXPECT_EQ(vpd, q520().vpd);
}

TEST_F(VpdRead, UnreadableSysfsFileIsAFailureNotAnEmptyImage) {
  q520().vpd_opts.config_cap = false;
  host.faults = {{"read", "/sys/class/net/eth0/device/vpd", 1, 1, EIO, -1}};
  std::vector<uint8_t> vpd;
  EXPECT_EQ(read_vpd(&vpd), EIO);
}

TEST_F(VpdRead, FailedLockFallsBackWithoutReadingRegisters) {
  // When the config file's flock fails, no VPD register is touched and sysfs supplies the image.
  host.faults = {{"flock", "/sys/class/net/eth0/device/config", 1, 1, EINTR, -1}};
  std::vector<uint8_t> vpd;
  ASSERT_EQ(read_vpd(&vpd), 0);
  EXPECT_EQ(count("vpd"), 0u);
}

TEST_F(VpdRead, EnumeratedSerialComesFromTheSysfsFileToo) {
  q520().vpd_opts.config_cap = false;
  boot();
  port_array ports;
  ASSERT_EQ(zqu_device_init(&ports.run), 0);
  ports.count = zqu_device_enum(&ports.run, &ports.devs);
  ASSERT_EQ(ports.count, 4);
  // With the config capability off, enumeration still reads the serial through sysfs. devs[2] is
  // the first port on bus 4 in address order.
  EXPECT_EQ(std::string(ports.devs[2].serial_number), sim::vpd_serial(q520().vpd));
}

}  // namespace
