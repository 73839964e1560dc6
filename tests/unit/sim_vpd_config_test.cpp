// The configuration-space VPD capability follows the register protocol the
// tools drive, including the data-ready delay, and the sysfs VPD file shows
// the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "sim.h"

namespace {

constexpr const char *config_path = "/sys/class/net/eth0/device/config";

uint16_t read16(sys::os &os, int fd, off_t at) {
  uint8_t b[2] = {0, 0};
  EXPECT_EQ(os.lseek(fd, at, SEEK_SET), at);
  EXPECT_EQ(os.read(fd, b, 2), 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t read32(sys::os &os, int fd, off_t at) {
  uint8_t b[4] = {0, 0, 0, 0};
  EXPECT_EQ(os.lseek(fd, at, SEEK_SET), at);
  EXPECT_EQ(os.read(fd, b, 4), 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void write16(sys::os &os, int fd, off_t at, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  EXPECT_EQ(os.lseek(fd, at, SEEK_SET), at);
  EXPECT_EQ(os.write(fd, b, 2), 2);
}

// Walks the capability list as a driver-less reader must: 0 when the
// function has no capabilities list or no VPD capability.
unsigned find_vpd_cap(sys::os &os, int fd) {
  if (!(read16(os, fd, 0x06) & 0x10)) return 0;
  unsigned at = read16(os, fd, 0x34) & 0xFF;
  for (int guard = 0; at && guard < 48; guard++) {
    uint16_t id_next = read16(os, fd, at);
    if ((id_next & 0xFF) == 3) return at;
    at = id_next >> 8;
  }
  return 0;
}

class SimVpdConfig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim::make_template("demo", &h)); }
  sim::adapter &q520() { return h.adapters[1]; }
  sim::host h;
};

TEST_F(SimVpdConfig, ReadsVpdThroughTheCapabilityWithDataReadyDelay) {
  q520().vpd_opts.ready_polls = 3;
  sim::kernel k(h);
  int fd = k.open(config_path, O_RDWR | O_SYNC, 0);
  ASSERT_GE(fd, sim::kernel::first_fd);
  ASSERT_EQ(k.flock(fd, LOCK_EX), 0);
  ASSERT_EQ(k.flock(fd, LOCK_EX), 0);  // the same process may lock twice
  EXPECT_EQ(read16(k, fd, 0x00), 0x1924);
  EXPECT_EQ(read16(k, fd, 0x02), 0x0B03);
  EXPECT_EQ(read16(k, fd, 0x2C), 0x1924);
  EXPECT_EQ(read16(k, fd, 0x2E), 0x802C);
  unsigned cap = find_vpd_cap(k, fd);
  ASSERT_NE(cap, 0u);
  EXPECT_NE(cap, read16(k, fd, 0x34) & 0xFFu) << "another capability comes first";

  const std::vector<uint8_t> &vpd = q520().vpd;
  std::vector<uint8_t> got;
  for (unsigned a = 0; a < vpd.size(); a += 4) {
    write16(k, fd, cap + 2, static_cast<uint16_t>(a));
    unsigned polls = 0;
    uint16_t reg;
    do {
      k.sleep_us(1000);  // longer than the data takes: the polls alone keep it busy
      reg = read16(k, fd, cap + 2);
      polls++;
    } while (!(reg & 0x8000) && polls < 126);
    ASSERT_EQ(polls, 4u) << "three polls busy, the fourth ready";
    EXPECT_EQ(reg & 0x7FFF, a);
    uint32_t dword = read32(k, fd, cap + 4);
    for (int i = 0; i < 4; i++) got.push_back(static_cast<uint8_t>(dword >> (8 * i)));
  }
  got.resize(vpd.size());
  EXPECT_EQ(got, vpd);
  EXPECT_EQ(k.log().count("vpd"), (vpd.size() + 3) / 4);
  EXPECT_EQ(k.events().front().text, std::string(config_path) + " LOCK_EX");
  EXPECT_EQ(k.close(fd), 0);
}

// The fuzz targets run without the log; the registers must not depend on it.
TEST_F(SimVpdConfig, ALogThatIsNotKeptChangesNoRegister) {
  q520().vpd_opts.ready_polls = 1;
  sim::kernel k(h);
  k.log().keep(false);
  int fd = k.open(config_path, O_RDWR | O_SYNC, 0);
  ASSERT_EQ(k.flock(fd, LOCK_EX), 0);
  unsigned cap = find_vpd_cap(k, fd);
  ASSERT_NE(cap, 0u);
  const std::vector<uint8_t> &vpd = q520().vpd;
  ASSERT_GE(vpd.size(), 8u);
  write16(k, fd, cap + 2, 4);
  k.sleep_us(1000);
  EXPECT_EQ(read16(k, fd, cap + 2), 0x0004) << "one poll busy";
  EXPECT_EQ(read16(k, fd, cap + 2), 0x8004);
  EXPECT_EQ(read32(k, fd, cap + 4), vpd[4] | (vpd[5] << 8) | (vpd[6] << 16) | (static_cast<uint32_t>(vpd[7]) << 24));
  EXPECT_TRUE(k.events().empty());
  EXPECT_EQ(k.close(fd), 0);
}

TEST_F(SimVpdConfig, PartialRegisterAccessesAndUnusedSpace) {
  q520().vpd_opts.ready_polls = 0;
  sim::kernel k(h);
  int fd = k.open(config_path, O_RDWR | O_SYNC, 0);
  unsigned cap = find_vpd_cap(k, fd);
  // A dword write at the capability start carries the address in its upper half.
  uint8_t dw[4] = {0x03, 0x00, 0x00, 0x10};  // address 0x1000, flag clear
  k.lseek(fd, cap, SEEK_SET);
  ASSERT_EQ(k.write(fd, dw, 4), 4);
  k.sleep_us(1000);
  EXPECT_EQ(read16(k, fd, cap + 2), 0x9000);
  EXPECT_EQ(read32(k, fd, cap + 4), 0xFFFFFFFFu) << "past the image the VPD reads erased";
  // Reads past the end of configuration space give end of file.
  uint8_t b;
  k.lseek(fd, 256, SEEK_SET);
  EXPECT_EQ(k.read(fd, &b, 1), 0);
}

// The data is ready once the adapter's data-ready time has passed since the
// address was written, however often the flag is read before.
TEST_F(SimVpdConfig, DataIsReadyAfterTheDataReadyTime) {
  q520().vpd_opts.ready_polls = 0;
  sim::kernel k(h);
  int fd = k.open(config_path, O_RDWR | O_SYNC, 0);
  unsigned cap = find_vpd_cap(k, fd);
  ASSERT_NE(cap, 0u);
  const uint64_t ready_us = sim::device_costs_of(q520()).vpd_ready / 1000;
  ASSERT_GT(ready_us, 20u);
  write16(k, fd, cap + 2, 8);
  for (int i = 0; i < 5; i++) EXPECT_EQ(read16(k, fd, cap + 2), 0x0008) << "at once: busy";
  k.sleep_us(static_cast<unsigned long>(ready_us - 10));
  EXPECT_EQ(read16(k, fd, cap + 2), 0x0008) << "not yet";
  k.sleep_us(10);
  EXPECT_EQ(read16(k, fd, cap + 2), 0x8008);
  EXPECT_EQ(k.close(fd), 0);
}

TEST_F(SimVpdConfig, CapabilityOptions) {
  q520().vpd_opts.cap_list = false;
  h.adapters[0].vpd_opts.config_cap = false;
  sim::kernel k(h);
  int fd = k.open(config_path, O_RDWR | O_SYNC, 0);
  EXPECT_EQ(find_vpd_cap(k, fd), 0u);
  int fd2 = k.open("/sys/class/net/eth2/device/config", O_RDWR | O_SYNC, 0);
  EXPECT_TRUE(read16(k, fd2, 0x06) & 0x10);
  EXPECT_EQ(find_vpd_cap(k, fd2), 0u) << "the chain ends without a VPD capability";
}

TEST_F(SimVpdConfig, SysfsVpdFile) {
  sim::kernel k(h);
  int fd = k.open("/sys/class/net/eth1/device/vpd", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> buf(65536);
  ssize_t n = k.read(fd, buf.data(), buf.size());
  ASSERT_EQ(n, static_cast<ssize_t>(q520().vpd.size()));
  buf.resize(static_cast<size_t>(n));
  EXPECT_EQ(buf, q520().vpd);
  EXPECT_EQ(k.read(fd, buf.data(), 1), 0);
  k.close(fd);

  q520().vpd_opts.sysfs_readable = false;
  EXPECT_EQ(k.open("/sys/class/net/eth1/device/vpd", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
  q520().vpd_opts.sysfs_file = false;
  EXPECT_EQ(k.open("/sys/class/net/eth1/device/vpd", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SimVpdConfig, UnprivilegedCallersCannotUseTheRegisters) {
  h.euid = 1000;
  sim::kernel k(h);
  EXPECT_EQ(k.open(config_path, O_RDWR | O_SYNC, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(k.open("/sys/class/net/eth0/device/vpd", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_GE(k.open("/sys/class/net/eth0/device/vendor", O_RDONLY, 0), 0);
}

TEST(SimVpdImage, BuildsAChecksummedImage) {
  std::vector<uint8_t> vpd = sim::build_vpd("Card", {{"PN", "P1"}, {"SN", "SABCDR123456"}});
  ASSERT_GE(vpd.size(), 8u);
  EXPECT_EQ(vpd[0], 0x82);
  EXPECT_EQ(vpd[3], 'C');
  EXPECT_EQ(vpd.back(), 0x78);
  // Everything up to and including the RV checksum byte sums to zero.
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < vpd.size(); i++) sum = static_cast<uint8_t>(sum + vpd[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(sim::vpd_serial(vpd), "SABCDR123456");
}

}  // namespace
