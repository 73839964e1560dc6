// MCDI backend against the simulated controller: partition lookup, chunk
// sizes, erase extents, progress, and update start/finish pairing on every
// failure path.
#include <net/if.h>

#include <algorithm>
#include <cerrno>

#include "base/utils.h"
#include "forwarding_os.h"
#include "nv/mcdi.h"
#include "nv_test_host.h"

namespace {


zqu_device port_of(uint32_t pci_device_id, unsigned port_index) {
  zqu_device d{};
  std::strcpy(d.netif_name, "eth9");
  d.pci_device_id = pci_device_id;
  d.port_index = port_index;
  return d;
}

TEST(McdiPartType, GenerationTables) {
  struct row {
    uint32_t id;
    unsigned port;
    nv_part_type type;
    uint32_t want;
  };
  const row rows[] = {
      {0x19240B03, 1, NV_PART_DYNAMIC_CFG, 0x500},
      {0x19240B03, 1, NV_PART_BOOTROM_CFG, 0x600},
      {0x19240903, 1, NV_PART_BOOTROM_CFG, 0x601},  // Calder: one per port
      {0x19240A03, 0, NV_PART_PHY, MCDI_NO_PARTITION},
      {0x19240A03, 0, NV_PART_BUNDLE_METADATA, 0x1E01},
      {0x19240A03, 0, NV_PART_FCFW, 0xB02},
      {0x19240803, 1, NV_PART_DYNAMIC_CFG, 6},
      {0x19240803, 1, NV_PART_STATIC_CFG, 4},
      {0x19240803, 0, NV_PART_PHY, 10},
      {0x19240803, 0, NV_PART_CPLD, 17},
      {0x19240803, 0, NV_PART_UEFI, MCDI_NO_PARTITION},
      {0x19240803, 0, NV_PART_NTYPES, MCDI_NO_PARTITION},
      // A third port would reach the boot ROM as its dynamic configuration:
      // such a port has no MCDI partitions at all.
      {0x19240803, 2, NV_PART_DYNAMIC_CFG, MCDI_NO_PARTITION},
      {0x19240803, 2, NV_PART_MCFW, MCDI_NO_PARTITION},
      {0x19240803, 3, NV_PART_FPGA, MCDI_NO_PARTITION},
      // A generation after Dorran2 is not of the C7A2 architecture.
      {0x19240C03, 0, NV_PART_MCFW, 1},
      {0x19240C03, 0, NV_PART_UEFI, MCDI_NO_PARTITION},
  };
  for (const auto &r : rows) {
    zqu_device d = port_of(r.id, r.port);
    EXPECT_EQ(mcdi_part_type(&d, r.type), r.want) << std::hex << r.id << " port " << r.port << " kind " << r.type;
  }
}

TEST(McdiPartType, C7a2IsCalderDorranAndDorran2) {
  for (uint32_t id : {0x19240703u, 0x19240803u, 0x19240903u, 0x19240A03u, 0x19240B03u, 0x19240C03u}) {
    zqu_device d = port_of(id, 0);
    bool want = id == 0x19240903u || id == 0x19240A03u || id == 0x19240B03u;
    EXPECT_EQ(is_c7a2_device(&d), want) << std::hex << id;
  }
}

// The demo host without "/proc/mtd": every partition goes through MCDI on a socket.
class McdiNvram : public ::testing::Test {
 protected:
  McdiNvram() : t("demo") {
    // The dynamic configurations the tests move: the Dorran2's (eth0) takes
    // version-2 writes of 512 bytes, the Brena's (eth2) version-1 ones.
    EXPECT_TRUE(t.holds({{.port = "eth0", .adapter = 1, .mcdi_type = 0x500, .size = 65536},
                         {.port = "eth2", .adapter = 0, .mcdi_type = 0x5}}));
    EXPECT_EQ(t.part(1, 0x500).write_size, 512u);
    EXPECT_LE(t.part(0, 0x5).write_size, 240u);
    t.h.mtd.proc_mtd = false;
  }
  nv_context *open(const char *port, nv_part_type type, unsigned subtype = 0) {
    nv_context *nv = nv_open(t.port(port), type, subtype);
    EXPECT_NE(nv, nullptr) << std::strerror(errno);
    if (nv) {
      EXPECT_EQ(nv->ops, &nv_ops_mcdi_sock);
    }
    t.k->log().clear();
    return nv;
  }
  size_t mcdi(std::initializer_list<const char *> words) const { return t.count("mcdi", words); }
  nv_test_host t;
};

TEST_F(McdiNvram, ReadsMove252BytesPerCommand) {
  t.start();
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> buf(nv_part_size(nv));
  ASSERT_EQ(nv_read_all(nv, buf), 0);
  auto reads = t.events("mcdi");
  ASSERT_EQ(reads.size(), (65536 + 251) / 252);
  for (size_t i = 0; i + 1 < reads.size(); i++) EXPECT_EQ(reads[i], "eth0 v1 read 0x500 " + std::to_string(252 * i) + " 252");
  EXPECT_EQ(reads.back(), "eth0 v1 read 0x500 65520 16");
  nv_close(nv);
}

TEST_F(McdiNvram, WriteChunkFollowsTheWriteSize) {
  t.start();
  std::vector<uint8_t> image(1000, 0x5A);
  struct row {
    const char *port;
    const char *version;
    uint32_t chunk;
  };
  for (const row &r : {row{"eth0", "v2", 512}, row{"eth2", "v1", 240}}) {
    nv_context *nv = open(r.port, NV_PART_DYNAMIC_CFG);
    ASSERT_NE(nv, nullptr);
    ASSERT_EQ(nv_write_all(nv, {image.data(), 1000}, false, quiet), 0);
    std::vector<std::string> writes;
    for (const auto &e : t.events("mcdi"))
      if (e.find(" write ") != std::string::npos) writes.push_back(e);
    ASSERT_EQ(writes.size(), (1000 + r.chunk - 1) / r.chunk) << r.port;
    for (size_t i = 0; i < writes.size(); i++) {
      uint32_t len = std::min<uint32_t>(r.chunk, 1000 - r.chunk * i);
      EXPECT_NE(writes[i].find(std::string(r.version) + " write "), std::string::npos) << writes[i];
      EXPECT_NE(writes[i].find(" " + std::to_string(r.chunk * i) + " " + std::to_string(len)), std::string::npos) << writes[i];
    }
    nv_close(nv);
  }
}

// The partition was just erased: a chunk of nothing but 0xFF is left out,
// every other chunk goes as it would, and the flash ends the same.
TEST_F(McdiNvram, WritesOfErasedBytesAloneAreLeftOut) {
  struct row {
    const char *port;
    int adapter;
    uint32_t type;
    uint32_t chunk;
  };
  t.start();
  for (const row &r : {row{"eth0", 1, 0x500, 512}, row{"eth2", 0, 0x5, 240}}) {
    nv_context *nv = open(r.port, NV_PART_DYNAMIC_CFG);
    ASSERT_NE(nv, nullptr);
    // Data in the first chunk, the fourth and the last; 0xFF elsewhere.
    std::vector<uint8_t> image(r.chunk * 6 + 100, 0xFF);
    image[0] = 1;
    image[r.chunk * 3 + 7] = 0;
    image.back() = 0x7F;
    ASSERT_EQ(nv_write_all(nv, image, false, quiet), 0);
    std::vector<std::string> writes;
    for (const auto &e : t.events("mcdi"))
      if (e.find(" write ") != std::string::npos) writes.push_back(e.substr(e.find(" write ")));
    char type[8];
    std::snprintf(type, sizeof type, "0x%x", r.type);
    EXPECT_EQ(writes, (std::vector<std::string>{
                          " write " + std::string(type) + " 0 " + std::to_string(r.chunk),
                          " write " + std::string(type) + " " + std::to_string(r.chunk * 3) + " " + std::to_string(r.chunk),
                          " write " + std::string(type) + " " + std::to_string(r.chunk * 6) + " 100",
                      }))
        << r.port;
    const sim::partition &p = t.part(r.adapter, r.type);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), p.contents.begin())) << r.port;
    nv_close(nv);
  }
}

// Over flash that holds other bytes everywhere (zeros, which only an erase
// brings back to ones), a rewrite erases the sectors the data needs, or all.
TEST_F(McdiNvram, EraseCoversTheSectorsTheDataNeeds) {
  t.start();
  struct row {
    uint32_t length;
    bool full;
    size_t sectors;
  };
  // dynamic configuration: 64K in 4K sectors.
  const row rows[] = {{4096, false, 2}, {1, false, 1}, {1, true, 16}, {65536, false, 16}, {8193, false, 3}};
  std::vector<uint8_t> image(65536, 0x5A);
  for (const auto &r : rows) {
    t.part(1, 0x500).contents.assign(65536, 0);
    nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
    ASSERT_NE(nv, nullptr);
    ASSERT_EQ(nv_write_all(nv, {image.data(), r.length}, r.full, quiet), 0);
    EXPECT_EQ(mcdi({" erase "}), r.sectors) << r.length << (r.full ? " full" : "");
    for (size_t s = 0; s < r.sectors; s++)
      EXPECT_EQ(mcdi({(" erase 0x500 " + std::to_string(4096 * s) + " 4096").c_str()}), 1u);
    nv_close(nv);
  }
}

// Only what changes goes to the flash: a sector that already holds its new
// bytes is neither erased nor written, one whose new bytes only clear bits
// is written without an erase, and erased flash takes data as it is.
TEST_F(McdiNvram, OnlySectorsWhoseBytesChangeAreErasedAndWritten) {
  t.start();
  std::vector<uint8_t> &flash = t.part(1, 0x500).contents;
  flash.assign(65536, 0xFF);
  std::fill(flash.begin(), flash.begin() + 8192, 0x0F);  // sectors 0 and 1 hold 0x0F
  std::vector<uint8_t> image(12288, 0x0F);               // sector 0 as it is,
  std::fill(image.begin() + 4096, image.begin() + 4200, 0x05);  // sector 1 loses bits,
  std::fill(image.begin() + 8192, image.end(), 0x33);           // sector 2 (erased) takes data
  image[100] = 0x1F;  // ... but one bit of sector 0 must come back
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  ASSERT_EQ(nv_write_all(nv, image, true, quiet), 0);
  EXPECT_EQ(mcdi({" erase "}), 1u);
  EXPECT_EQ(mcdi({" erase 0x500 0 4096"}), 1u);
  std::vector<std::string> writes;
  for (const auto &e : t.events("mcdi"))
    if (e.find(" write ") != std::string::npos) writes.push_back(e.substr(e.find(" write ") + 7));
  EXPECT_EQ(writes, (std::vector<std::string>{"0x500 0 512", "0x500 512 512", "0x500 1024 512", "0x500 1536 512",
                                              "0x500 2048 512", "0x500 2560 512", "0x500 3072 512", "0x500 3584 512",
                                              "0x500 4096 512", "0x500 8192 512", "0x500 8704 512", "0x500 9216 512",
                                              "0x500 9728 512", "0x500 10240 512", "0x500 10752 512",
                                              "0x500 11264 512", "0x500 11776 512"}));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 12288, flash.end(), [](uint8_t b) { return b == 0xFF; }));
  nv_close(nv);

  // The same bytes again: nothing is erased or written, and the update
  // still starts and finishes.
  nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_EQ(nv_write_all(nv, image, true, quiet), 0);
  EXPECT_EQ(mcdi({" erase "}) + mcdi({" write "}), 0u);
  EXPECT_EQ(mcdi({"update_start"}), 1u);
  EXPECT_EQ(mcdi({"update_finish"}), 1u);
  nv_close(nv);
}

// The last sector in reach is erased whole, so its tail past the data's
// reach must end erased too, as a full erase of it leaves it.
TEST_F(McdiNvram, TheLastSectorErasedEndsAsAWholeEraseLeavesIt) {
  t.start();
  std::vector<uint8_t> &flash = t.part(1, 0x500).contents;
  flash.assign(65536, 0xFF);
  flash[8192 + 2000] = 0;  // sector 2 is erased for 5000 bytes, past where they reach
  std::vector<uint8_t> image(5000, 0x0F);
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  ASSERT_EQ(nv_write_all(nv, image, false, quiet), 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 5000, flash.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(mcdi({" erase 0x500 8192 4096"}), 1u);
  nv_close(nv);
}

TEST_F(McdiNvram, WholePartitionEraseWhenTheControllerHasNoEraseSize) {
  t.part(1, 0x500).erase_size = 0;
  t.start();
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  progress_log::calls().clear();
  uint8_t byte = 0;
  ASSERT_EQ(nv_write_all(nv, {&byte, 1}, false, progress_log::record), 0);
  EXPECT_EQ(mcdi({" erase "}), 1u);
  EXPECT_EQ(mcdi({" erase 0x500 0 65536"}), 1u);
  EXPECT_EQ(progress_log::calls().front(), (std::pair<std::string, int>("Erasing", 100)));
  nv_close(nv);
}

TEST_F(McdiNvram, ProgressGrowsInStepsOfTen) {
  t.start();
  nv_context *nv = open("eth2", NV_PART_MCFW, 20);  // 512K, 240-byte writes
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> image(nv_part_size(nv), 0x11);
  progress_log::calls().clear();
  ASSERT_EQ(nv_write_all(nv, image, false, progress_log::record), 0);
  std::vector<int> erasing, writing;
  for (const auto &[text, pct] : progress_log::calls()) (text == "Erasing" ? erasing : text == "Writing" ? writing : erasing).push_back(pct);
  EXPECT_EQ(progress_log::calls().back(), (std::pair<std::string, int>("Validating", 0)));
  ASSERT_FALSE(writing.empty());
  EXPECT_LE(writing.size(), 10u);
  EXPECT_GE(writing.front(), 10);
  for (size_t i = 1; i < writing.size(); i++) EXPECT_GE(writing[i] - writing[i - 1], 10);
  EXPECT_EQ(erasing.back(), 0) << "the last entry filed under erasing is Validating";
  nv_close(nv);
}

// After a successful update start, finish goes out exactly once on every
// path but its own failure; the write's errno survives it. A step the
// controller does not carry says so: the partition was found, so "no such
// file" would misname it.
TEST_F(McdiNvram, UpdateFinishPairsWithStartOnEveryFailure) {
  struct row {
    const char *cmd;
    unsigned nth;
    int error;
    size_t finishes;
    const char *message;
    int want = 0;  // the errno left, when it is not `error`
  };
  const row rows[] = {
      {"0x38", 1, EIO, 0, "Failed to prepare for NVRAM update: Input/output error\n"},
      {"0x3b", 2, EIO, 1, "Failed to erase NVRAM sector: Input/output error\n"},
      {"0x3a", 3, EBUSY, 1, "doing nv-write MCDI ioctl on "},
      {"0x3a", 3, EBUSY, 1, "Failed to write NVRAM sector: Device or resource busy\n"},
      {"0x3c", 1, EIO, 1, "Failed to finish NVRAM update: Input/output error\n"},
      {"0x38", 1, EOPNOTSUPP, 0, "Failed to prepare for NVRAM update: Operation not supported\n"},
      {"0x3b", 1, EOPNOTSUPP, 1, "Failed to erase NVRAM sector: Operation not supported\n"},
      {"0x3c", 1, EOPNOTSUPP, 1, "Failed to finish NVRAM update: Operation not supported\n"},
      {"0x3c", 1, MCDI_ENOTSUPP, 1, "Failed to finish NVRAM update: Operation not supported\n", EOPNOTSUPP},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.cmd);
    nv_test_host host("demo");
    host.h.mtd.proc_mtd = false;
    host.h.faults.push_back({"mcdi", r.cmd, r.nth, 1, r.error, -1});
    host.part(1, 0x500).contents.assign(65536, 0);  // every sector to erase
    host.start();
    nv_context *nv = nv_open(host.port("eth0"), NV_PART_DYNAMIC_CFG, 0);
    ASSERT_NE(nv, nullptr);
    std::vector<uint8_t> image(9000, 0x5A);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nv_write_all(nv, {image.data(), 9000}, false, quiet), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errno, r.want ? r.want : r.error);
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(err.find("nv-read"), std::string::npos) << err;
    EXPECT_EQ(host.count("mcdi", {"update_finish"}), r.finishes);
    nv_close(nv);
  }
}

TEST_F(McdiNvram, ImageLongerThanThePartitionTouchesNothing) {
  t.start();
  nv_context *nv = open("eth0", NV_PART_BOOTROM_CFG);
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> image(nv_part_size(nv) + 1, 0);
  std::vector<uint8_t> before = t.part(1, 0x600).contents;
  EXPECT_EQ(nv_write_all(nv, image, true, quiet), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(t.events("mcdi").empty());
  EXPECT_EQ(t.part(1, 0x600).contents, before);
  nv_close(nv);
}

TEST_F(McdiNvram, SizeNotAMultipleOfTheEraseSizeIsNeverErasedButFinished) {
  t.part(1, 0x600).erase_size = 3000;
  t.start();
  nv_context *nv = open("eth0", NV_PART_BOOTROM_CFG);
  ASSERT_NE(nv, nullptr);
  uint8_t byte = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_write_all(nv, {&byte, 1}, false, quiet), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error. Attempting to erase a partition of size 4096,                  which is not a multiple "
                     "of the erase size 3000\n"),
            std::string::npos);
  std::vector<std::string> sent;
  for (const auto &e : t.events("mcdi"))
    if (e.find(" read ") == std::string::npos) sent.push_back(e);  // what it holds, read first
  EXPECT_EQ(sent, (std::vector<std::string>{"eth0 v1 update_start 0x600", "eth0 v1 update_finish 0x600"}));
  nv_close(nv);
}

TEST_F(McdiNvram, LookupChecksTypeAndSubtype) {
  t.start();
  // Dorran2 controller firmware is subtype 37; Brena's comes from the board configuration.
  EXPECT_EQ(nv_open(t.port("eth0"), NV_PART_MCFW, 5), nullptr);
  EXPECT_EQ(errno, ENOENT);
  nv_context *nv = open("eth0", NV_PART_MCFW, 37);
  nv_close(nv);
  nv = open("eth3", NV_PART_MCFW, 20);
  nv_close(nv);
  EXPECT_EQ(nv_open(t.port("eth3"), NV_PART_DYNAMIC_CFG, 1), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A kind the generation lacks sends nothing at all.
  t.k->log().clear();
  EXPECT_EQ(nv_open(t.port("eth2"), NV_PART_UEFI, 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(t.events("mcdi").empty());
}

TEST_F(McdiNvram, MetadataRejectingControllerStillOpensItsDynamicConfiguration) {
  t.h.adapters[1].controller.metadata = false;
  t.start();
  ::testing::internal::CaptureStderr();
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  EXPECT_NE(nv, nullptr);
  nv_close(nv);
  EXPECT_EQ(nv_open(t.port("eth0"), NV_PART_STATIC_CFG, 0), nullptr);
  EXPECT_EQ(errno, ENOENT) << "524 reads as a missing partition";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(McdiNvram, LookupFailuresBySeverity) {
  struct row {
    int error;
    int want;
    bool printed;
  };
  const row rows[] = {{EINVAL, ENOENT, false}, {EPERM, EPERM, false}, {ENOENT, ENOENT, false},
                      {MCDI_ENOTSUPP, ENOENT, false}, {EIO, EIO, true}};
  for (const auto &r : rows) {
    nv_test_host host("demo");
    host.h.mtd.proc_mtd = false;
    host.h.faults.push_back({"mcdi", "0x37", 1, 1, r.error, -1});
    host.start();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nv_open(host.port("eth1"), NV_PART_DYNAMIC_CFG, 0), nullptr);
    EXPECT_EQ(errno, r.want) << r.error;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.printed ? "eth1: failed to get NVRAM information\n" : "");
  }
}

TEST_F(McdiNvram, PartitionOfAnotherFunctionIsRefusedByTheController) {
  t.start();
  EXPECT_EQ(nv_open(t.port("eth1"), NV_PART_STATUS, 0), nullptr);
  EXPECT_EQ(errno, EPERM);
  nv_context *nv = open("eth0", NV_PART_STATUS);
  nv_close(nv);
}

TEST_F(McdiNvram, FailedReadCommandEndsTheTransfer) {
  t.h.faults.push_back({"mcdi", "0x39", 3, 1, EIO, -1});
  t.start();
  nv_context *nv = open("eth2", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> buf(nv_part_size(nv));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_read_all(nv, buf), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(err, "error 5 (Input/output error) doing nv-read MCDI ioctl on " + std::to_string(nv->fd) + "\n");
  EXPECT_EQ(t.events("mcdi").size(), 3u);
  nv_close(nv);
}

// A version-2 answer whose failure flag comes with this host_errno.
class failing_v2_answers : public forwarding_os {
 public:
  failing_v2_answers(sys::os &to, uint32_t host_errno) : forwarding_os(to), host_errno_(host_errno) {}
  int ioctl(int fd, unsigned long request, void *arg) override {
    int rc = forwarding_os::ioctl(fd, request, arg);
    if (request != SIOCZQX) return rc;
    auto *sock = reinterpret_cast<uint8_t *>(static_cast<struct ifreq *>(arg)->ifr_data);
    if (get_le16(sock + offsetof(zqx_sock_ioctl, cmd)) != ZQX_MCDI_REQUEST2) return rc;
    uint8_t *record = sock + offsetof(zqx_sock_ioctl, u);
    put_le16(record + offsetof(zqx_mcdi_request2, flags), 1);
    put_le32(record + offsetof(zqx_mcdi_request2, host_errno), host_errno_);
    return rc;
  }

 private:
  uint32_t host_errno_;
};

// A failed version-2 command without a usable errno must still fail with
// one: the write would otherwise be reported as "Success".
TEST_F(McdiNvram, FailedVersion2CommandAlwaysCarriesAnErrno) {
  const struct {
    uint32_t host_errno;
    int want;
  } rows[] = {{0, EIO}, {0xFFFFFFFF, EIO}, {ENOSPC, ENOSPC}};
  t.start();
  for (const auto &r : rows) {
    t.part(1, 0x500).contents.assign(65536, 0);  // so that every row writes
    nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
    ASSERT_NE(nv, nullptr);
    ASSERT_GT(nv->u.mcdi.write_size, MCDI_V1_WRITE_CHUNK);  // Dorran2 writes with version 2
    std::vector<uint8_t> data(64, 0x5A);
    failing_v2_answers answers(*t.k, r.host_errno);
    sys::install(answers);
    ::testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(nv_write_all(nv, data, false, quiet), -1);
    int err = errno;
    std::string printed = ::testing::internal::GetCapturedStderr();
    sys::install(*t.k);
    EXPECT_EQ(err, r.want) << r.host_errno;
    EXPECT_NE(printed.find(std::string("Failed to write NVRAM sector: ") + std::strerror(r.want)), std::string::npos)
        << printed;
    nv_close(nv);
  }
}

}  // namespace
