// The NV layer: the MCDI latch, whole reads, existence tests, the
// factory-defaults rule and the search across an adapter's ports.
#include "nv/mcdi.h"
#include "nv/mtd.h"
#include "base/owned.h"
#include "nv/nv_shared.h"
#include "nv/partition_cache.h"
#include "nv_test_host.h"

namespace {

// The driver here has no MCDI, so the first open that wants it asks the driver once; the
// EOPNOTSUPP answer sets the run's nv_use_mcdi_request to false, and the open fails with ENOENT.
TEST(NvLayer, DriverWithoutMcdiLatchesEveryLaterOpenToEnoent) {
  nv_test_host t("demo");
  t.h.driver_mcdi = false;
  t.start();
  EXPECT_EQ(nv_open(t.port("eth0"), NV_PART_UEFI, 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(t.run->nv_use_mcdi_request);
  EXPECT_EQ(t.count("ioctl", {"SIOCZQX", "EOPNOTSUPP"}), 1u);
  // The log is cleared here so that the zero count at the end measures only the opens made after
  // the latch was set.
  t.k->log().clear();
  // eth2's MCFW partition is opened through its MTD device, which the MCDI latch does not touch.
  nv_context *nv = nv_open(t.port("eth2"), NV_PART_MCFW, 20);
  ASSERT_NE(nv, nullptr) << "MTD is unaffected";
  nv_close(nv);
  // This open fails straight from the latch: errno is ENOENT and the log gains no new ioctl.
  EXPECT_EQ(nv_open(t.port("eth1"), NV_PART_DYNAMIC_CFG, 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(t.count("ioctl", {"SIOCZQX"}), 0u) << "the driver is not asked again";
}

// A run's latches and kept facts end with it: the next run in the same
// process (a fuzzer runs the tools thousands of times) finds the MCDI the
// driver now has, and reads a partition whose bytes changed in between.
TEST(NvLayer, ASecondRunInheritsNothingFromTheFirst) {
  nv_test_host t("demo");
  ASSERT_TRUE(t.holds({{.port = "eth0", .adapter = 1, .mcdi_type = 0x500, .mtd = 1},
                       {.port = "eth0", .adapter = 1, .mcdi_type = 0xD00, .mtd = 0}}));
  // Each call opens the partition afresh and reads it through the partition cache; owned closes
  // the context when the lambda returns. A failed open or read yields -1, so it cannot be mistaken
  // for any byte value.
  auto first_byte = [&t] {
    owned<nv_context, nv_close> nv(nv_open(t.port("eth0"), NV_PART_DYNAMIC_CFG, 0));
    const uint8_t *bytes = nv ? partition_cache_read(nv.get(), t.port("eth0"), NV_PART_DYNAMIC_CFG, 0,
                                                     partition_owner::adapter)
                              : nullptr;
    return bytes ? int{bytes[0]} : -1;
  };
  t.h.driver_mcdi = false;
  // The bytes are set before start(), so the first run's first read sees 0x11.
  t.part(1, 0x500).contents.assign(65536, 0x11);
  t.start(run_facts::kept);
  EXPECT_EQ(nv_open(t.port("eth0"), NV_PART_UEFI, 0), nullptr);
  EXPECT_FALSE(t.run->nv_use_mcdi_request);
  EXPECT_EQ(first_byte(), 0x11);
  // The bytes change in the middle of the run. With run_facts::kept the cache still returns the
  // bytes it read first, so the answer stays 0x11.
  t.part(1, 0x500).contents.assign(65536, 0x22);
  EXPECT_EQ(first_byte(), 0x11) << "kept for the run";

  t.h.driver_mcdi = true;
  // A new start() builds a new run_context. That drops both the latch and the cached bytes, so
  // MCDI is asked again (and now answers) and the read sees 0x22.
  t.start(run_facts::kept);
  owned<nv_context, nv_close> uefi(nv_open(t.port("eth0"), NV_PART_UEFI, 0));
  EXPECT_NE(uefi, nullptr);
  EXPECT_EQ(first_byte(), 0x22);
}

TEST(NvLayer, DeviceWithoutMtdNamesIsAMissingPartitionWhateverErrnoWasBefore) {
  nv_test_host t("demo");
  t.start();
  // This is a copy of eth2 with only the PCI device id changed; the host's own port list is left
  // alone.
  zqu_device d = *t.port("eth2");
  d.pci_device_id = 0x19240703;
  // errno is primed with zero, EACCES and ENOENT in turn. The loop checks that nv_open sets ENOENT
  // itself and does not pass on whatever was there before.
  for (int before : {0, EACCES, ENOENT}) {
    errno = before;
    EXPECT_EQ(nv_open(&d, NV_PART_BOOTROM, 0), nullptr);
    EXPECT_EQ(errno, ENOENT) << "errno before: " << before;
  }
  EXPECT_EQ(t.count("ioctl", {"SIOCZQX"}), 0u) << "its controller has no NVRAM commands";
}

TEST(NvLayer, ShortWholeReadIsEio) {
  nv_test_host t("demo");
  // A fault is injected on reads of /dev/mtd9, so a whole-partition read of the dynamic
  // configuration comes back short.
  t.h.faults.push_back({"read", "/dev/mtd9", 3, 1, 0, 100});
  t.start();
  nv_context *nv = nv_open(t.port("eth0"), NV_PART_DYNAMIC_CFG, 0);
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> buf(nv_part_size(nv));
  errno = 0;
  // A short whole read counts as a failure: -1 with errno EIO, not a partial success.
  EXPECT_EQ(nv_read_all(nv, buf), -1);
  EXPECT_EQ(errno, EIO);
  // A second call on the same context succeeds, so the failure is not kept in the context.
  EXPECT_EQ(nv_read_all(nv, buf), 0);
  nv_close(nv);
}

TEST(NvLayer, HasFactoryDefaultsFromDorran2On) {
  // Of these four device ids, only the last reports factory defaults.
  for (uint32_t id : {0x19240803u, 0x19240903u, 0x19240A03u, 0x19240B03u}) {
    zqu_device d{};
    d.pci_device_id = id;
    EXPECT_EQ(has_factory_defaults(&d), id == 0x19240B03u) << std::hex << id;
  }
}

TEST(NvLayer, ExistsWithoutOutPortUsesProcMtdOrMcdi) {
  nv_test_host t("demo");
  ASSERT_TRUE(t.holds({{.port = "eth0", .adapter = 1, .mcdi_type = 0x500, .mtd = 1},
                       {.port = "eth0", .adapter = 1, .mcdi_type = 0x1600},
                       {.port = "eth1", .adapter = 1, .mcdi_type = 0x1600, .reaches = false}}));
  t.start();
  // eth0's dynamic configuration is listed in /proc/mtd, so existence is answered without opening
  // any MTD or MCDI device.
  EXPECT_TRUE(nv_exists(t.port("eth0"), NV_PART_DYNAMIC_CFG, 0, nullptr));
  EXPECT_TRUE(t.events("mtd").empty() && t.events("mcdi").empty()) << "listed in /proc/mtd: no device opened";
  EXPECT_TRUE(nv_exists(t.port("eth0"), NV_PART_STATUS, 0, nullptr));
  // eth1 is on the same adapter as eth0, but its facts say it does not reach this partition, so
  // the answer is false even though the partition exists.
  EXPECT_FALSE(nv_exists(t.port("eth1"), NV_PART_STATUS, 0, nullptr));
  EXPECT_FALSE(nv_exists(t.port("eth2"), NV_PART_UEFI, 0, nullptr));
}

TEST(NvLayer, ExistsWithOutPortFindsTheAdapterPortThatReachesIt) {
  nv_test_host t("demo");
  ASSERT_TRUE(t.holds({{.port = "eth1", .adapter = 1, .mcdi_type = 0x1600, .reaches = false},
                       {.port = "eth0", .adapter = 1, .mcdi_type = 0x1600},
                       {.port = "eth3", .adapter = 0, .mcdi_type = 0x6},
                       {.port = "eth1", .adapter = 1, .mcdi_type = 0xC00, .reaches = false},
                       {.port = "eth0", .adapter = 1, .mcdi_type = 0xC00, .subtype = 2}}));
  t.start();
  const zqu_device *via = reinterpret_cast<const zqu_device *>(1);
  // eth1 cannot reach the partition itself. The search moves on to the other ports of its adapter
  // and reports eth0, which can.
  EXPECT_TRUE(nv_exists(t.port("eth1"), NV_PART_STATUS, 0, &via));
  EXPECT_EQ(via, t.port("eth0"));
  EXPECT_FALSE(nv_exists(t.port("eth1"), NV_PART_FPGA, 0, &via));
  EXPECT_EQ(via, nullptr);
  // A port that reaches the partition itself is returned unchanged.
  EXPECT_EQ(zqu_get_nv_device(t.port("eth3"), NV_PART_DYNAMIC_CFG, 0), t.port("eth3"));
  // Subtype 2 is matched too: the held fact puts that subtype on eth0's partition, so eth1 is sent
  // to eth0.
  EXPECT_EQ(zqu_get_nv_device(t.port("eth1"), NV_PART_MUMFW, 2), t.port("eth0"));
}

TEST(NvLayer, OpenPortsCanSkipTheGivenPort) {
  nv_test_host t("demo");
  ASSERT_TRUE(t.holds({{.port = "eth1", .adapter = 1, .mcdi_type = 0x500},
                       {.port = "eth1", .adapter = 1, .mcdi_type = 0x1600, .reaches = false}}));
  t.start();
  const zqu_device *used = nullptr;
  // The final true skips eth0 itself, so the partition is found through eth1.
  nv_context *nv = nv_open_ports(t.port("eth0"), NV_PART_DYNAMIC_CFG, 0, &used, true);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(used, t.port("eth1"));
  nv_close(nv);
  used = nullptr;
  // eth0 is skipped and eth1 does not reach this partition. The search fails and leaves used
  // untouched at nullptr.
  EXPECT_EQ(nv_open_ports(t.port("eth0"), NV_PART_STATUS, 0, &used, true), nullptr);
  EXPECT_EQ(used, nullptr);
}

TEST(NvLayer, EsxiReachesEveryPartitionThroughTheControlDevice) {
  nv_test_host t("esxi");
  t.start();
  // On the esxi template, start() switches the run to the character control device.
  EXPECT_TRUE(t.run->nv_use_char_dev);
  nv_context *nv = nv_open(t.port("vmnic5"), NV_PART_BOOTROM_CFG, 0);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->ops, &nv_ops_mcdi_char);
  EXPECT_EQ(t.events("mcdi").front(), "vmnic5 v1 info 0x600");
  // The open issues exactly two control-device ioctls, one for info and one for metadata.
  EXPECT_EQ(t.count("ioctl", {"SIOCZQX 0xc70c vmnic5 control"}), 2u) << "info and metadata";
  nv_close(nv);
  EXPECT_TRUE(nv_exists(t.port("vmnic3"), NV_PART_BOOTROM_CFG, 0, nullptr)) << "Calder: one per port";
}

}  // namespace
