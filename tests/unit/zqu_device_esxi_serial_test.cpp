// On ESXi the serial comes from the static configuration partition: Brena's
// header points at the VPD image, Calder keeps it in a per-port TLV item;
// Dorran ports have no way to it.
#include "device/zqu_device_shared.h"
#include "dynamic_cfg_fixture.h"

namespace {

// The partition type the Calder rows below look for when picking the partition to damage.
constexpr uint32_t calder_static = 0x400;

TEST(EsxiSerial, BrenaAndCalderFromTheStaticConfigurationDorranNone) {
  nv_test_host t("esxi");
  testing::internal::CaptureStderr();
  t.start();
  // There is one line for each port that has no way to its serial, such as vmnic4, whose serial
  // stays empty.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "get_zq_serial_esxi(): unsupported device type.\n"
            "get_zq_serial_esxi(): unsupported device type.\n");
  EXPECT_STREQ(t.port("vmnic0")->serial_number, "SKA21R000731");
  EXPECT_STREQ(t.port("vmnic1")->serial_number, "SKA21R000731");
  EXPECT_STREQ(t.port("vmnic2")->serial_number, "SKC40R002214");
  EXPECT_STREQ(t.port("vmnic3")->serial_number, "SKC40R002214");
  EXPECT_STREQ(t.port("vmnic4")->serial_number, "");
  // The serials group the ports into their adapters.
  EXPECT_EQ(t.port("vmnic1")->master_port, t.port("vmnic0"));
  EXPECT_EQ(t.port("vmnic3")->master_port, t.port("vmnic2"));
}

TEST(EsxiSerial, DamagedOrMisplacedStaticVpdGivesNoSerial) {
  struct row {
    const char *what;
    void (*damage)(sim::host &);
    const char *port;
  };
  // Each row damages a fresh host in one way that must leave the named port's serial empty. The
  // stdout and stderr output is captured and discarded.
  const row rows[] = {
      {"Brena VPD past the partition",
       [](sim::host &h) { put_le32(h.adapters[0].partitions[2].contents.data() + 12, 0x10000); }, "vmnic0"},
      {"Brena erased", [](sim::host &h) { h.adapters[0].partitions[2].contents.assign(16384, 0xFF); }, "vmnic0"},
      {"Calder invalid partition",
       [](sim::host &h) {
         // Flipping one bit at byte 30 makes the static partition invalid.
         for (auto &p : h.adapters[1].partitions)
           if (p.mcdi_type == calder_static) p.contents[30] ^= 1;
       },
       "vmnic2"},
      {"Calder item missing for the port",
       [](sim::host &h) {
         for (auto &p : h.adapters[1].partitions)
           if (p.mcdi_type == calder_static) {
             // Overwrites the 32-bit word at offset 20, then recomputes the partition's length and
             // checksum, so the partition still passes and only the port's item is gone.
             put_le32(p.contents.data() + 20, 0x00030007);
             tlv_cursor_t cursor;
             tlv_init_cursor(&cursor, p.contents.data(), p.contents.data() + p.size);
             tlv_update_partition_len_and_cks(&cursor);
           }
       },
       "vmnic2"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("esxi");
    // The damage runs before start, so enumeration sees the changed partitions.
    r.damage(t.h);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    t.start();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(t.port(r.port)->serial_number, "");
  }
}

}  // namespace
