// Every partition of every adapter of the built-in hosts opens, sizes, reads
// and rewrites through the route the NV layer chooses for that host, and the
// simulated flash ends up holding what was written.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <random>

#include "nv/mcdi.h"
#include "nv/mtd.h"
#include "nv_test_host.h"

namespace {


// One built-in host template and the NV routes its partitions are expected to take.
struct host_case {
  const char *name;
  bool linux_routes;  // MTD for published partitions, else MCDI on a socket
};

class SimNvHosts : public ::testing::TestWithParam<host_case> {};

// Each partition is opened on its first listed port, or port 0 when none are listed, then checked
// for route and size, read against its initial contents, rewritten with a random image and checked
// both by reading back and in the model's contents.
TEST_P(SimNvHosts, EveryPartitionOpensReadsAndRewrites) {
  nv_test_host t(GetParam().name);
  t.start();
  // A fixed seed keeps the random images the same from run to run.
  std::mt19937 rng(7);
  for (size_t ai = 0; ai < t.h.adapters.size(); ai++) {
    sim::adapter &a = t.h.adapters[ai];
    for (size_t pi = 0; pi < a.partitions.size(); pi++) {
      sim::partition &p = a.partitions[pi];
      const std::string &ifname = a.ports[p.ports.empty() ? 0 : p.ports[0]].name;
      SCOPED_TRACE(ifname + " " + sim::partition_kind_name(p.kind));
      zqu_device *dev = t.port(ifname);
      ASSERT_NE(dev, nullptr);
      nv_context *nv = nv_open(dev, static_cast<nv_part_type>(p.kind), p.subtype);
      ASSERT_NE(nv, nullptr) << std::strerror(errno);
      // Hosts without Linux routes use the MCDI character device; on Linux, a partition with an
      // mtd entry goes through MTD and any other through MCDI on a socket.
      const nv_ops *want = !GetParam().linux_routes ? &nv_ops_mcdi_char : p.mtd ? &nv_ops_mtd : &nv_ops_mcdi_sock;
      EXPECT_EQ(nv->ops, want);
      ASSERT_EQ(nv_part_size(nv), p.size);

      std::vector<uint8_t> before(p.size);
      ASSERT_EQ(nv_read_all(nv, before), 0);
      EXPECT_EQ(before, p.contents);

      // An image of p.size / 2 + 3 bytes, e.g. 0x8003 for a 0x10000 partition, is shorter than the
      // partition, so only its prefix is compared afterwards.
      std::vector<uint8_t> image(p.size / 2 + 3);
      for (auto &b : image) b = static_cast<uint8_t>(rng());
      ASSERT_EQ(nv_write_all(nv, image, false, quiet), 0);
      std::vector<uint8_t> after(p.size);
      ASSERT_EQ(nv_read_all(nv, after), 0);
      EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
      // Comparing p.contents as well as the readback shows the write reached the simulated flash,
      // not only what the NV layer reads back.
      EXPECT_TRUE(std::equal(image.begin(), image.end(), p.contents.begin()));
      nv_close(nv);
    }
  }
}

// The name generator uses each template's name as the test's suffix.
INSTANTIATE_TEST_SUITE_P(Templates, SimNvHosts,
                         ::testing::Values(host_case{"demo", true}, host_case{"esxi", false},
                                           host_case{"esx", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// After start() on the esx host there is one node at the control device path: character type, mode
// 0600, the host's control major and minor 1, and the run is set to use the character device.
TEST(SimNvHosts, EsxServiceConsoleMakesTheControlNode) {
  nv_test_host t("esx");
  t.start();
  ASSERT_EQ(t.h.nodes.size(), 1u);
  const sim::device_node &n = t.h.nodes[0];
  EXPECT_EQ(n.path, ZQX_CONTROL_DEVICE);
  EXPECT_TRUE(S_ISCHR(n.mode));
  EXPECT_EQ(n.mode & 07777, 0600u);
  EXPECT_EQ(n.major, t.h.control_major);
  EXPECT_EQ(n.minor, 1u);
  EXPECT_TRUE(t.run->nv_use_char_dev);

  // A second start finds the node right and leaves it alone; a stale one
  // (other numbers) is replaced.
  ASSERT_EQ(nv_init(t.run.get()), 0);
  EXPECT_EQ(t.h.nodes.size(), 1u);
  t.h.nodes[0].minor = 9;
  t.k->log().clear();
  ASSERT_EQ(nv_init(t.run.get()), 0);
  EXPECT_EQ(t.events("unlink"), std::vector<std::string>{ZQX_CONTROL_DEVICE});
  ASSERT_EQ(t.h.nodes.size(), 1u);
  EXPECT_EQ(t.h.nodes[0].minor, 1u);
}

// The ESX start-up failures print their message and fail; the tool ends the run.
TEST(SimNvHosts, EsxServiceConsoleFailures) {
  // Each row sets up one failure on a fresh esx host, with the exact stderr message and errno
  // nv_init must give.
  struct row {
    const char *what;
    void (*setup)(sim::host &);
    const char *message;
    int error;
  };
  const row rows[] = {
      {"pipe", [](sim::host &h) { h.faults.push_back({"shell", "grep zqc_control /proc/devices", 1, 1, EMFILE, -1}); },
       "failed to open /proc/devices; are you root? (24, Too many open files)\n", EMFILE},
      {"no line", [](sim::host &h) { h.driver_loaded = false; },
       "failed to find zqc_control in /proc/devices; is driver loaded?\n", ENODEV},
      {"unlink",
       [](sim::host &h) {
         // A node already there with minor 3 is stale, so nv_init tries to unlink it, and the
         // fault makes that unlink fail.
         h.nodes.push_back({ZQX_CONTROL_DEVICE, S_IFCHR | 0600, 1, 3});
         h.faults.push_back({"unlink", ZQX_CONTROL_DEVICE, 1, 1, EBUSY, -1});
       },
       "failed to unlink zqc_control and it's on wrong device\n", EBUSY},
      {"mknod", [](sim::host &h) { h.faults.push_back({"mknod", ZQX_CONTROL_DEVICE, 1, 1, EROFS, -1}); },
       "ESX host detected but could not create /dev/zqc_control on major 245 (30, Read-only file system)\n", EROFS},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    sim::host h;
    sim::make_template("esx", &h);
    r.setup(h);
    sim::kernel k(h);
    sim::scoped_install seam(k);
    // A fresh run_context per row shows that nv_use_char_dev stays false after each failure.
    run_context run(run_facts::read_afresh);
    // Capturing stderr lets the printed message be compared exactly, newline included.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_init(&run), -1);
    EXPECT_EQ(errno, r.error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    EXPECT_FALSE(run.nv_use_char_dev);
  }
}

}  // namespace
