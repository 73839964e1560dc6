// The simulated driver and controller after a firmware write: adapter resets
// (ethtool and the private request in both envelopes), CPLD programming, HXE
// reset, and the status record the controller leaves behind, decoded from
// the very records the tools send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/utils.h"
#include "device/zqx_ioctl.h"
#include "nv/mcdi.h"
#include "nv_test_host.h"
#include "sim.h"

namespace {

class SimResets : public ::testing::Test {
 protected:
  // The fixture builds host h from the "demo" template, and each test sets fields of h before
  // constructing a sim::kernel from it; a fatal failure in SetUp skips the test body.
  void SetUp() override { ASSERT_TRUE(sim::make_template("demo", &h)); }

  // One request on a fresh socket; data is what ifr_data points at.
  int sock_request(sim::kernel &k, const char *name, unsigned long request, void *data, int *err) {
    // Each call opens and closes its own socket, so no request reuses another's descriptor.
    int fd = k.socket(AF_INET, SOCK_STREAM, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ);
    ifr.ifr_data = static_cast<char *>(data);
    // errno is copied right after the ioctl and before close, which could overwrite it; callers
    // look at err only when the result is -1.
    int rc = k.ioctl(fd, request, &ifr);
    *err = errno;
    k.close(fd);
    return rc;
  }

  // The request asks for every component; on success the driver clears the bits it reset, which is
  // why the test expects value.data to be 0 afterwards.
  int ethtool_reset(sim::kernel &k, const char *name, ethtool_value *value, int *err) {
    *value = {ETHTOOL_RESET, ETH_RESET_ALL};
    return sock_request(k, name, SIOCETHTOOL, value, err);
  }

  // The record is zeroed first, so everything past the first payload word reaches the driver as
  // zeros; it travels on the named interface with SIOCZQX.
  int private_request(sim::kernel &k, const char *name, uint16_t cmd, uint32_t word, int *err) {
    zqx_sock_ioctl rec;
    std::memset(&rec, 0, sizeof rec);
    rec.cmd = cmd;
    rec.u.reset_flags.flags = word;  // the first payload word of every member
    return sock_request(k, name, SIOCZQX, &rec, err);
  }

  // Keeps the texts of one event kind in logged order, so tests can compare whole sequences.
  std::vector<std::string> of_kind(const sim::kernel &k, const std::string &kind) {
    std::vector<std::string> out;
    for (const auto &e : k.events())
      if (e.kind == kind) out.push_back(e.text);
    return out;
  }

  sim::host h;
};

TEST_F(SimResets, EthtoolResetPerInterfaceAndDriver) {
  // Rows: eth0 and eth3 reset; eth0 answers EOPNOTSUPP once the driver lacks ethtool reset; eno1
  // and lo answer EOPNOTSUPP; eth9, absent from the demo host, answers ENODEV.
  struct row {
    const char *name;
    bool driver_reset;
    int rc, err;
  } rows[] = {
      {"eth0", true, 0, 0},          {"eth3", true, 0, 0},
      {"eth0", false, -1, EOPNOTSUPP}, {"eno1", true, -1, EOPNOTSUPP},
      {"lo", true, -1, EOPNOTSUPP},  {"eth9", true, -1, ENODEV},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.driver_reset ? "" : " without ethtool reset"));
    h.driver_ethtool_reset = r.driver_reset;
    // A fresh kernel per row, so the flag set just above takes effect and each row's log starts
    // empty.
    sim::kernel k(h);
    ethtool_value value;
    int err = 0;
    EXPECT_EQ(ethtool_reset(k, r.name, &value, &err), r.rc);
    if (r.rc < 0) {
      EXPECT_EQ(err, r.err);
      // A refused reset must leave no reset event behind.
      EXPECT_TRUE(of_kind(k, "reset").empty());
      continue;
    }
    EXPECT_EQ(value.data, 0u) << "every component was reset";
    // The log shows the mask as sent, ETH_RESET_ALL, not the zero handed back.
    EXPECT_EQ(of_kind(k, "reset"), std::vector<std::string>{std::string(r.name) + " ethtool 0xffffffff"});
    // 0x34 is the ethtool reset command carried in the record; one ioctl event per request.
    EXPECT_EQ(of_kind(k, "ioctl"), std::vector<std::string>{std::string("SIOCETHTOOL 0x34 ") + r.name});
  }
}

TEST_F(SimResets, PrivateRequestsOnTheSocketLandInTheLog) {
  h.driver_ethtool_reset = false;  // the private reset does not depend on it
  sim::kernel k(h);
  int err = 0;
  EXPECT_EQ(private_request(k, "eth1", ZQX_RESET_FLAGS, 0xFFFFFFFF, &err), 0);
  EXPECT_EQ(private_request(k, "eth0", ZQX_UPDATE_CPLD, 0, &err), 0);
  EXPECT_EQ(private_request(k, "eth2", ZQX_HXE_RESET, 0, &err), 0);
  EXPECT_EQ(private_request(k, "eno1", ZQX_HXE_RESET, 0, &err), -1) << "another driver has no such request";
  EXPECT_EQ(err, EOPNOTSUPP);
  // Each accepted request logs its effect line before its ioctl line; the refused one logs only
  // the ioctl line, with the error name appended.
  EXPECT_EQ(k.log().render(),
            "reset eth1 private 0xffffffff\n"
            "ioctl SIOCZQX 0xc70d eth1\n"
            "cpld eth0 update 0x0\n"
            "ioctl SIOCZQX 0xc71e eth0\n"
            "hxe eth2 flags 0x0\n"
            "ioctl SIOCZQX 0xc720 eth2\n"
            "ioctl SIOCZQX 0xc720 eno1 EOPNOTSUPP\n");
}

TEST_F(SimResets, FaultsRefuseEachRequest) {
  // Each fault keys on a request number and a command; the expectations below show the EOPNOTSUPP
  // and ENODEV faults hitting the first matching call and the EIO fault the second.
  h.faults.push_back({"ioctl", "0x89f3:0xc71e", 1, 1, EOPNOTSUPP, -1});
  h.faults.push_back({"ioctl", "0x8946:0x34", 1, 1, ENODEV, -1});
  h.faults.push_back({"ioctl", "0x89f3:0xc70d", 2, 1, EIO, -1});
  sim::kernel k(h);
  int err = 0;
  ethtool_value value;
  EXPECT_EQ(private_request(k, "eth0", ZQX_UPDATE_CPLD, 0, &err), -1);
  EXPECT_EQ(err, EOPNOTSUPP);
  EXPECT_EQ(ethtool_reset(k, "eth0", &value, &err), -1);
  EXPECT_EQ(err, ENODEV);
  // This first RESET_FLAGS call passes because its fault waits for the second one.
  EXPECT_EQ(private_request(k, "eth0", ZQX_RESET_FLAGS, 0xFFFFFFFF, &err), 0);
  EXPECT_EQ(private_request(k, "eth0", ZQX_RESET_FLAGS, 0xFFFFFFFF, &err), -1);
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(private_request(k, "eth0", ZQX_UPDATE_CPLD, 0, &err), 0) << "the fault fired once";
  // Only the successful reset and CPLD requests leave effect events, while all three faults are
  // logged.
  EXPECT_EQ(of_kind(k, "reset").size(), 1u);
  EXPECT_EQ(of_kind(k, "cpld").size(), 1u);
  EXPECT_EQ(of_kind(k, "fault").size(), 3u);
}

TEST_F(SimResets, ControlDeviceResetOnEsxi) {
  ASSERT_TRUE(sim::make_template("esxi", &h));
  sim::kernel k(h);
  // On this host kind, requests go through the control device instead of a socket.
  int fd = k.open("/dev/zqc_control", O_RDWR, 0);
  ASSERT_GE(fd, sim::kernel::first_fd);
  zqx_ioctl rec;
  std::memset(&rec, 0, sizeof rec);
  // The control record carries its interface name itself, where the socket envelope keeps it in
  // the ifreq.
  std::strncpy(rec.if_name, "vmnic2", sizeof rec.if_name);
  rec.cmd = ZQX_RESET_FLAGS;
  rec.u.reset_flags.flags = 0xFFFFFFFF;
  EXPECT_EQ(k.ioctl(fd, SIOCZQX, &rec), 0);
  std::strncpy(rec.if_name, "vmnic6", sizeof rec.if_name);
  // On this route an interface outside the driver gives ENODEV, whereas the socket route gave
  // EOPNOTSUPP for eno1.
  EXPECT_EQ(k.ioctl(fd, SIOCZQX, &rec), -1) << "not a port of the driver";
  EXPECT_EQ(errno, ENODEV);
  k.close(fd);
  // Control-device calls are tagged "control", and the refused call logs no reset line.
  EXPECT_EQ(k.log().render(),
            "reset vmnic2 private 0xffffffff\n"
            "ioctl SIOCZQX 0xc70d vmnic2 control\n"
            "ioctl SIOCZQX 0xc70d vmnic6 control ENODEV\n");
}

// A reset reboots the controller: an NVRAM update it had started is gone.
TEST_F(SimResets, ResetDropsAStartedUpdate) {
  // nv_test_host carries its own kernel, t.k, so the private request reaches the same simulated
  // controller the NV context talks to.
  nv_test_host t("demo");
  t.start();
  nv_context *nv = nv_open(t.port("eth0"), NV_PART_UEFI, 0);
  ASSERT_NE(nv, nullptr);
  ASSERT_EQ(mcdi_nv_update_start(nv), 0);
  int err = 0;
  // The reset goes through eth1 yet ends the update opened through eth0, so the test expects both
  // interfaces to reach one controller.
  EXPECT_EQ(private_request(*t.k, "eth1", ZQX_RESET_FLAGS, 0xFFFFFFFF, &err), 0);
  // Finishing fails with EINVAL because the rebooted controller no longer knows the update.
  EXPECT_EQ(mcdi_nv_update_finish(nv), -1);
  EXPECT_EQ(errno, EINVAL);
  nv_close(nv);
}

// The status record the controller writes when a firmware update finishes,
// for each route to the flash.
class SimStatusRecord : public ::testing::Test {
 protected:
  // Writes data through the NV layer as the tools do.
  void write(nv_test_host &t, const char *port, nv_part_type type, unsigned subtype, const std::vector<uint8_t> &data) {
    // An ASSERT here ends only this helper on failure, not the calling test, so the test's later
    // checks still run.
    nv_context *nv = nv_open(t.port(port), type, subtype);
    ASSERT_NE(nv, nullptr);
    ASSERT_EQ(nv_write_all(nv, data, true, progress_log::record), 0);
    nv_close(nv);
  }

  struct record {
    uint32_t magic, length, update_err, verify;
  };
  record status(nv_test_host &t) {
    // Decodes the first 16 bytes of that partition as four little-endian words; its contents must
    // hold at least 16 bytes.
    const auto &c = t.part(1, 0x1600).contents;
    return {get_le32(&c[0]), get_le32(&c[4]), get_le32(&c[8]), get_le32(&c[12])};
  }

  // 3000 bytes of one value with no CMS prefix, so the controller sees unsigned data.
  static std::vector<uint8_t> unsigned_code() { return std::vector<uint8_t>(3000, 0x42); }
  // What a CMS file starts with: a sequence of long-form length.
  static std::vector<uint8_t> cms_file() {
    std::vector<uint8_t> d(3000, 0x17);
    d[0] = 0x30;
    d[1] = 0x82;
    return d;
  }
};

TEST_F(SimStatusRecord, EachFirmwareUpdateIsRecordedWithItsVerdict) {
  nv_test_host t("demo");
  sim::status_options &opts = t.h.adapters[1].controller.status;
  // The verdict is set before start, so the first verified image gets 7.
  opts.next_verdict = 7;
  t.start();
  // An all-ones magic is what this test reads as no record yet.
  EXPECT_EQ(status(t).magic, 0xFFFFFFFFu) << "nothing recorded before an update";

  // Subtype 37 shows in the status event as mcfw:25, the subtype printed in hexadecimal.
  write(t, "eth0", NV_PART_MCFW, 37, unsigned_code());  // MTD: recorded when the device closes
  record r = status(t);
  EXPECT_EQ(r.magic, 0xC7A257A7u);
  // The length stays 20 until opts.length is set.
  EXPECT_EQ(r.length, 20u);
  EXPECT_EQ(r.update_err, 0u);
  EXPECT_EQ(r.verify, 0u) << "an unsigned image is not verified; the verdict waits";

  write(t, "eth1", NV_PART_UEFI, 0, cms_file());  // MCDI: recorded at update finish
  // The CMS file is verified and takes the set verdict, 7.
  EXPECT_EQ(status(t).verify, 7u);
  write(t, "eth1", NV_PART_UEFI, 0, cms_file());
  EXPECT_EQ(status(t).verify, 1u) << "the verdict was for one image";
  // After one use the verdict falls back to 1, which the second CMS file then received.
  EXPECT_EQ(opts.next_verdict, 1u);

  // Error and length apply to the records that follow; by the third BOOTROM write the error reads
  // 0 again, so the set error does not persist.
  opts.next_update_err = 5;
  opts.length = 12;
  // NV_PART_BOOTROM appears in the events as exp_rom.
  write(t, "eth0", NV_PART_BOOTROM, 7, unsigned_code());
  EXPECT_EQ(status(t).update_err, 5u);
  EXPECT_EQ(status(t).length, 12u);
  opts.require_signed = true;
  // With require_signed set, unsigned data is refused with update_err 1 and verify 0, while the
  // CMS file after it passes with verdict 1.
  write(t, "eth0", NV_PART_BOOTROM, 7, unsigned_code());
  EXPECT_EQ(status(t).update_err, 1u) << "unsigned refused";
  write(t, "eth0", NV_PART_BOOTROM, 7, cms_file());
  EXPECT_EQ(status(t).update_err, 0u);

  // One status event per update, in order, while the record keeps only the latest.
  EXPECT_EQ(t.events("status"), (std::vector<std::string>{
                                     "eth0 mcfw:25 update_err 0 verify 0",
                                     "eth1 uefi:0 update_err 0 verify 7",
                                     "eth1 uefi:0 update_err 0 verify 1",
                                     "eth0 exp_rom:7 update_err 5 verify 0",
                                     "eth0 exp_rom:7 update_err 1 verify 0",
                                     "eth0 exp_rom:7 update_err 0 verify 1",
                                 }));
}

TEST_F(SimStatusRecord, ConfigurationsAndAdaptersWithoutStatusLeaveNoRecord) {
  nv_test_host t("demo");
  t.start();
  // A configuration partition and a firmware write through eth2 both leave no event and keep the
  // all-ones magic.
  write(t, "eth0", NV_PART_BOOTROM_CFG, 0, unsigned_code());
  write(t, "eth2", NV_PART_MCFW, 20, unsigned_code());
  EXPECT_TRUE(t.events("status").empty());
  EXPECT_EQ(status(t).magic, 0xFFFFFFFFu);
}

// A signed controller firmware layout is known by the chunk header in the
// partition's last 32 bytes.
TEST_F(SimStatusRecord, SignedControllerLayoutIsVerified) {
  nv_test_host t("demo");
  t.h.adapters[1].controller.status.next_verdict = 13;
  t.start();
  // 512 KiB of 0xFF; the two header words land at 524256 (size minus 32) and 524264 (size minus
  // 24).
  std::vector<uint8_t> part(512 * 1024, 0xFF);
  put_le32(&part[part.size() - 32], 0xC7A25161);
  put_le32(&part[part.size() - 24], 0);
  write(t, "eth0", NV_PART_MCFW, 37, part);
  // The data has no CMS prefix, yet it takes verdict 13, so the trailer alone marks the layout as
  // signed.
  EXPECT_EQ(status(t).verify, 13u);
}

TEST(SimStatusHostFile, OptionsRoundTrip) {
  char tmpl[] = "/tmp/sim-resets-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in tmpl in place, giving a fresh directory each run.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  sim::host h, back;
  ASSERT_TRUE(sim::make_template("demo", &h));
  h.driver_ethtool_reset = false;
  // The order is length, next_update_err, next_verdict, require_signed, as the reads below
  // confirm.
  h.adapters[0].controller.status = {13, 5, 11, true};
  std::string err;
  ASSERT_TRUE(sim::save_host(dir, h, &err)) << err;
  ASSERT_TRUE(sim::load_host(dir, &back, &err)) << err;
  EXPECT_FALSE(back.driver_ethtool_reset);
  const sim::status_options &s = back.adapters[0].controller.status;
  EXPECT_EQ(s.length, 13u);
  EXPECT_EQ(s.next_update_err, 5u);
  EXPECT_EQ(s.next_verdict, 11u);
  EXPECT_TRUE(s.require_signed);
  EXPECT_EQ(back.adapters[1].controller.status.next_verdict, 1u) << "\"accept\" reads back as accepting";
  std::filesystem::remove_all(dir);
}

}  // namespace
