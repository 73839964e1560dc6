// Capture in-process, over simulated hosts edited in the ways templates are
// not (the round trip of every template runs end to end): what each edit
// shows the tools' routes comes back in the captured model. And the
// anonymiser keeps every checksum and copy consistent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "capture/capture.h"
#include "capture/capture_partitions.h"
#include "config/tlv_partition.h"
#include "device/zqu_device.h"
#include "device/zqu_device_shared.h"
#include "model/dynamic_cfg_image.h"
#include "nv/nv.h"
#include "nv_test_host.h"
#include "sim.h"

namespace {

// Installs a simulated kernel built from *h for the length of this call. The scoped_install
// restores the previous seam on return. capture_host then reads the host only through the tools'
// routes; any failure text goes into err and fails the expectation.
sim::host capture(sim::host *h) {
  sim::kernel k(*h);
  sim::scoped_install seam(k);
  sim::host out;
  std::string err;
  EXPECT_TRUE(sim::capture_host({}, &out, &err)) << err;
  return out;
}

// Returns the first partition of that kind. It throws instead of returning a placeholder, so a
// case that names a missing partition stops at once.
sim::partition &find(sim::adapter &a, unsigned kind) {
  for (auto &p : a.partitions)
    if (p.kind == kind) return p;
  throw std::runtime_error("no such partition");
}

// One edit-and-capture case: edit changes a fresh template, and check inspects what capture
// brought back. Cases whose edit hides something from every route set same_description to false,
// which skips the whole-model comparisons.
struct capture_case {
  const char *name;
  const char *tmpl;
  std::function<void(sim::host &)> edit;
  std::function<void(const sim::host &)> check;
  bool same_description = true;  // --show of the capture equals the original's
};

const capture_case capture_cases[] = {
    {"VPD ready after five polls", "demo", [](sim::host &h) { h.adapters[1].vpd_opts.ready_polls = 5; },
     [](const sim::host &c) { EXPECT_EQ(c.adapters[1].vpd_opts.ready_polls, 5u); }},
    {"no capability list bit", "demo", [](sim::host &h) { h.adapters[0].vpd_opts.cap_list = false; },
     [](const sim::host &c) {
       EXPECT_FALSE(c.adapters[0].vpd_opts.cap_list);
       EXPECT_TRUE(c.adapters[0].vpd_opts.config_cap);
     }},
    {"VPD only in the static configuration", "demo",
     [](sim::host &h) {
       h.adapters[1].vpd_opts.config_cap = false;
       h.adapters[1].vpd_opts.sysfs_readable = false;
     },
     [](const sim::host &c) {
       EXPECT_FALSE(c.adapters[1].vpd_opts.config_cap);
       EXPECT_TRUE(c.adapters[1].vpd_opts.sysfs_file);
       EXPECT_FALSE(c.adapters[1].vpd_opts.sysfs_readable);
     }},
    {"no sysfs VPD file", "demo", [](sim::host &h) { h.adapters[0].vpd_opts.sysfs_file = false; },
     [](const sim::host &c) { EXPECT_FALSE(c.adapters[0].vpd_opts.sysfs_file); }},
    {"interfaces registered in another order", "demo",
     [](sim::host &h) { std::reverse(h.interfaces.begin(), h.interfaces.end()); },
     [](const sim::host &c) {
       ASSERT_EQ(c.interfaces.size(), 3u);
       EXPECT_EQ(c.interfaces[0].name, "eth0.100");
       EXPECT_EQ(c.interfaces[2].name, "lo");
       EXPECT_EQ(c.interfaces[2].flags, 0x49u);
     }},
    {"a port down, another driver version", "demo",
     [](sim::host &h) {
       h.adapters[0].ports[1].flags = 0x1002;
       h.adapters[0].ports[1].driver_version = "5.0.0.1";
     },
     [](const sim::host &c) {
       EXPECT_EQ(c.adapters[0].ports[1].flags, 0x1002u);
       EXPECT_EQ(c.adapters[0].ports[1].driver_version, "5.0.0.1");
     }},
    {"an older controller's status record", "demo",
     [](sim::host &h) {
       auto &c = find(h.adapters[1], NV_PART_STATUS).contents;
       // Overwrites the first 12 bytes of the status partition with a record whose length field is
       // 12; the check expects capture to report that length.
       const uint8_t record[12] = {0xA7, 0x57, 0xA2, 0xC7, 12, 0, 0, 0, 0, 0, 0, 0};
       std::copy(record, record + 12, c.begin());
     },
     [](const sim::host &c) { EXPECT_EQ(c.adapters[1].controller.status.length, 12u); }},
    {"configuration reached through the first port only", "demo",
     [](sim::host &h) { find(h.adapters[1], NV_PART_DYNAMIC_CFG).ports = {0}; },
     [](const sim::host &c) { EXPECT_EQ(find(const_cast<sim::adapter &>(c.adapters[1]), NV_PART_DYNAMIC_CFG).ports,
                                        std::vector<unsigned>{0}); }},
    {"mtdchar not loaded yet", "demo", [](sim::host &h) { h.mtd.mtdchar_loaded = false; },
     [](const sim::host &c) {
       EXPECT_TRUE(c.mtd.proc_mtd);
       EXPECT_FALSE(c.mtd.mtdchar_loaded);
       EXPECT_TRUE(c.mtd.mtdchar_available);
     }},
    {"nodes the tools made earlier", "demo",
     [](sim::host &h) { h.nodes.push_back({"/var/lib/zqutils/dev_mtd1", S_IFCHR | 0600, 90, 2}); },
     [](const sim::host &c) {
       ASSERT_EQ(c.nodes.size(), 1u);
       EXPECT_EQ(c.nodes[0].path, "/var/lib/zqutils/dev_mtd1");
       EXPECT_EQ(c.nodes[0].minor, 2u);
     }},
    {"control device node on ESX", "esx",
     [](sim::host &h) { h.nodes.push_back({"/dev/zqc_control", S_IFCHR | 0600, 245, 1}); },
     [](const sim::host &c) {
       ASSERT_EQ(c.nodes.size(), 1u);
       EXPECT_EQ(c.nodes[0].path, "/dev/zqc_control");
       EXPECT_EQ(c.control_major, 245u);
     }},
    // What no route shows: the subtypes of partitions only MCDI reaches,
    // and, without MCDI, those partitions themselves.
    {"controller without the metadata command", "demo", [](sim::host &h) { h.adapters[1].controller.metadata = false; },
     [](const sim::host &c) {
       EXPECT_FALSE(c.adapters[1].controller.metadata);
       EXPECT_EQ(find(const_cast<sim::adapter &>(c.adapters[1]), NV_PART_MUMFW).subtype, 0u);
       EXPECT_EQ(find(const_cast<sim::adapter &>(c.adapters[1]), NV_PART_MCFW).subtype, 37u);
     },
     false},
    {"driver without MCDI", "demo", [](sim::host &h) { h.driver_mcdi = false; },
     [](const sim::host &c) {
       EXPECT_FALSE(c.driver_mcdi);
       // Without MCDI, only partitions published as MTD are visible, so all five captured
       // partitions are MTD ones.
       EXPECT_EQ(c.adapters[1].partitions.size(), 5u);
       for (const auto &p : c.adapters[1].partitions) EXPECT_TRUE(p.mtd);
     },
     false},
};

TEST(SimCapture, WhatTheRoutesShowComesBack) {
  for (const auto &c : capture_cases) {
    SCOPED_TRACE(c.name);
    sim::host h;
    ASSERT_TRUE(sim::make_template(c.tmpl, &h));
    c.edit(h);
    // The copy is taken after the edit but before capture, so the comparisons test the captured
    // model against exactly what the kernel was built from.
    sim::host before = h;
    sim::host got = capture(&h);
    c.check(got);
    if (c.same_description) {
      EXPECT_EQ(sim::describe(got), sim::describe(before));
    }
    // same_description is part of the loop condition, so cases marked false also skip the VPD and
    // contents comparisons.
    for (size_t a = 0; a < got.adapters.size() && c.same_description; a++) {
      EXPECT_EQ(got.adapters[a].vpd, before.adapters[a].vpd);
      for (size_t p = 0; p < got.adapters[a].partitions.size(); p++)
        EXPECT_EQ(got.adapters[a].partitions[p].contents, before.adapters[a].partitions[p].contents);
    }
  }
}

// Takes the contents by value, because the TLV parser is handed a buffer it may keep or change.
bool tlv_valid(std::vector<uint8_t> c) {
  nvram_partition_t part;
  return tlv_init_partition_from_buffer(&part, c) == 0;
}

TEST(SimCapture, AnonymisedCopiesAndChecksumsAgree) {
  for (const char *name : {"demo", "esxi"}) {
    SCOPED_TRACE(name);
    sim::host h;
    ASSERT_TRUE(sim::make_template(name, &h));
    sim::host anon = h;
    std::string left;
    // The anonymiser is deterministic for a given seed: seed 7 run twice must give the same
    // description, and seed 8 must give a different one.
    ASSERT_TRUE(sim::anonymise(&anon, 7, &left)) << left;
    sim::host again = h;
    ASSERT_TRUE(sim::anonymise(&again, 7, &left)) << left;
    EXPECT_EQ(sim::describe(again), sim::describe(anon));
    again = h;
    ASSERT_TRUE(sim::anonymise(&again, 8, &left)) << left;
    EXPECT_NE(sim::describe(again), sim::describe(anon));

    for (size_t i = 0; i < h.adapters.size(); i++) {
      const sim::adapter &was = h.adapters[i], &now = anon.adapters[i];
      std::string serial = sim::vpd_serial(now.vpd);
      EXPECT_NE(serial, sim::vpd_serial(was.vpd));
      // The new serial keeps the old one's length and still passes the tools' serial check, so
      // code that reads it behaves as it did on the real board.
      EXPECT_EQ(serial.size(), sim::vpd_serial(was.vpd).size());
      EXPECT_TRUE(zqu_is_korvane_serial(serial.c_str())) << serial;
      // The image's checksum holds (everything through the RV byte, just
      // before the end tag, sums to zero) and both ports' copies agree.
      uint8_t sum = 0;
      for (size_t k = 0; k + 1 < now.vpd.size(); k++) sum = static_cast<uint8_t>(sum + now.vpd[k]);
      EXPECT_EQ(sum, 0);
      for (size_t port = 0; port < now.ports.size(); port++) {
        EXPECT_EQ(sim::static_cfg_vpd(now, port), now.vpd);
        EXPECT_NE(now.ports[port].mac, was.ports[port].mac);
        EXPECT_EQ(sim::recorded_text(now, port), sim::recorded_text(was, port));
      }
      for (const auto &p : now.partitions)
        if ((p.kind == NV_PART_STATIC_CFG || p.kind == NV_PART_DYNAMIC_CFG) && (now.device_id & 0xF00) != 0x800) {
          EXPECT_TRUE(tlv_valid(p.contents)) << sim::partition_kind_name(p.kind);
        }
    }
  }
}

// Boards with damaged VPD are the ones that end up in bug reports: the
// anonymiser takes every serial the tools can read, whatever the checksum or
// the order of the resources, and every MAC address or serial written as
// text in any case, with or without separators.
using bytes = std::vector<uint8_t>;

// Builds a large VPD resource: the tag, then a 16-bit little-endian length, then the data. For
// example, 300 data bytes give the length bytes 0x2C, 0x01.
bytes resource(uint8_t tag, const bytes &data) {
  bytes out = {tag, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Builds a VPD keyword item: two key characters, a one-byte length, then the value. Values must be
// under 256 bytes, since the length is cut to 8 bits.
bytes item(const std::string &key, const std::string &value) {
  bytes out(key.begin(), key.end());
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

bytes join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A read-only resource closed by an "RV" item whose checksum makes the image
// so far sum to zero, plus `off` (0: a correct checksum).
bytes with_checksum(const bytes &before, const bytes &items, uint8_t off = 0) {
  // The RV item is given length 1 and a zero checksum byte, so the sum over the whole image equals
  // the sum of everything before that byte. If that sum is 0x37, the byte becomes 0xC9 and the
  // total is 0; with off 1, the total is 1.
  bytes ro = resource(0x90, join({items, text("RV"), {1, 0}}));
  bytes image = join({before, ro});
  uint8_t sum = 0;
  for (uint8_t b : image) sum = static_cast<uint8_t>(sum + b);
  image.back() = static_cast<uint8_t>(0 - sum + off);
  return image;
}

// Runs the tools' own VPD parser, so each row's expected serial is checked against what the tools
// really read.
std::string tools_serial(const bytes &vpd) {
  zqu_device dev{};
  get_zq_serial_vpd(&dev, vpd);
  return dev.serial_number;
}

template <typename Needle>
bool holds(const bytes &b, const Needle &s) {
  return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
}

TEST(SimCapture, AnonymisingTakesEveryFormOfEverySerialAndMac) {
  const std::string serial = "SKA21R000731", other = "SKB22R000999";
  const bytes id = resource(0x82, text("Veltra Brena network adapter"));
  const bytes rw = resource(0x91, item("V9", "x"));
  struct row {
    const char *name;
    bytes vpd;
    std::string tools_read;  // the serial the tools read from that image
    int checksum;            // 1: an "RV" checksum that holds, 0: one that does not, -1: none
  } rows[] = {
      {"checksum wrong", join({with_checksum(id, item("SN", serial), 1), {0x78}}), serial, 0},
      {"no RV keyword", join({id, resource(0x90, item("SN", serial)), {0x78}}), serial, -1},
      {"read-write resource first", join({with_checksum(join({rw, id}), item("SN", serial)), {0x78}}), serial, 1},
      {"serial in a second read-only resource",
       join({id, resource(0x90, item("PN", "Q520")), resource(0x90, item("SN", serial)), {0x78}}), serial, -1},
      {"rejected SN, then VE", join({with_checksum(id, join({item("SN", "12"), item("VE", other)})), {0x78}}), other, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Confirms the tools read the expected serial before anonymising, so a later mismatch cannot
    // come from the image itself.
    ASSERT_EQ(tools_serial(r.vpd), r.tools_read);
    sim::host h;
    ASSERT_TRUE(sim::make_template("demo", &h));
    h.adapters.resize(1);  // the Brena, whose serial the other board's VPD does not carry
    sim::adapter &a = h.adapters[0];
    a.vpd = r.vpd;
    sim::write_static_cfg(&a);
    const std::string mac = "02-5A-51-00-00-30";
    // The serial again in lower case, split in two.
    std::string lower = r.tools_read;
    for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lower-cases the serial and inserts a hyphen after six characters: "SKA21R000731" becomes
    // "ska21r-000731", the form the V6 regex below expects.
    lower.insert(6, "-");
    std::string err;
    ASSERT_TRUE(sim::record_port(&a, 0, {{}, {{"V1", "02:5a:51:00:00:30"}, {"V3", "025A51000030"}, {"V6", lower}}},
                                 &err)) << err;
    // The interface name carries the MAC as bare lower-case hex, one more text form the anonymiser
    // has to find.
    h.interfaces.push_back({"enx025a51000030", sim::iface_kind::no_ethtool, "", "", {}, 0x1043});

    std::string left;
    ASSERT_TRUE(sim::anonymise(&h, 11, &left)) << left;
    std::string made = tools_serial(a.vpd);
    EXPECT_NE(made, r.tools_read);
    EXPECT_EQ(made.size(), r.tools_read.size());
    EXPECT_TRUE(zqu_is_korvane_serial(made.c_str())) << made;
    EXPECT_EQ(tools_serial(sim::static_cfg_vpd(a, 0)), made);
    // A checksum that held still holds; one that did not stays wrong.
    if (r.checksum >= 0) {
      size_t rv = 0;
      // Locates the last "RV" keyword; rv is then the checksum byte, which comes after the two key
      // bytes and the length byte.
      for (size_t k = 0; k + 2 < a.vpd.size(); k++)
        if (a.vpd[k] == 'R' && a.vpd[k + 1] == 'V') rv = k + 3;
      uint8_t sum = 0;
      // Sums from the start of the image through the checksum byte inclusive; the sum is zero only
      // when the checksum holds.
      for (size_t k = 0; k <= rv; k++) sum = static_cast<uint8_t>(sum + a.vpd[k]);
      EXPECT_EQ(sum == 0, r.checksum == 1);
    }
    const std::string upper_digits = "025A51000030";
    for (const auto &p : a.partitions) {
      for (const std::string &form : {r.tools_read, lower, upper_digits,
                                      std::string("02:5a:51:00:00:30"), std::string("025a51000030")})
        EXPECT_FALSE(holds(p.contents.bytes(), form)) << sim::partition_kind_name(p.kind) << " " << form;
      // The MAC is also searched for as six raw bytes, not just as text.
      EXPECT_FALSE(holds(std::as_const(p.contents).bytes(), bytes{0x02, 0x5A, 0x51, 0x00, 0x00, 0x30}));
    }
    EXPECT_FALSE(holds(a.vpd, r.tools_read));
    // The text forms keep their case and separators.
    std::string dynamic = sim::recorded_text(a, 0);
    // The first three octets of every MAC form are kept, as are its case and separators, while the
    // rest is replaced.
    EXPECT_TRUE(std::regex_search(dynamic, std::regex("V1 \"02:5a:51(:[0-9a-f]{2}){3}\""))) << dynamic;
    EXPECT_TRUE(std::regex_search(dynamic, std::regex("V3 \"025A51[0-9A-F]{6}\""))) << dynamic;
    EXPECT_TRUE(std::regex_search(dynamic, std::regex("V6 \"s[a-z]{2}[0-9]{2}r-[0-9]{6}\""))) << dynamic;
    EXPECT_EQ(h.interfaces.back().name.substr(0, 9), "enx025a51");
    EXPECT_NE(h.interfaces.back().name, "enx025a51000030");
    // The first three octets survive in the port's own MAC as well as in its text forms.
    EXPECT_EQ(sim::mac_text(a.ports[0].mac).substr(0, 8), mac.substr(0, 8));
  }
}

TEST(SimCapture, AnonymisingRefusesACopyThatStillHoldsAValue) {
  // Firmware is copied as it is; a board's serial inside it is found, and
  // the file named.
  sim::host h;
  ASSERT_TRUE(sim::make_template("demo", &h));
  sim::partition &mcfw = find(h.adapters[0], NV_PART_MCFW);
  const std::string serial = "SKA21R000731";
  // Places a real-looking serial at byte 100 of the first adapter's MCFW image, where the
  // anonymiser copies firmware unchanged.
  std::copy(serial.begin(), serial.end(), mcfw.contents.begin() + 100);
  std::string left;
  EXPECT_FALSE(sim::anonymise(&h, 3, &left));
  // On refusal, left names the capture file that still holds the value.
  EXPECT_EQ(left, "flash/0000-03-00-mcfw-1.bin");
}

}  // namespace
