// The C7A2 dynamic configuration on simulated adapters: one part per
// adapter shared by its ports, read from flash once, repaired in memory,
// edited in every segment and written only by a sync.
#include <cerrno>

#include "config/dynamic_cfg_shared.h"
#include "dynamic_cfg_fixture.h"

using namespace dyncfg_test;

namespace {

constexpr uint32_t dyn_cfg = 0x500;
// Partition type under which the tests look up the live dynamic configuration, both in the
// simulated host (t.part) and when naming its MTD device (mtd_of).
constexpr int esxi_calder = 1;
// Adapter indices on the "esxi" host: the VPD test expects per-port VPD items on the first and one
// shared item on the second.
constexpr int esxi_dorran = 2;

// Replaces a partition's contents by default segments, back to back.
void default_segments(sim::partition &p, int count) {
  // Start from all 0xFF so that whatever follows the last segment reads as erased flash;
  // segment_offsets stops there, because 0xFFFFFFFF is not the header tag.
  p.contents.assign(p.size, 0xFF);
  size_t off = 0;
  for (int i = 0; i < count; i++) {
    // Each default segment is 40 bytes long (SegmentStart shows a 39-byte span cannot hold one),
    // so with count 2 the segments sit at offsets 0 and 40; the span shrinks by 40 each time, so a
    // partition too small fails the assertion instead of being overrun.
    ASSERT_EQ(tlv_init_dynamic_config_buf({p.contents.data() + off, p.size - off}), 0);
    off += 40;
  }
}

// Copies the context's buffer so expectations can still compare it after later edits or after the
// context is closed.
std::vector<uint8_t> buffer_of(dynamic_cfg_context *ctx) {
  std::span<const uint8_t> buf = dynamic_cfg_get_buf(ctx);
  return std::vector<uint8_t>(buf.begin(), buf.end());
}

TEST(C7a2DynamicCfg, PortsShareOnePartReadOnceAndTheLastCloseFreesIt) {
  nv_test_host t("demo");
  t.start();
  zqu_device *eth0 = t.port("eth0"), *eth1 = t.port("eth1");
  dynamic_cfg_context *c0 = dynamic_cfg_open(eth0, NV_PART_DYNAMIC_CFG);
  dynamic_cfg_context *c1 = dynamic_cfg_open(eth1, NV_PART_DYNAMIC_CFG);
  ASSERT_TRUE(c0 && c1);
  // Each port gets its own context, but both contexts share one part, whose reference count is the
  // number of open contexts.
  EXPECT_EQ(c0->part, c1->part);
  EXPECT_EQ(c0->part->refcnt, 2u);
  EXPECT_TRUE(c0->part->is_c7a2);
  EXPECT_EQ(eth0->dyn_context, c0);
  EXPECT_EQ(eth1->dyn_context, c1);
  // The part's bytes come from one whole read of the MTD partition, not one read per port.
  EXPECT_EQ(whole_reads(t, mtd_of(t, demo_dorran2, dyn_cfg)), 1u);

  // Closing one context detaches it from its port but leaves the part alive for the other context,
  // as the version read through c1 shows.
  dynamic_cfg_close(c0);
  EXPECT_EQ(eth0->dyn_context, nullptr);
  EXPECT_EQ(c1->part->refcnt, 1u);
  firmware_version mc = dynamic_cfg_get_version(c1, IMAGE_TYPE_MCFW);
  EXPECT_EQ(std::vector<int>({mc.a, mc.b, mc.c, mc.d}), std::vector<int>({7, 6, 1, 1006}));
  dynamic_cfg_close(c1);
  EXPECT_EQ(eth1->dyn_context, nullptr);
  // Opening and closing alone write nothing; flash changes only on a sync.
  EXPECT_EQ(flash_changes(t), 0u);
}

TEST(C7a2DynamicCfg, OpenGoesThroughAnotherPortWhenItsOwnCannotReachThePartition) {
  nv_test_host t("demo");
  sim::partition &p = t.part(demo_dorran2, dyn_cfg);
  // Only port index 1 (eth1) reaches the partition over MCDI, and no MTD device is offered, so
  // eth0's open has to go through eth1.
  p.ports = {1};
  p.mtd = false;
  t.start();
  zqu_device *eth0 = t.port("eth0");
  // Stderr is captured only to keep whatever the open prints about eth0 out of the test log.
  testing::internal::CaptureStderr();
  dynamic_cfg_context *ctx = dynamic_cfg_open(eth0, NV_PART_DYNAMIC_CFG);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(eth0->dyn_context, ctx);
  EXPECT_EQ(buffer_of(ctx), p.contents);
  EXPECT_EQ(t.count("mcdi", {"eth0", " read "}), 0u);
  EXPECT_GT(t.count("mcdi", {"eth1", " read "}), 0u);
  // The part keeps the port it was read through, and writes through it.
  ASSERT_EQ(dynamic_cfg_sync(ctx, quiet), 0);
  EXPECT_GT(t.count("mcdi", {"eth1", " write "}), 0u);
  EXPECT_EQ(t.count("mcdi", {"eth0", " write "}), 0u);
  dynamic_cfg_close(ctx);
  EXPECT_EQ(eth0->dyn_context, nullptr);
}

TEST(C7a2DynamicCfg, OpenFailsWhenNoPortReachesThePartition) {
  nv_test_host t("demo");
  sim::partition &p = t.part(demo_dorran2, dyn_cfg);
  // The partition is reachable only through port index 7 and not through MTD; the open from eth0
  // must fail, set errno and leave the port without a context.
  p.ports = {7};
  p.mtd = false;
  t.start();
  zqu_device *eth0 = t.port("eth0");
  // Clearing errno first shows that the failed open is what set it.
  errno = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dynamic_cfg_open(eth0, NV_PART_DYNAMIC_CFG), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(errno, 0);
  EXPECT_EQ(eth0->dyn_context, nullptr);
  EXPECT_EQ(flash_changes(t), 0u);
}

TEST(C7a2DynamicCfg, ErasedFlashIsRebuiltInMemoryAndReachesFlashOnlyOnSync) {
  nv_test_host t("demo");
  sim::partition &p = t.part(demo_dorran2, dyn_cfg);
  // An erased partition holds no valid segment at all.
  p.contents.assign(p.size, 0xFF);
  t.start();
  testing::internal::CaptureStdout();
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth0"), NV_PART_DYNAMIC_CFG);
  // The open reports the broken cursor on stdout, as a single line, and still returns a context.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(Partition map: TLV cursor in broken state initially)\n");
  ASSERT_NE(ctx, nullptr);

  std::vector<uint8_t> mem = buffer_of(ctx);
  EXPECT_EQ(generation_at(mem, 0), 3u);  // default 2, then the VPD item
  EXPECT_EQ(tags_at(mem, 0), (std::vector<uint32_t>{TLV_TAG_PARTITION_HEADER, TLV_TAG_GLOBAL_DYNAMIC_VPD,
                                                     TLV_TAG_PARTITION_TRAILER}));
  EXPECT_EQ(value_at(mem, 0, TLV_TAG_GLOBAL_DYNAMIC_VPD),
            std::vector<uint8_t>(vpd_dynamic_init, vpd_dynamic_init + VPD_DYNAMIC_INIT_LEN));
  // The rebuilt segment stays in memory only until the sync below.
  EXPECT_EQ(flash_changes(t), 0u);
  EXPECT_EQ(p.contents, std::vector<uint8_t>(p.size, 0xFF));

  ASSERT_EQ(dynamic_cfg_sync(ctx, quiet), 0);
  EXPECT_GT(flash_changes(t), 0u);
  // The in-memory generation 3 reaches flash as 5.
  EXPECT_EQ(generation_at(p.contents, 0), 5u);
  nvram_partition_t check;
  // Parsing the flashed bytes back checks that the sync wrote a well-formed partition.
  EXPECT_EQ(tlv_init_partition_from_buffer(&check, {p.contents.data(), p.size}), 0);
  dynamic_cfg_close(ctx);
}

TEST(C7a2DynamicCfg, DamagedPartitionContinuesItsGenerationCount) {
  nv_test_host t("demo");
  sim::partition &p = t.part(demo_dorran2, dyn_cfg);
  default_segments(p, 1);
  // set_generation with 8 leaves 9 in the header's generation field at offset 12, as the next
  // assertion pins down.
  ASSERT_EQ(dynamic_cfg_set_generation({p.contents.data(), p.size}, 8), 0);
  ASSERT_EQ(generation_at(p.contents, 0), 9u);
  p.contents[32] ^= 1;  // the trailer's checksum
  t.start();
  testing::internal::CaptureStdout();
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth1"), NV_PART_DYNAMIC_CFG);
  std::string out = testing::internal::GetCapturedStdout();
  // rfind(..., 0) == 0 means the output must begin with the checksum complaint; lines after it are
  // allowed.
  EXPECT_EQ(out.rfind("(Dynamic configuration: checksum is incorrect)\n", 0), 0u) << out;
  ASSERT_NE(ctx, nullptr);
  // Rebuilt with 11, then 12 for the VPD item.
  EXPECT_EQ(generation_at(buffer_of(ctx), 0), 12u);
  dynamic_cfg_close(ctx);
}

TEST(C7a2DynamicCfg, CalderKeepsAVpdItemPerPortDorranOneForAll) {
  nv_test_host t("esxi");
  // Both adapters start from one default segment, so the VPD items checked below are the ones the
  // open adds.
  default_segments(t.part(esxi_calder, dyn_cfg), 1);
  default_segments(t.part(esxi_dorran, dyn_cfg), 1);
  t.start();
  testing::internal::CaptureStdout();
  std::vector<dynamic_cfg_context *> open;
  // The tag checks below expect open[0] on the Calder part and open[2] on the Dorran part.
  for (const char *name : {"vmnic2", "vmnic3", "vmnic4", "vmnic5"}) {
    open.push_back(dynamic_cfg_open(t.port(name), NV_PART_DYNAMIC_CFG));
    ASSERT_NE(open.back(), nullptr) << name;
  }
  testing::internal::GetCapturedStdout();
  // Calder's segment holds one PF item per port, numbered upward from TLV_TAG_PF_DYNAMIC_VPD;
  // Dorran's holds one global item.
  EXPECT_EQ(tags_at(buffer_of(open[0]), 0),
            (std::vector<uint32_t>{TLV_TAG_PARTITION_HEADER, TLV_TAG_PF_DYNAMIC_VPD, TLV_TAG_PF_DYNAMIC_VPD + 1,
                                   TLV_TAG_PARTITION_TRAILER}));
  EXPECT_EQ(tags_at(buffer_of(open[2]), 0), (std::vector<uint32_t>{TLV_TAG_PARTITION_HEADER,
                                                                    TLV_TAG_GLOBAL_DYNAMIC_VPD,
                                                                    TLV_TAG_PARTITION_TRAILER}));
  // Each Calder port finds its own record; a string set on one port leaves
  // the other's alone.
  ASSERT_EQ(dynamic_cfg_set_string(open[1], 'V', '0', "6.2.7.1001"), 0);
  char text[16];
  // The result is the string's length: "6.2.7.1001" has 10 characters, and text has room for them
  // plus a terminator.
  EXPECT_EQ(dynamic_cfg_get_string(open[1], 'V', '0', text), 10);
  // open[0] shares the part with open[1] but reads its own PF record, where V0 was never set, so
  // the lookup fails with ENOENT.
  EXPECT_EQ(dynamic_cfg_get_string(open[0], 'V', '0', text), -1);
  EXPECT_EQ(errno, ENOENT);
  for (auto *ctx : open) dynamic_cfg_close(ctx);
}

TEST(C7a2DynamicCfg, DefaultsPartitionOnlyFromDorran2AndNeverSharedWithTheLiveOne) {
  {
    nv_test_host t("esxi");
    t.start();
    // A sentinel errno: on this host the refused open of the defaults partition returns null
    // without touching errno.
    errno = 1234;
    EXPECT_EQ(dynamic_cfg_open(t.port("vmnic4"), NV_PART_DYNAMIC_CFG_DEFAULTS), nullptr);
    EXPECT_EQ(errno, 1234);
    // A firmware partition kind is not opened as a dynamic configuration.
    EXPECT_EQ(dynamic_cfg_open(t.port("vmnic4"), NV_PART_MCFW), nullptr);
  }
  nv_test_host t("demo");
  t.start();
  testing::internal::CaptureStdout();
  dynamic_cfg_context *live = dynamic_cfg_open(t.port("eth1"), NV_PART_DYNAMIC_CFG);
  dynamic_cfg_context *dflt = dynamic_cfg_open(t.port("eth0"), NV_PART_DYNAMIC_CFG_DEFAULTS);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(live && dflt);
  // The defaults partition gets a part of its own, sized to the simulated partition found under
  // 0x1B00, never the live part.
  EXPECT_NE(live->part, dflt->part);
  EXPECT_EQ(dflt->part->buffer_size, t.part(demo_dorran2, 0x1B00).size);
  dynamic_cfg_close(dflt);
  dynamic_cfg_close(live);
}

TEST(C7a2DynamicCfg, McFirmwareVersionIsRecordedInEverySegment) {
  nv_test_host t("demo");
  // Two default segments, at offsets 0 and 40.
  default_segments(t.part(demo_dorran2, dyn_cfg), 2);
  t.start();
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth0"), NV_PART_DYNAMIC_CFG);
  ASSERT_NE(ctx, nullptr);
  std::vector<uint8_t> before = buffer_of(ctx);
  std::vector<size_t> segs = segment_offsets(before);
  ASSERT_EQ(segs.size(), 2u);
  uint32_t gen0 = generation_at(before, segs[0]), gen1 = generation_at(before, segs[1]);

  // The version goes into every segment as two items; only the first segment also holds the VPD
  // item added at open. The four parts are stored as little-endian 16-bit values, 1003 becoming
  // 0xEB 0x03, and the 7 as a little-endian 32-bit value; each segment's generation rises by 2.
  ASSERT_EQ(dynamic_cfg_set_version(ctx, IMAGE_TYPE_MCFW, 7, {4, 1, 2, 1003}, true), 0);
  std::vector<uint8_t> after = buffer_of(ctx);
  segs = segment_offsets(after);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(tags_at(after, segs[0]),
            (std::vector<uint32_t>{TLV_TAG_PARTITION_HEADER, TLV_TAG_GLOBAL_DYNAMIC_VPD, 0x10060100, 0x00050100,
                                   TLV_TAG_PARTITION_TRAILER}));
  EXPECT_EQ(tags_at(after, segs[1]),
            (std::vector<uint32_t>{TLV_TAG_PARTITION_HEADER, 0x10060100, 0x00050100, TLV_TAG_PARTITION_TRAILER}));
  for (size_t off : segs) {
    EXPECT_EQ(value_at(after, off, 0x10060100), (std::vector<uint8_t>{0x04, 0, 0x01, 0, 0x02, 0, 0xEB, 0x03}));
    EXPECT_EQ(value_at(after, off, 0x00050100), (std::vector<uint8_t>{0x07, 0, 0, 0}));
  }
  EXPECT_EQ(generation_at(after, segs[0]), gen0 + 2);
  EXPECT_EQ(generation_at(after, segs[1]), gen1 + 2);
  firmware_version mc = dynamic_cfg_get_version(ctx, IMAGE_TYPE_MCFW);
  EXPECT_EQ(std::vector<int>({mc.a, mc.b, mc.c, mc.d}), std::vector<int>({4, 1, 2, 1003}));

  // A kind C7A2 adapters keep no record of is refused and reads as nothing.
  EXPECT_EQ(dynamic_cfg_set_version(ctx, IMAGE_TYPE_PHY, 0, {1, 2, 3, 4}, true), -1);
  EXPECT_EQ(errno, EINVAL);
  // Reading a kind that has no record gives the null version, not an error.
  EXPECT_TRUE(version_is_null(dynamic_cfg_get_version(ctx, IMAGE_TYPE_CPLD)));
  // Every edit so far stayed in memory.
  EXPECT_EQ(flash_changes(t), 0u);
  dynamic_cfg_close(ctx);
}

// The first segment's length once the controller firmware version is
// recorded in a one-segment partition of `size` bytes: what set_version
// returned, and the buffers before and after.
struct recorded_edit {
  // rc is set_version's return value; before and after are copies of the context buffer taken
  // around the edit.
  int rc;
  std::vector<uint8_t> before, after;
};
recorded_edit record_in_one_segment(size_t size) {
  nv_test_host t("demo");
  sim::partition &p = t.part(demo_dorran2, dyn_cfg);
  // Setting the size before start decides how much room the single default segment has to grow
  // into.
  p.size = size;
  default_segments(p, 1);
  t.start();
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth0"), NV_PART_DYNAMIC_CFG);
  EXPECT_NE(ctx, nullptr);
  // On a failed open this returns a value-initialized record: rc 0 and empty buffers.
  if (!ctx) return {};
  recorded_edit e;
  e.before = buffer_of(ctx);
  errno = 0;
  e.rc = dynamic_cfg_set_version(ctx, IMAGE_TYPE_MCFW, 7, {4, 1, 2, 1003}, true);
  if (e.rc != 0) {
    // A refused edit must fail for lack of space.
    EXPECT_EQ(errno, ENOSPC);
  }
  e.after = buffer_of(ctx);
  dynamic_cfg_close(ctx);
  return e;
}

TEST(C7a2DynamicCfg, AnEditThatFillsThePartitionExactlySucceedsOneThatDoesNotFitChangesNothing) {
  recorded_edit roomy = record_in_one_segment(4096);
  ASSERT_EQ(roomy.rc, 0);
  // Offset 16 of the segment header holds its total length; with 4096 bytes there is room to
  // spare, so this is the exact length the edit needs.
  size_t filled = get_le32(roomy.after.data() + 16);  // the segment's total length

  // A partition of exactly that length must still take the edit and keep a single segment.
  recorded_edit exact = record_in_one_segment(filled);
  EXPECT_EQ(exact.rc, 0);
  EXPECT_EQ(get_le32(exact.after.data() + 16), filled);
  EXPECT_EQ(segment_offsets(exact.after), std::vector<size_t>{0});
  EXPECT_EQ(value_at(exact.after, 0, 0x10060100), (std::vector<uint8_t>{0x04, 0, 0x01, 0, 0x02, 0, 0xEB, 0x03}));

  // Four bytes short: set_version returns -1 and the buffer is byte-for-byte as before, so a
  // failed edit leaves no partial items behind.
  recorded_edit tight = record_in_one_segment(filled - 4);
  EXPECT_EQ(tight.rc, -1);
  EXPECT_EQ(tight.after, tight.before);
}

TEST(C7a2DynamicCfg, StringsReachEverySegmentFromTheFirstSegmentsRecord) {
  nv_test_host t("demo");  // the template records the VPD in both segments
  t.start();
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth0"), NV_PART_DYNAMIC_CFG);
  ASSERT_NE(ctx, nullptr);
  // Setting V0 through the first segment's record rewrites the same record in every segment.
  ASSERT_EQ(dynamic_cfg_set_string(ctx, 'V', '0', "7.6.1.1006"), 0);
  std::vector<uint8_t> mem = buffer_of(ctx);
  std::vector<size_t> segs = segment_offsets(mem);
  ASSERT_EQ(segs.size(), 2u);
  std::vector<uint8_t> first = value_at(mem, segs[0], TLV_TAG_GLOBAL_DYNAMIC_VPD);
  EXPECT_EQ(first, value_at(mem, segs[1], TLV_TAG_GLOBAL_DYNAMIC_VPD));
  // After the edit the record is still a valid VPD block and holds both V0 and VD.
  ASSERT_TRUE(vpd_is_valid(first));
  EXPECT_NE(vpd_find(first.data(), 'V', '0'), 0u);
  EXPECT_NE(vpd_find(first.data(), 'V', 'D'), 0u);

  // Deleting goes everywhere too.
  ASSERT_EQ(dynamic_cfg_set_string(ctx, 'V', 'D', nullptr), 0);
  mem = buffer_of(ctx);
  segs = segment_offsets(mem);
  for (size_t off : segs) {
    std::vector<uint8_t> record = value_at(mem, off, TLV_TAG_GLOBAL_DYNAMIC_VPD);
    EXPECT_EQ(vpd_find(record.data(), 'V', 'D'), 0u);
  }
  dynamic_cfg_close(ctx);
}

TEST(C7a2DynamicCfg, SyncRefusesAFirstSegmentDamagedSinceTheOpen) {
  nv_test_host t("demo");
  t.start();
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth0"), NV_PART_DYNAMIC_CFG);
  ASSERT_NE(ctx, nullptr);
  // get_buf hands out the part's own memory, so flipping a bit here damages the first segment
  // without going through the context.
  uint8_t *buf = dynamic_cfg_get_buf(ctx).data();
  buf[24] ^= 0x40;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The sync rechecks the first segment, fails with ENOENT and writes nothing to flash.
  EXPECT_NE(dynamic_cfg_sync(ctx, quiet), 0);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(flash_changes(t), 0u);
  dynamic_cfg_close(ctx);
}

TEST(C7a2DynamicCfg, SegmentStart) {
  std::vector<uint8_t> buf(256, 0xFF);
  ASSERT_EQ(tlv_init_dynamic_config_buf({buf.data(), 256}), 0);
  nvram_partition_t seg;
  // A fresh default segment at the buffer's start is accepted, and seg points straight into the
  // buffer without a copy.
  EXPECT_EQ(dynamic_cfg_init_segment({buf.data(), 256}, &seg), 0);
  EXPECT_EQ(seg.data, reinterpret_cast<uint32_t *>(buf.data()));

  errno = 0;
  // Lack of space comes back as ENOSPC, both as the return value and in errno.
  EXPECT_EQ(dynamic_cfg_init_segment({buf.data(), 39}, &seg), ENOSPC);  // total_length 40 does not fit
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(dynamic_cfg_init_segment({buf.data(), 12}, &seg), ENOSPC);  // not even a header
  EXPECT_EQ(dynamic_cfg_init_segment({buf.data() + 40, 216}, &seg), ENOSPC);  // erased: 0xFFFFFFFF
  std::vector<uint8_t> other = buf;
  put_le32(other.data(), 0x12345678);
  // A wrong header tag gives EINVAL.
  EXPECT_EQ(dynamic_cfg_init_segment({other.data(), 256}, &seg), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  other = buf;
  // Flipping a byte inside the segment's last four breaks its check; unlike the framing faults
  // above, this case returns -1, sets errno to ENOENT and prints to stdout.
  other[36] ^= 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dynamic_cfg_init_segment({other.data(), 256}, &seg), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(errno, ENOENT);
}

TEST(C7a2DynamicCfg, TlvCodesBecomeErrno) {
  // Each TLV code maps to 0 or -1, with errno set on failure; TLV_BAD_ARG and TLV_CORRUPT_BLOCK
  // both become EINVAL.
  const struct {
    int rc, result, err;
  } rows[] = {{TLV_OK, 0, 0}, {TLV_NOT_FOUND, -1, ENOENT}, {TLV_NO_SPACE, -1, ENOSPC},
              {TLV_BAD_ARG, -1, EINVAL}, {TLV_CORRUPT_BLOCK, -1, EINVAL}};
  for (const auto &r : rows) {
    // Reset first, so a mapping that leaves errno alone shows up as 0.
    errno = 0;
    EXPECT_EQ(tlv_rc_to_errno(r.rc), r.result) << r.rc;
    EXPECT_EQ(errno, r.err) << r.rc;
  }
}

TEST(C7a2DynamicCfg, AccessibilityProbeNamesThePortThatReadsThePartition) {
  struct row {
    const char *what;
    std::vector<unsigned> reach;
    int result;
    const char *through;
  };
  // Own port: 0, through eth0. Reachable only through port index 1: EOPNOTSUPP, naming eth1.
  // Reachable through no port: ENODEV and no port named.
  const row rows[] = {{"own port", {}, 0, "eth0"},
                      {"other port only", {1}, EOPNOTSUPP, "eth1"},
                      {"no port", {7}, ENODEV, nullptr}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("demo");
    sim::partition &p = t.part(demo_dorran2, dyn_cfg);
    p.ports = r.reach;
    // An empty reach list means the partition is offered through MTD instead, which eth0 can read
    // itself.
    p.mtd = r.reach.empty();
    t.start();
    const zqu_device *through = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dynamic_cfg_accessible(t.port("eth0"), &through), r.result);
    testing::internal::GetCapturedStderr();
    if (r.through)
      EXPECT_EQ(through, t.port(r.through));
    else
      EXPECT_EQ(through, nullptr);
  }
}

}  // namespace
