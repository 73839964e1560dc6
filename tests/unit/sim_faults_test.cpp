// Faults beyond a failing call on the simulated host: pass-through files
// that fail to seek, lock or close, a standard output that cannot be
// reopened, a driver that reports a malformed bus address, a controller that
// answers in the wrong shape; each shows in the event log, and the host file
// refuses shapes that cannot mean what they say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "base/utils.h"
#include "device/zqx_ioctl.h"
#include "kernel/mtd_devices.h"
#include "load_firmware.h"
#include "nv/mcdi.h"
#include "nv_test_host.h"
#include "report/output_file.h"
#include "sim.h"
#include "sim_host_fixture.h"

namespace {

namespace fs = std::filesystem;

sim::fault make_fault(const std::string &op, const std::string &target, int error = EIO) {
  sim::fault f;
  f.op = op;
  f.target = target;
  f.error = error;
  return f;
}

bool logged(const sim::kernel &k, const std::string &kind, const std::string &text) {
  const auto &ev = k.events();
  return std::any_of(ev.begin(), ev.end(), [&](const sim::event &e) { return e.kind == kind && e.text == text; });
}

using SimFaults = SimDemoHostTest;

// The image file is real; its seek, lock and close fail as asked, once, and
// a failed close still releases the descriptor, as the kernel's does.
TEST_F(SimFaults, PassThroughFilesFailToSeekLockAndClose) {
  const std::string file = dir + "/image.bin";
  std::ofstream(file) << "0123456789";
  struct row {
    const char *op;
    int error;
    std::function<long(sys::os &, int)> call;
    long then;  // the same call once the fault is spent
  };
  const row rows[] = {
      {"lseek", EIO, [](sys::os &os, int fd) { return static_cast<long>(os.lseek(fd, 0, SEEK_END)); }, 10},
      {"flock", EAGAIN, [](sys::os &os, int fd) { return static_cast<long>(os.flock(fd, LOCK_EX | LOCK_NB)); }, 0},
      {"close", EIO, [](sys::os &os, int fd) { return static_cast<long>(os.close(fd)); }, -1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.op);
    h.faults = {make_fault(r.op, file, r.error)};
    sim::kernel k(h);
    sim::scoped_install seam(k);
    sys::os &os = sys::host();
    int fd = os.open(file.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_LT(fd, sim::kernel::first_fd);
    EXPECT_EQ(r.call(os, fd), -1);
    EXPECT_EQ(errno, r.error);
    EXPECT_TRUE(logged(k, "fault", std::string(r.op) + " " + file + " " + sim::errno_name(r.error)));
    if (std::string(r.op) == "close") {
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is gone";
      continue;
    }
    EXPECT_EQ(r.call(os, fd), r.then);
    EXPECT_EQ(os.close(fd), 0);
  }
}

// The update tool's own image loading meets the failed read.
TEST_F(SimFaults, ImageLoadingSeesTheFailedRead) {
  const std::string file = dir + "/mc.img";
  std::ofstream(file) << "not even an image";
  h.faults = {make_fault("read", file, EIO)};
  sim::kernel k(h);
  sim::scoped_install seam(k);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_firmware(file.c_str(), false), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), file + ": Input/output error\n");
}

// A virtual file's failed close is released too, and the close of an MTD
// device still ends the driver's update.
TEST_F(SimFaults, VirtualDescriptorsCloseEvenWhenTheCloseFails) {
  std::string mcfw;  // the Q520's controller firmware, published as MTD
  std::vector<sim::mtd_device> devices = sim::mtd_devices(h);
  for (size_t n = 0; n < devices.size(); n++)
    if (devices[n].name == "eth0 zqc_mcfw:25") mcfw = "/dev/mtd" + std::to_string(n);
  ASSERT_FALSE(mcfw.empty());
  h.faults = {make_fault("close", "/sys/class/net/eth0/ifindex"), make_fault("close", mcfw)};
  sim::kernel k(h);
  int fd = k.open("/sys/class/net/eth0/ifindex", O_RDONLY, 0);
  ASSERT_GE(fd, sim::kernel::first_fd);
  EXPECT_EQ(k.close(fd), -1);
  EXPECT_EQ(errno, EIO);
  char c;
  EXPECT_EQ(k.read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(logged(k, "fault", "close /sys/class/net/eth0/ifindex EIO"));

  int mtd = k.open(mcfw.c_str(), O_RDWR, 0);
  ASSERT_GE(mtd, 0);
  ASSERT_EQ(k.write(mtd, "\0", 1), 1);
  EXPECT_EQ(k.close(mtd), -1);
  EXPECT_EQ(k.log().count("status"), 1u);
}

// A refused reopen of standard output reaches the tools' --output-file
// routine; the stream stays as it was and no file appears.
TEST_F(SimFaults, StandardOutputCannotBeReopened) {
  const std::string out = dir + "/report.txt";
  h.faults = {make_fault("reopen_stream", out, EACCES)};
  sim::kernel k(h);
  sim::scoped_install seam(k);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(reopen_stdout(out.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), out + ": Permission denied\n");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(logged(k, "fault", "reopen_stream " + out + " EACCES"));
}

// The driver information of one interface carries whatever bus information
// the fault gives, up to a full field without its NUL; other interfaces,
// and the driver's name, stay as they are.
TEST(SimFaultShapes, DriverReportsMalformedBusInformation) {
  struct row {
    const char *host, *port, *other, *other_bus, *text;
  };
  const row rows[] = {
      {"demo", "eth0", "eth1", "0000:04:00.1", "0000:zz:00.0"},
      {"demo", "eth0", "eth1", "0000:04:00.1", "0000:04:00.0 and text to fill 32"},
      {"esxi", "vmnic1", "vmnic0", "0000:03:00.0", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.port) + " \"" + r.text + "\"");
    nv_test_host t(r.host);
    t.start();  // run_on_esxi as the host says: the request goes where the tools send it
    sim::fault f = make_fault("ioctl", std::string(r.port) + ":0x8946:0x3");
    f.bus_info = r.text;
    t.h.faults = {f};
    ethtool_drvinfo info;
    ASSERT_EQ(netif_get_drvinfo(t.run.get(), &info, r.port), 0);
    EXPECT_STREQ(info.driver, "zqc");
    char want[sizeof info.bus_info] = {};
    std::memcpy(want, r.text, std::min(sizeof want, std::strlen(r.text)));
    EXPECT_EQ(std::memcmp(info.bus_info, want, sizeof want), 0);
    EXPECT_TRUE(logged(*t.k, "fault", "ioctl " + std::string(r.port) + ":0x8946:0x3 bus_info \"" + r.text + "\""));
    ASSERT_EQ(netif_get_drvinfo(t.run.get(), &info, r.other), 0);
    EXPECT_STREQ(info.bus_info, r.other_bus);
  }
}

// A network ioctl's fault may name the interface: here the flags of eth1
// cannot be set while eth0's can.
TEST_F(SimFaults, IoctlTargetsMayNameTheInterface) {
  h.faults = {make_fault("ioctl", "eth1:0x8914", EPERM)};
  h.faults[0].times = 0;
  sim::kernel k(h);
  int sock = k.socket(AF_INET, SOCK_STREAM, 0);
  for (const char *name : {"eth0", "eth1"}) {
    struct ifreq ifr {};
    std::strcpy(ifr.ifr_name, name);
    ifr.ifr_flags = 0x1042;
    EXPECT_EQ(k.ioctl(sock, SIOCSIFFLAGS, &ifr), std::string(name) == "eth0" ? 0 : -1) << name;
  }
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(h.adapters[1].ports[1].flags, 0x1043u);
  EXPECT_TRUE(logged(k, "fault", "ioctl eth1:0x8914 EPERM"));
}

// What the tools' NVRAM information and metadata requests bring back.
struct answer {
  uint32_t len = 0, type = 0, size = 0, erase = 0, write = 0, subtype = 0;
  bool operator==(const answer &) const = default;
};

void PrintTo(const answer &a, std::ostream *os) {
  *os << "len " << a.len << " type 0x" << std::hex << a.type << " size " << std::dec << a.size << " erase " << a.erase
      << " write " << a.write << " subtype 0x" << std::hex << a.subtype;
}

// The controller answers in the wrong shape: another partition type, a
// response too short to hold the sizes, a metadata subtype above 0xFFFF, a
// read that brings fewer bytes than asked. The command itself succeeds;
// the tools' requests see the changed answer.
TEST(SimFaultShapes, ControllerAnswersInTheWrongShape) {
  auto info = [](nv_context *nv) {
    answer a;
    std::optional<mcdi_nv_info> got = mcdi_nv_getinfo(nv);
    EXPECT_TRUE(got);
    if (got) {
      a.type = got->type;
      a.size = got->size;
      a.erase = got->erase_size;
      a.write = got->write_size;
    }
    return a;
  };
  auto metadata = [](nv_context *nv) {
    answer a;
    EXPECT_EQ(mcdi_simple_command(nv, 0x52, 1, 1, &a.len, 0, 0x500u, 8, &a.subtype), 0);
    return a;
  };
  struct row {
    const char *what;
    const char *target;
    long short_len, word_at;
    uint32_t word;
    std::function<answer(nv_context *)> ask;
    answer want;
    const char *event;
  };
  const row rows[] = {
      {"another type", "eth0:0x37", -1, 0, 0x600, info, {0, 0x600, 65536, 4096, 512, 0}, "mcdi eth0:0x37 word 0 0x600"},
      {"short response", "0x37", 8, -1, 0, info, {0, 0x500, 65536, 0, 0, 0}, "mcdi 0x37 short 8"},
      {"subtype above 0xFFFF", "eth0:0x52", -1, 8, 0x10000, metadata, {12, 0, 0, 0, 0, 0x10000},
       "mcdi eth0:0x52 word 8 0x10000"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("demo");
    t.h.mtd.proc_mtd = false;
    t.start();
    nv_context *nv = nv_open(t.port("eth0"), NV_PART_DYNAMIC_CFG, 0);
    ASSERT_NE(nv, nullptr);
    ASSERT_EQ(nv->ops, &nv_ops_mcdi_sock);
    answer plain = r.ask(nv);
    sim::fault f = make_fault("mcdi", r.target);
    f.short_len = r.short_len;
    f.word_at = r.word_at;
    f.word = r.word;
    t.h.faults = {f};
    EXPECT_EQ(r.ask(nv), r.want);
    EXPECT_TRUE(logged(*t.k, "fault", r.event));
    EXPECT_EQ(r.ask(nv), plain) << "one call only";
    nv_close(nv);
  }
}

TEST(SimFaultShapes, ControllerReadBringsFewerBytesThanAsked) {
  nv_test_host t("demo");
  t.h.mtd.proc_mtd = false;
  std::fill(t.part(1, 0x500).contents.begin(), t.part(1, 0x500).contents.end(), 0xA5);
  t.start();
  nv_context *nv = nv_open(t.port("eth0"), NV_PART_DYNAMIC_CFG, 0);
  ASSERT_NE(nv, nullptr);
  sim::fault f = make_fault("mcdi", "eth0:0x39");
  f.short_len = 100;
  t.h.faults = {f};
  uint32_t len = 0;
  ASSERT_EQ(mcdi_simple_command(nv, 0x39, 3, 0, &len, 0, 0x500u, 4, 0u, 8, 252u), 0);
  EXPECT_EQ(len, 100u);
  const auto *payload = reinterpret_cast<const uint8_t *>(nv->u.mcdi.req->payload);
  EXPECT_TRUE(std::all_of(payload, payload + 100, [](uint8_t b) { return b == 0xA5; }));
  EXPECT_TRUE(std::all_of(payload + 100, payload + 252, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(logged(*t.k, "fault", "mcdi eth0:0x39 short 100"));
  EXPECT_TRUE(logged(*t.k, "mcdi", "eth0 v1 read 0x500 0 252"));
  nv_close(nv);
}

// A shape leaves an error answer alone: the controller's refusal still
// comes back as it was.
TEST(SimFaultShapes, ErrorAnswersKeepTheirShape) {
  nv_test_host t("demo");
  t.h.mtd.proc_mtd = false;
  t.start();
  nv_context *nv = nv_open(t.port("eth0"), NV_PART_DYNAMIC_CFG, 0);
  ASSERT_NE(nv, nullptr);
  sim::fault f = make_fault("mcdi", "eth0:0x3a");
  f.word_at = 0;
  t.h.faults = {f};
  uint32_t len = 99;
  // A write without an update started is refused.
  EXPECT_EQ(mcdi_simple_command(nv, 0x3A, 3, 0, &len, 0, 0x500u, 4, 0u, 8, 0u), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(len, 0u);
  nv_close(nv);
}

class SimFaultHostFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sim-fault-host-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string load(const std::string &text) {
    std::ofstream(dir + "/host.json") << text;
    sim::host h;
    std::string err;
    return sim::load_host(dir, &h, &err) ? "" : err;
  }
  std::string dir;
};

// A fault that asks for a shape its call cannot take would change nothing:
// the host file refuses it and says what is wrong.
TEST_F(SimFaultHostFile, RefusesShapesTheirCallCannotTake) {
  auto faults = [](const std::string &list) { return R"({"format": 1, "faults": [)" + list + "]}"; };
  struct row {
    std::string text, error;
  };
  const row rows[] = {
      {faults(R"({"op": "open", "short": 3})"), "fault open: short applies to read, write and mcdi faults only"},
      {faults(R"({"op": "read", "word_at": 0, "word": 1})"), "fault read: word applies to mcdi faults only"},
      {faults(R"({"op": "mcdi", "word_at": 8})"), "fault mcdi: word_at and word go together"},
      {faults(R"({"op": "mcdi", "word_at": "-4", "word": 1})"), "fault mcdi: word_at -4 is negative"},
      {faults(R"({"op": "mcdi", "word_at": 1017, "word": 1})"),
       "fault mcdi: word_at 1017 lies beyond the largest MCDI response"},
      {faults(R"({"op": "ioctl", "target": "0x8914", "bus_info": "x"})"),
       "fault ioctl 0x8914: bus_info applies to ioctl faults with target 0x8946:0x3 (or IFNAME:0x8946:0x3) only"},
      {faults(R"({"op": "ioctl", "target": "eth0:0x8946:0x3", "bus_info": "0000:04:00.0 and text past 32 bytes"})"),
       "fault ioctl eth0:0x8946:0x3: bus_info of more than 32 characters does not fit the driver's field"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(load(r.text), dir + "/host.json: " + r.error);
  }
}

// Every form of target that a call offers loads; the forms no call offers
// are refused (the host file's error table).
TEST_F(SimFaultHostFile, TakesEveryTargetFormACallOffers) {
  const char *const faults[] = {
      R"({"op": "open"})",
      R"({"op": "open", "target": "/dev/mtd0"})",
      R"({"op": "stat", "target": "/"})",
      R"({"op": "open", "target": "./mc.img"})",  // a user file, as the tool names it
      R"({"op": "read", "target": "socket"})",
      R"({"op": "close", "target": "/var/lib/zqutils/journal/0000:04:00.0.tmp"})",
      R"({"op": "ioctl", "target": "0x8946"})",
      R"({"op": "ioctl", "target": "0x8946:0x3"})",
      R"({"op": "ioctl", "target": "eth0:0x8946:0x3"})",
      R"({"op": "ioctl", "target": "vmnic0:0x89f3:0xc722"})",
      R"({"op": "ioctl", "target": "0x40084d02"})",
      R"({"op": "ioctl", "target": "/dev/mtd9"})",
      R"({"op": "ioctl", "target": "0x0"})",
      R"({"op": "mcdi", "target": "0x3a"})",
      R"({"op": "mcdi", "target": "eth0:0x00"})",
      R"({"op": "mcdi", "target": "0x1c0"})",
      R"({"op": "socket", "target": "socket"})",
      R"({"op": "uname", "target": ""})",
      R"({"op": "shell", "target": "modprobe zqc"})",
      R"({"op": "open", "errno": 524})",
      R"({"op": "open", "errno": "524"})",
  };
  for (const char *f : faults) {
    SCOPED_TRACE(f);
    EXPECT_EQ(load(std::string(R"({"format": 1, "faults": [)") + f + "]}"), "");
  }
}

// A fault a test puts into the model itself passes no host file: the
// kernel stops at it rather than let the test pass without injecting it.
TEST(SimFaultGuard, AFaultNoCallCanFireStopsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim::host h;
  ASSERT_TRUE(sim::make_template("demo", &h));
  for (const auto &[op, target, message] : {
           std::tuple{"opne", "", "faults\\[0\\] can never fire: op: must be one of open, "},
           std::tuple{"mcdi", "0x3A", "faults\\[0\\] can never fire: target: must be an MCDI command"},
       }) {
    h.faults = {make_fault(op, target)};
    EXPECT_DEATH(
        {
          sim::kernel k(h);
          sim::scoped_install seam(k);
          struct stat st;
          sys::host().stat("/sys", &st);
        },
        message);
  }
}

TEST_F(SimFaultHostFile, ShapesRoundTrip) {
  sim::host h, back;
  sim::fault word = make_fault("mcdi", "eth0:0x52");
  word.word_at = 8;
  word.word = 0x10000;
  sim::fault bus = make_fault("ioctl", "0x8946:0x3");
  bus.bus_info = "";
  sim::fault plain = make_fault("close", "/tmp/x", EBADF);
  h.faults = {word, bus, plain};
  std::string err;
  ASSERT_TRUE(sim::save_host(dir, h, &err)) << err;
  ASSERT_TRUE(sim::load_host(dir, &back, &err)) << err;
  ASSERT_EQ(back.faults.size(), 3u);
  EXPECT_EQ(back.faults[0].word_at, 8);
  EXPECT_EQ(back.faults[0].word, 0x10000u);
  EXPECT_FALSE(back.faults[0].bus_info);
  EXPECT_EQ(back.faults[1].bus_info, std::optional<std::string>(""));
  EXPECT_EQ(back.faults[1].word_at, -1);
  EXPECT_FALSE(back.faults[2].reshapes());
  EXPECT_EQ(back.faults[2].error, EBADF);
}

}  // namespace
