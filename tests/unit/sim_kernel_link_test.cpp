// The real-kernel stage's backend answers the test driver's requests as
// zqsim answers the tools: the same records back, the same flash changed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "device/zqx_ioctl.h"
#include "kernel/mtd_devices.h"
#include "kernel_link/link_server.h"
#include "nv/mcdi_records.h"
#include "sim.h"

namespace {

class SimKernelLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim::make_template("demo", &h)); }

  template <typename Record>
  static std::vector<uint8_t> bytes(const Record &r, std::vector<uint8_t> tail = {}) {
    const auto *p = reinterpret_cast<const uint8_t *>(&r);
    std::vector<uint8_t> out(p, p + sizeof r);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }

  int32_t ask(sim::link_server &s, uint32_t type, const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
    zql_header head{type, 1, static_cast<uint32_t>(in.size()), 0};
    return s.answer(head, in, out);
  }

  sim::host h;
};

// The private ioctl in the socket envelope: an NVRAM information request
// for the Q520's controller firmware comes back as the controller answers.
TEST_F(SimKernelLink, PrivateIoctlComesBackAsTheControllerAnswers) {
  sim::kernel k(h);
  sim::link_server s(k, -1);
  zqx_sock_ioctl rec{};
  rec.cmd = ZQX_MCDI_REQUEST;
  rec.u.mcdi_request.cmd = MCDI_CMD_NVRAM_INFO;
  rec.u.mcdi_request.len = 4;
  rec.u.mcdi_request.payload[0] = 0x100;
  char name[16] = "eth0";
  std::vector<uint8_t> in(name, name + 16), out;
  std::vector<uint8_t> record = bytes(rec);
  in.insert(in.end(), record.begin(), record.end());
  ASSERT_EQ(ask(s, ZQL_PRIVATE, in, &out), 0);
  ASSERT_EQ(out.size(), sizeof rec);
  zqx_sock_ioctl back;
  std::memcpy(&back, out.data(), sizeof back);
  EXPECT_EQ(back.u.mcdi_request.rc, 0);
  EXPECT_EQ(back.u.mcdi_request.payload[MCDI_NVRAM_INFO_OUT_SIZE / 4], 0x80000u);

  // A name no interface has fails as the ioctl would.
  std::memcpy(in.data(), "eth9\0", 5);
  EXPECT_EQ(ask(s, ZQL_PRIVATE, in, &out), -ENODEV);
}

// Erase, write, read back, and the writer's close that finishes the update
// (the controller's status record), on the Q520's controller partition.
TEST_F(SimKernelLink, MtdDeviceErasesWritesReadsAndFinishes) {
  std::vector<sim::mtd_device> devs = sim::mtd_devices(h);
  uint32_t num = 0;
  while (devs[num].name != "eth0 zqc_mcfw:25") num++;
  const sim::partition &p = h.adapters[devs[num].adapter].partitions[devs[num].partition];
  sim::kernel k(h);
  sim::link_server s(k, -1);
  std::vector<uint8_t> out;
  zql_mtd_io io{num, 0x10000, 0};
  ASSERT_EQ(ask(s, ZQL_MTD_ERASE, bytes(io), &out), 0);
  EXPECT_EQ(p.contents.data()[0x100], 0xFF);
  io.length = 4;
  io.offset = 0x100;
  ASSERT_EQ(ask(s, ZQL_MTD_WRITE, bytes(io, {1, 2, 3, 4}), &out), 0);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 4);
  ASSERT_EQ(ask(s, ZQL_MTD_READ, bytes(io), &out), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
  size_t finished = 0;
  ASSERT_EQ(ask(s, ZQL_MTD_SYNC, bytes(io), &out), 0);
  for (const auto &e : k.events()) finished += e.kind == "status";
  EXPECT_EQ(finished, 1u) << "closing a written device finishes the update once";

  // Requests that do not hold what their type says are refused.
  const struct {
    uint32_t type;
    std::vector<uint8_t> in;
  } malformed[] = {{ZQL_MTD_WRITE, bytes(io, {1})}, {ZQL_PRIVATE, {0}}, {ZQL_CONTROL, {}}, {99, {}}};
  for (const auto &m : malformed) EXPECT_EQ(ask(s, m.type, m.in, &out), -EINVAL) << m.type;
}

}  // namespace
