// Version records and version strings: the bundle metadata's precedence on
// C7A2 adapters, string reads cut to the caller's buffer, and the keywords
// each subsystem vendor keeps.
#include <cerrno>

#include "config/dynamic_cfg_shared.h"
#include "dynamic_cfg_fixture.h"

using namespace dyncfg_test;

namespace {

// The partition type that, together with demo_dorran2, t.part uses to reach the bundle metadata.
constexpr uint32_t bundle_metadata = 0x1E01;

TEST(VersionRecords, BundleMetadataComesFirstThenTheDynamicConfiguration) {
  struct row {
    const char *what;
    void (*setup)(sim::partition &);
    std::vector<int> bootrom;
  };
  // The rows differ only in the metadata partition: left as the demo host builds it, erased, or
  // with one byte flipped.
  const row rows[] = {
      {"recorded in the metadata", [](sim::partition &) {}, {5, 1, 0, 1004}},
      {"metadata erased", [](sim::partition &p) { p.contents.assign(p.size, 0xFF); }, {5, 2, 0, 1}},
      {"metadata damaged", [](sim::partition &p) { p.contents[20] ^= 1; }, {5, 2, 0, 1}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("demo");
    r.setup(t.part(demo_dorran2, bundle_metadata));
    t.start();
    dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth0"), NV_PART_DYNAMIC_CFG);
    ASSERT_NE(ctx, nullptr);
    // The dynamic configuration records a different boot ROM: only the
    // metadata, when it answers, is believed.
    ASSERT_EQ(dynamic_cfg_set_version(ctx, IMAGE_TYPE_BOOTROM, 7, {5, 2, 0, 1}, true), 0);
    // stdout is captured because the damaged metadata's complaint is printed there.
    testing::internal::CaptureStdout();
    firmware_version v = dynamic_cfg_get_version(ctx, IMAGE_TYPE_BOOTROM);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(parts(v), r.bootrom);
    if (std::string(r.what) == "metadata damaged") {
      EXPECT_NE(out.find("checksum is incorrect"), std::string::npos);
    }
    // The bundle's own version is only in the metadata.
    firmware_version bundle;
    testing::internal::CaptureStdout();
    // Across these rows, true comes back only when the metadata is intact.
    bool found = bundle_meta_get_version(t.port("eth0"), IMAGE_TYPE_BUNDLE, &bundle);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(found, std::string(r.what) == "recorded in the metadata");
    dynamic_cfg_close(ctx);
  }
}

// A record that is not there reads as none; one that is there but cannot be
// read through the port is a failure the callers can tell apart, and the
// configuration's own record is what a reading that may not fail falls
// back to.
TEST(VersionRecords, BundleMetadataThatCannotBeReadIsNoMissingRecord) {
  struct row {
    const char *what;
    const char *port;
    void (*setup)(nv_test_host &);
    int rc, err;
  };
  // rc is 1 for a record found and 0 for none, including eth2 with no such partition, and -1 with
  // errno when the metadata cannot be read: EPERM through eth1, and EIO when the eth0 read fails
  // outright or returns 100 bytes.
  const row rows[] = {
      {"recorded", "eth0", [](nv_test_host &) {}, 1, 0},
      {"erased", "eth0",
       [](nv_test_host &t) {
         sim::partition &p = t.part(demo_dorran2, bundle_metadata);
         p.contents.assign(p.size, 0xFF);
       },
       0, 0},
      {"no such partition", "eth2", [](nv_test_host &) {}, 0, 0},
      {"reached through another port", "eth1", [](nv_test_host &) {}, -1, EPERM},
      {"read fails", "eth0", [](nv_test_host &t) { t.h.faults.push_back({"mcdi", "eth0:0x39", 1, 0, EIO, -1}); },
       -1, EIO},
      {"read comes back short", "eth0",
       [](nv_test_host &t) { t.h.faults.push_back({"mcdi", "eth0:0x39", 1, 0, 0, 100}); }, -1, EIO},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("demo");
    r.setup(t);
    t.start();
    testing::internal::CaptureStderr();
    // bundle starts null, so the rows that find no record, or fail, must leave it null.
    firmware_version bundle = FIRMWARE_VERSION_NULL;
    errno = 0;
    EXPECT_EQ(bundle_meta_read_version(t.port(r.port), IMAGE_TYPE_BUNDLE, &bundle), r.rc);
    if (r.rc < 0) {
      EXPECT_EQ(errno, r.err);
    }
    // 7.6.1.1006 is what the demo metadata records.
    const std::vector<int> want = r.rc > 0 ? std::vector<int>{7, 6, 1, 1006} : std::vector<int>{0, 0, 0, 0};
    EXPECT_EQ(parts(bundle), want);
    if (std::string(r.port) != "eth2") {
      dynamic_cfg_context *ctx = dynamic_cfg_open(t.port(r.port), NV_PART_DYNAMIC_CFG);
      ASSERT_NE(ctx, nullptr);
      firmware_version read;
      // dynamic_cfg_read_version passes a metadata failure on as -1, while dynamic_cfg_get_version
      // returns the same version and leaves errno at 0.
      EXPECT_EQ(dynamic_cfg_read_version(ctx, IMAGE_TYPE_BUNDLE, &read), r.rc < 0 ? -1 : 0);
      errno = 0;
      firmware_version got = dynamic_cfg_get_version(ctx, IMAGE_TYPE_BUNDLE);
      EXPECT_EQ(errno, 0) << "reading never fails";
      EXPECT_EQ(parts(got), parts(read));
      dynamic_cfg_close(ctx);
    }
    // stderr is captured for the whole row and dropped, since the failing rows print there.
    testing::internal::GetCapturedStderr();
  }
}

TEST(VersionRecords, NothingRecordedReadsAsNull) {
  nv_test_host t("demo");
  sim::partition &meta = t.part(demo_dorran2, bundle_metadata);
  meta.contents.assign(meta.size, 0xFF);
  sim::partition &cfg = t.part(demo_dorran2, 0x500);
  cfg.contents.assign(cfg.size, 0xFF);
  t.start();
  testing::internal::CaptureStdout();
  // Both the metadata and partition 0x500 are erased, so every version type asked for below has no
  // record through eth1; opening prints to stdout, which is captured and dropped.
  dynamic_cfg_context *ctx = dynamic_cfg_open(t.port("eth1"), NV_PART_DYNAMIC_CFG);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(ctx, nullptr);
  for (image_type_e type : {IMAGE_TYPE_BOOTROM, IMAGE_TYPE_MCFW, IMAGE_TYPE_MUMFW, IMAGE_TYPE_UEFIROM,
                            IMAGE_TYPE_BUNDLE})
    EXPECT_TRUE(version_is_null(dynamic_cfg_get_version(ctx, type))) << type;
  dynamic_cfg_close(ctx);
}

// A Brena port in memory with a chosen subsystem id, for the string rules.
struct string_port {
  // Builds an erased buffer, 4096 bytes unless told otherwise, points the part at it, decodes it
  // and checks the dynamic VPD; the vendor rules then follow pci_subsystem_id. part holds only a
  // pointer into bytes, so the object must not be copied.
  explicit string_port(uint32_t subsystem, size_t size = 4096) : bytes(size, 0xFF) {
    dev.pci_device_id = 0x19240803;
    dev.pci_subsystem_id = subsystem;
    part.buffer = bytes.data();
    part.buffer_size = bytes.size();
    ctx = {&dev, &part};
    dynamic_cfg_decode(&part);
    dynamic_cfg_check_dyn_vpd(&ctx);
  }
  std::string get(char k1, char k2) {
    char buf[64];
    // A negative return means no such string; a longer value is cut to the 64-byte array.
    return dynamic_cfg_get_string(&ctx, k1, k2, buf) < 0 ? "<none>" : buf;
  }
  std::vector<uint8_t> bytes;
  zqu_device dev{};
  dynamic_cfg_part part{};
  dynamic_cfg_context ctx{};
};

TEST(VersionRecords, StringReadsAreCutToTheBufferButReportTheFullLength) {
  string_port p(0x19248027);
  ASSERT_EQ(dynamic_cfg_set_string(&p.ctx, 'V', '0', "1.0.0"), 0);
  char small[4];
  // The full length 5 is returned while only "1.0" and its terminator fit in four bytes.
  EXPECT_EQ(dynamic_cfg_get_string(&p.ctx, 'V', '0', small), 5);
  EXPECT_STREQ(small, "1.0");
  EXPECT_EQ(dynamic_cfg_get_string(&p.ctx, 'Z', 'Z', small), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The subsystem id decides under which keyword each setter stores its text; a null key means the
// setter still returns 0 but stores nothing, and the row with no keywords at all must leave every
// byte of the buffer as it was.
TEST(VersionRecords, VendorStringsGoUnderTheVendorsKeywords) {
  struct row {
    uint32_t subsystem;
    const char *uefi_key, *bootrom_key, *oem_key;  // null: not kept
  };
  const row rows[] = {{0x103C1234, "V1", "V6", "V3"}, {0x10141234, nullptr, nullptr, "V1"},
                      {0x19248027, nullptr, nullptr, nullptr}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.subsystem);
    string_port p(r.subsystem);
    std::vector<uint8_t> before = p.bytes;
    EXPECT_EQ(dynamic_cfg_set_uefi_version(&p.dev, &p.ctx, "2.7.1.0"), 0);
    if (r.uefi_key) {
      EXPECT_EQ(p.get(r.uefi_key[0], r.uefi_key[1]), "2.7.1.0");
    }
    EXPECT_EQ(dynamic_cfg_set_bootrom_version(&p.dev, &p.ctx, "5.1.0.1004"), 0);
    if (r.bootrom_key) {
      EXPECT_EQ(p.get(r.bootrom_key[0], r.bootrom_key[1]), "5.1.0.1004");
    }
    EXPECT_EQ(dynamic_cfg_set_oem_mcfw_version(&p.dev, &p.ctx, "7.6.1.1006"), 0);
    if (r.oem_key) {
      EXPECT_EQ(p.get(r.oem_key[0], r.oem_key[1]), "7.6.1.1006");
    }
    if (!r.oem_key) {
      EXPECT_EQ(p.bytes, before);  // nothing kept, nothing changed
    }
  }
}

// With subsystem 0x103C1234 the boot ROM string may be at most 16 characters: 17 is refused with
// EINVAL and nothing is written, while exactly 16 is stored.
TEST(VersionRecords, ShortStringVendorRefusesLongTextsWhole) {
  string_port p(0x103C1234);
  std::vector<uint8_t> before = p.bytes;
  EXPECT_EQ(dynamic_cfg_set_bootrom_version(&p.dev, &p.ctx, "12345678901234567"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(p.bytes, before);
  EXPECT_EQ(dynamic_cfg_set_bootrom_version(&p.dev, &p.ctx, "1234567890123456"), 0);
  // The other vendor's management-controller string has no such limit.
  string_port q(0x10141234);
  EXPECT_EQ(dynamic_cfg_set_oem_mcfw_version(&q.dev, &q.ctx, "12345678901234567890"), 0);
  // Null deletes.
  EXPECT_EQ(dynamic_cfg_set_bootrom_version(&p.dev, &p.ctx, nullptr), 0);
  EXPECT_EQ(p.get('V', '6'), "<none>");
}

TEST(VersionRecords, FamilyGoesUnderV0AndVdExceptOnOneSubsystem) {
  string_port common(0x19248027);
  ASSERT_EQ(dynamic_cfg_set_family(&common.dev, &common.ctx, "7.6.1.1006"), 0);
  EXPECT_EQ(common.get('V', '0'), "7.6.1.1006");
  char buf[32];
  // The family read returns the length of "7.6.1.1006", which is 10.
  EXPECT_EQ(dynamic_cfg_get_family(&common.ctx, buf), 10);
  EXPECT_STREQ(buf, "7.6.1.1006");

  // On 0x103C80AB the family goes under VD alone, and an existing V0 is left as it was.
  string_port special(0x103C80AB);
  ASSERT_EQ(dynamic_cfg_set_string(&special.ctx, 'V', '0', "old"), 0);
  ASSERT_EQ(dynamic_cfg_set_family(&special.dev, &special.ctx, "7.6.1.1006"), 0);
  EXPECT_EQ(special.get('V', 'D'), "7.6.1.1006");
  EXPECT_EQ(special.get('V', '0'), "old");

  // Either keyword failing makes the family fail: no room for a second copy.
  string_port tight(0x19248027, 64);
  // Thirty characters fit once into a 64-byte buffer but not twice.
  EXPECT_EQ(dynamic_cfg_set_family(&tight.dev, &tight.ctx, std::string(30, '7').c_str()), 1);
}

}  // namespace
