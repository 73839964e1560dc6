// Capture in-process, over simulated hosts edited in the ways templates are
// not (the round trip of every template runs end to end): what each edit
// shows the tools' routes comes back in the captured model. And the
// anonymiser keeps every checksum and copy consistent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "capture.h"
#include "capture_partitions.h"
#include "dynamic_cfg_image.h"
#include "nv.h"
#include "nv_test_host.h"
#include "sim.h"
#include "tlv_partition.h"
#include "zqu_device_shared.h"

namespace {

sim::host capture(sim::host *h) {
  nv_state_reset fresh;
  sim::kernel k(*h);
  sim::scoped_install seam(k);
  sim::host out;
  std::string err;
  EXPECT_TRUE(sim::capture_host({}, &out, &err)) << err;
  return out;
}

sim::partition &find(sim::adapter &a, unsigned kind) {
  for (auto &p : a.partitions)
    if (p.kind == kind) return p;
  throw std::runtime_error("no such partition");
}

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
    sim::host before = h;
    sim::host got = capture(&h);
    c.check(got);
    if (c.same_description) {
      EXPECT_EQ(sim::describe(got), sim::describe(before));
    }
    for (size_t a = 0; a < got.adapters.size() && c.same_description; a++) {
      EXPECT_EQ(got.adapters[a].vpd, before.adapters[a].vpd);
      for (size_t p = 0; p < got.adapters[a].partitions.size(); p++)
        EXPECT_EQ(got.adapters[a].partitions[p].contents, before.adapters[a].partitions[p].contents);
    }
  }
}

bool tlv_valid(std::vector<uint8_t> c) {
  nvram_partition_t part;
  return tlv_init_partition_from_buffer(&part, c.data(), c.size()) == 0;
}

TEST(SimCapture, AnonymisedCopiesAndChecksumsAgree) {
  for (const char *name : {"demo", "esxi"}) {
    SCOPED_TRACE(name);
    sim::host h;
    ASSERT_TRUE(sim::make_template(name, &h));
    sim::host anon = h;
    sim::anonymise(&anon, 7);
    sim::host again = h;
    sim::anonymise(&again, 7);
    EXPECT_EQ(sim::describe(again), sim::describe(anon));
    again = h;
    sim::anonymise(&again, 8);
    EXPECT_NE(sim::describe(again), sim::describe(anon));

    for (size_t i = 0; i < h.adapters.size(); i++) {
      const sim::adapter &was = h.adapters[i], &now = anon.adapters[i];
      std::string serial = sim::vpd_serial(now.vpd);
      EXPECT_NE(serial, sim::vpd_serial(was.vpd));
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

}  // namespace
