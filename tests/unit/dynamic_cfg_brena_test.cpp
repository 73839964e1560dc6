// The Brena dynamic configuration: header decode and silent rebuild, the
// version table's slots and growth, the VPD area's moves, and the checksum a
// sync stores.
#include <cerrno>
#include <functional>

#include "dynamic_cfg_fixture.h"

using namespace dyncfg_test;

namespace {

// A Brena port's part held in memory, decoded and VPD-checked as an open
// does, without flash behind it.
struct brena_mem {
  // Decodes the image as an open does and runs the VPD check only when decode returned 0.
  // part.buffer and ctx point at this object's own members, so it must stay where it was
  // constructed. port_index is what the PHY slot follows.
  explicit brena_mem(std::vector<uint8_t> image, unsigned port_index = 0) : bytes(std::move(image)) {
    dev.pci_device_id = 0x19240803;
    dev.pci_subsystem_id = 0x19248027;
    dev.port_index = port_index;
    part.buffer = bytes.data();
    part.buffer_size = bytes.size();
    ctx = {&dev, &part};
    rc = dynamic_cfg_decode(&part);
    if (rc == 0) dynamic_cfg_check_dyn_vpd(&ctx);
  }
  // Little-endian header word as the tests read it: 8 is the VPD offset, 12 its size, and 16 the
  // entry count.
  uint32_t field(size_t offset) const { return get_le32(bytes.data() + offset); }
  // Header length, a 16-bit field at offset 4: a 20-octet fixed part plus 12 octets per entry.
  size_t length() const { return get_le16(bytes.data() + 4); }

  std::vector<uint8_t> bytes;
  zqu_device dev{};
  dynamic_cfg_part part{};
  dynamic_cfg_context ctx{};
  int rc = 0;
};

// A valid header over a 256-byte partition: one entry (slot 0), the VPD
// area at 128.
std::vector<uint8_t> good_image() {
  // A header length of 32 is the fixed part plus one entry. Octet 7 is the checksum: with it still
  // zero, the 32 header octets are summed and their negation stored, so all the octets add to 0
  // modulo 256.
  std::vector<uint8_t> b(256, 0xFF);
  std::fill(b.begin(), b.begin() + 32, 0);
  put_le32(b.data(), BRENA_DYNAMIC_CFG_MAGIC);
  put_le16(b.data() + 4, 32);
  put_le32(b.data() + 8, 128);
  put_le32(b.data() + 12, 64);
  put_le32(b.data() + 16, 1);
  put_le32(b.data() + 20, 9);
  put_le16(b.data() + 24, 1);
  uint8_t sum = 0;
  for (int i = 0; i < 32; i++) sum = static_cast<uint8_t>(sum + b[i]);
  b[7] = static_cast<uint8_t>(-sum);
  std::copy(vpd_dynamic_init, vpd_dynamic_init + VPD_DYNAMIC_INIT_LEN, b.begin() + 128);
  return b;
}

// Recomputes octet 7 over the header length after a change, so only the changed field can make
// decode refuse the header.
void reseal(std::vector<uint8_t> &b) {
  b[7] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < get_le16(b.data() + 4); i++) sum = static_cast<uint8_t>(sum + b[i]);
  b[7] = static_cast<uint8_t>(-sum);
}

TEST(BrenaDynamicCfg, HeaderDecodeAcceptsOnlyConsistentHeaders) {
  struct row {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> change;
    bool accepted;
  };
  // A VPD area at 256 with size 0 ends exactly at the partition's end and passes, while 128 + 129
  // = 257 overruns it. Two entries need 20 + 24 = 44 octets, more than the length of 32.
  const row rows[] = {
      {"valid", [](auto &) {}, true},
      {"magic", [](auto &b) { b[0] ^= 1; reseal(b); }, false},
      {"length below header", [](auto &b) { put_le16(b.data() + 4, 19); reseal(b); }, false},
      {"length past partition", [](auto &b) { put_le16(b.data() + 4, 257); }, false},
      {"checksum", [](auto &b) { b[7] ^= 1; }, false},
      {"VPD before table", [](auto &b) { put_le32(b.data() + 8, 31); reseal(b); }, false},
      {"VPD offset past end", [](auto &b) { put_le32(b.data() + 8, 257); put_le32(b.data() + 12, 0); reseal(b); }, false},
      {"VPD at the very end, empty", [](auto &b) { put_le32(b.data() + 8, 256); put_le32(b.data() + 12, 0); reseal(b); }, true},
      {"VPD runs past end", [](auto &b) { put_le32(b.data() + 12, 129); reseal(b); }, false},
      {"more items than length holds", [](auto &b) { put_le32(b.data() + 16, 2); reseal(b); }, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> image = good_image();
    r.change(image);
    brena_mem m(image);
    // A refused header still decodes with 0 because it is rebuilt in memory, so acceptance is read
    // from whether the original length and count survived.
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.length() == 32 && m.field(16) == 1, r.accepted);
    if (!r.accepted) {
      // Rebuilt silently: empty table, VPD in the last 12 bytes.
      EXPECT_EQ(m.length(), 20u);
      EXPECT_EQ(m.field(16), 0u);
      EXPECT_EQ(m.field(8), 256u - 12);
      EXPECT_EQ(m.field(12), 12u);
    }
  }
}

// On an erased partition the rebuilt table is empty. The boot ROM entry is slot 7, so setting it
// fills slots 0 to 6 with empty entries and gives a 20 + 8 * 12 = 116 octet header.
TEST(BrenaDynamicCfg, BootRomInAnEmptyTableMakesEightEntries) {
  std::vector<uint8_t> erased(16384, 0xFF);
  brena_mem m(erased);
  ASSERT_EQ(m.field(8), 16384u - 12);
  ASSERT_EQ(dynamic_cfg_set_version(&m.ctx, IMAGE_TYPE_BOOTROM, 2, {4, 2, 2, 1002}, true), 0);
  EXPECT_EQ(m.length(), 116u);
  EXPECT_EQ(m.field(16), 8u);
  for (size_t i = 0; i < 7; i++) {
    EXPECT_EQ(m.field(20 + 12 * i), BRENA_FW_SUBTYPE_EMPTY) << i;
    EXPECT_EQ(m.field(24 + 12 * i), 0u);
    EXPECT_EQ(m.field(28 + 12 * i), 0u);
  }
  EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin() + 104, m.bytes.begin() + 116),
            (std::vector<uint8_t>{2, 0, 0, 0, 4, 0, 2, 0, 2, 0, 0xEA, 0x03}));
  firmware_version v = dynamic_cfg_get_version(&m.ctx, IMAGE_TYPE_BOOTROM);
  EXPECT_EQ(std::vector<int>({v.a, v.b, v.c, v.d}), std::vector<int>({4, 2, 2, 1002}));
  EXPECT_TRUE(version_is_null(dynamic_cfg_get_version(&m.ctx, IMAGE_TYPE_MCFW)));  // empty slot
  EXPECT_TRUE(version_is_null(dynamic_cfg_get_version(&m.ctx, IMAGE_TYPE_FPGA)));  // past the table

  // Without the subtype flag an existing entry keeps its subtype.
  ASSERT_EQ(dynamic_cfg_set_version(&m.ctx, IMAGE_TYPE_BOOTROM, 5, {4, 2, 2, 1003}, false), 0);
  // Subtype 2 from the first call is still stored, although 5 was passed.
  EXPECT_EQ(m.field(104), 2u);
}

TEST(BrenaDynamicCfg, PhySlotFollowsThePortAndUnslottedTypesAreRefused) {
  brena_mem m(std::vector<uint8_t>(4096, 0xFF), 1);
  // With port_index 1 the PHY entry lands in slot 11, so the table grows to 12 entries; the
  // version's first part sits 4 octets into the entry.
  ASSERT_EQ(dynamic_cfg_set_version(&m.ctx, IMAGE_TYPE_PHY, 0, {2, 0, 3, 0}, true), 0);
  EXPECT_EQ(m.field(16), 12u);  // slot 11
  EXPECT_EQ(get_le16(m.bytes.data() + 20 + 12 * 11 + 4), 2u);

  // A type with no slot is refused with ENOSPC and nothing is written, so reading it back stays
  // null.
  EXPECT_EQ(dynamic_cfg_set_version(&m.ctx, IMAGE_TYPE_UEFIROM, 0, {1, 0, 0, 0}, true), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(version_is_null(dynamic_cfg_get_version(&m.ctx, IMAGE_TYPE_UEFIROM)));
}

TEST(BrenaDynamicCfg, TableGrowthMovesTheVpdAreaAndStopsAtTheEnd) {
  // 64 bytes: header 20, VPD area 12 at 52; room for two entries in front.
  std::vector<uint8_t> small(64, 0xFF);
  // The MCFW entry is slot 1, which grows the header to 44 octets, still short of the VPD area at
  // 52, so the area stays put. Slot 7 would need 116 octets, more than the 64-octet partition, so
  // the boot ROM call fails.
  brena_mem m(small);
  ASSERT_EQ(m.field(8), 52u);
  ASSERT_EQ(dynamic_cfg_set_version(&m.ctx, IMAGE_TYPE_MCFW, 20, {4, 2, 2, 1003}, true), 0);
  EXPECT_EQ(m.length(), 44u);
  EXPECT_EQ(m.field(8), 52u);  // not reached: stays
  EXPECT_EQ(dynamic_cfg_set_version(&m.ctx, IMAGE_TYPE_BOOTROM, 2, {1, 0, 0, 0}, true), -1);
  EXPECT_EQ(errno, ENOSPC);

  // A VPD area right behind the table moves up as the table grows.
  std::vector<uint8_t> image = good_image();
  // Places a 12-octet VPD area directly after the 32-octet header, so growing the header to 44
  // must move the area to 44, where it still validates.
  put_le32(image.data() + 8, 32);
  put_le32(image.data() + 12, 12);
  std::copy(vpd_dynamic_init, vpd_dynamic_init + 12, image.begin() + 32);
  reseal(image);
  brena_mem g(image);
  ASSERT_EQ(g.length(), 32u);
  ASSERT_EQ(dynamic_cfg_set_version(&g.ctx, IMAGE_TYPE_MCFW, 20, {4, 2, 2, 1003}, true), 0);
  EXPECT_EQ(g.length(), 44u);
  EXPECT_EQ(g.field(8), 44u);
  EXPECT_TRUE(vpd_is_valid({g.bytes.data() + 44, 12}));
}

TEST(BrenaDynamicCfg, StringsRelocateTheVpdAreaWhenItIsTooSmall) {
  brena_mem m(std::vector<uint8_t>(256, 0xFF));
  ASSERT_EQ(dynamic_cfg_set_string(&m.ctx, 'V', '6', "4.1.2"), 0);
  // 12 used + 5 + 3: the area now ends the partition with exactly that room.
  EXPECT_EQ(m.field(8), 256u - 20);
  EXPECT_EQ(m.field(12), 20u);
  EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin() + 236, m.bytes.end()),
            (std::vector<uint8_t>{0x90, 0x10, 0x00, 'V', 'D', 0x01, 0x00, 'V', '6', 0x05, '4', '.', '1', '.', '2',
                                  'R', 'V', 0x01, 0x98, 0x78}));
  // A 4-octet buffer receives the truncated, terminated "4.1", while the return value is the full
  // length of 5.
  char text[4];
  EXPECT_EQ(dynamic_cfg_get_string(&m.ctx, 'V', '6', text), 5);
  EXPECT_STREQ(text, "4.1");
  // A null value removes the keyword, after which reading it fails with ENOENT.
  ASSERT_EQ(dynamic_cfg_set_string(&m.ctx, 'V', '6', nullptr), 0);
  EXPECT_EQ(dynamic_cfg_get_string(&m.ctx, 'V', '6', text), -1);
  EXPECT_EQ(errno, ENOENT);

  // When the end cannot hold it, the area takes everything behind the table.
  brena_mem tight(std::vector<uint8_t>(40, 0xFF));
  // In 40 octets the area starts at 28. Adding "abc" needs 12 + 2 + 1 + 3 = 18 octets, placed at
  // 40 - 18 = 22.
  ASSERT_EQ(dynamic_cfg_set_string(&tight.ctx, 'V', '0', "abc"), 0);
  EXPECT_EQ(tight.field(8), 22u);
  EXPECT_EQ(tight.field(12), 18u);
  // Ten characters would need 18 + 3 + 10 = 31 octets, more than the 20 behind the header. The
  // call fails with ENOSPC but leaves the area grown to those 20 octets and valid.
  EXPECT_EQ(dynamic_cfg_set_string(&tight.ctx, 'V', '1', "0123456789"), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(tight.field(8), 20u);
  EXPECT_EQ(tight.field(12), 20u);
  EXPECT_TRUE(vpd_is_valid({tight.bytes.data() + 20, 20}));
}

TEST(BrenaDynamicCfg, TooSmallAPartitionFailsTheDecode) {
  // A 31-octet partition is refused outright with EINVAL rather than rebuilt.
  brena_mem m(std::vector<uint8_t>(31, 0xFF));
  EXPECT_EQ(m.rc, -1);
  EXPECT_EQ(errno, EINVAL);
}

// Open rebuilds the header in memory without printing or writing flash. Only dynamic_cfg_sync
// writes it, with a checksum that makes the 20 header octets add to zero and with the initial VPD
// in the last 12 octets.
TEST(BrenaDynamicCfg, WrongMagicIsRebuiltAndTheSyncStoresAZeroSum) {
  nv_test_host t("demo");
  sim::partition &p = t.part(0, 0x6);  // eth3's partition
  // Flipping the first magic octet makes the stored header invalid.
  p.contents[0] ^= 0xFF;
  t.start();
  testing::internal::CaptureStdout();
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth3"), NV_PART_DYNAMIC_CFG);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(ctx->part->is_c7a2);
  EXPECT_TRUE(version_is_null(dynamic_cfg_get_version(ctx, IMAGE_TYPE_MCFW)));
  // Nothing reaches flash before the sync.
  EXPECT_EQ(flash_changes(t), 0u);
  ASSERT_EQ(dynamic_cfg_sync(ctx, quiet), 0);
  EXPECT_EQ(get_le32(p.contents.data()), BRENA_DYNAMIC_CFG_MAGIC);
  EXPECT_EQ(get_le16(p.contents.data() + 4), 20u);
  uint8_t sum = 0;
  for (int i = 0; i < 20; i++) sum = static_cast<uint8_t>(sum + p.contents[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(get_le32(p.contents.data() + 8), p.size - 12);
  EXPECT_TRUE(std::equal(vpd_dynamic_init, vpd_dynamic_init + 12, p.contents.end() - 12));
  dynamic_cfg_close(ctx);
}

}  // namespace
