// A simulated host with its ports enumerated and the NV layer started, for
// the NV, MCDI and MTD tests. Each start is a run of its own: routes,
// probing and kept facts begin afresh.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "nv/nv.h"
#include "sim.h"

// A progress callback for writes whose progress no test looks at.
inline void quiet(const char *, int) {}

// A fact about the template's layout that a test relies on: the port sits on
// the adapter of that index, the adapter has a partition of that controller
// type (and, when given, that subtype, size, erase size and MTD
// publication), and the port reaches it or, with reaches false, does not.
struct layout_fact {
  const char *port;
  int adapter;
  uint32_t mcdi_type;
  bool reaches = true;
  // -1: not relied on.
  int64_t subtype = -1;
  int64_t size = -1;
  int64_t erase_size = -1;
  int mtd = -1;  // else 0 or 1
};

class nv_test_host {
 public:
  explicit nv_test_host(const char *template_name) { EXPECT_TRUE(sim::make_template(template_name, &h)); }
  ~nv_test_host() {
    std::free(devs);
    sys::install(sys::real_os());
  }
  nv_test_host(const nv_test_host &) = delete;
  nv_test_host &operator=(const nv_test_host &) = delete;

  // Installs the kernel, starts a run (discovery and the NV layer),
  // enumerates the ports and clears the event log. Edit `h` before calling.
  // Most tests change the host between calls and so read it afresh; a test
  // of what a tool run keeps asks for kept facts.
  void start(run_facts facts = run_facts::read_afresh) {
    k = std::make_unique<sim::kernel>(h);
    sys::install(*k);
    std::free(devs);
    devs = nullptr;
    run = std::make_unique<run_context>(facts);
    ASSERT_EQ(zqu_device_init(run.get()), 0);
    ASSERT_EQ(nv_init(run.get()), 0);
    ndevs = zqu_device_enum(run.get(), &devs);
    ASSERT_GT(ndevs, 0);
    k->log().clear();
  }

  zqu_device *port(const std::string &name) {
    for (int i = 0; i < ndevs; i++)
      if (name == devs[i].netif_name) return &devs[i];
    ADD_FAILURE() << "no port " << name;
    return nullptr;
  }

  // Checks the facts against the model, before start(): a template edited
  // under a test fails here, at the fact it broke, not deep in the test.
  bool holds(std::initializer_list<layout_fact> facts) {
    bool all = true;
    for (const layout_fact &f : facts) {
      std::string what = std::string(f.port) + " on adapter " + std::to_string(f.adapter) + ", partition type 0x" +
                         to_hex(f.mcdi_type);
      auto fail = [&](const std::string &why) {
        ADD_FAILURE() << "template layout: " << what << ": " << why;
        all = false;
      };
      if (f.adapter < 0 || static_cast<size_t>(f.adapter) >= h.adapters.size()) {
        fail("no such adapter");
        continue;
      }
      const sim::adapter &a = h.adapters[static_cast<size_t>(f.adapter)];
      unsigned index = 0;
      while (index < a.ports.size() && a.ports[index].name != f.port) index++;
      if (index == a.ports.size()) {
        fail("the port is not on that adapter");
        continue;
      }
      const sim::partition *found = nullptr;
      for (const auto &p : a.partitions)
        if (p.mcdi_type == f.mcdi_type) found = &p;
      if (!found) {
        fail("no such partition");
        continue;
      }
      bool reaches = found->ports.empty() ||
                     std::find(found->ports.begin(), found->ports.end(), index) != found->ports.end();
      if (reaches != f.reaches) fail(f.reaches ? "the port does not reach it" : "the port reaches it");
      if (f.subtype >= 0 && found->subtype != f.subtype) fail("subtype " + std::to_string(found->subtype));
      if (f.size >= 0 && found->size != f.size) fail("size " + std::to_string(found->size));
      if (f.erase_size >= 0 && found->erase_size != f.erase_size)
        fail("erase size " + std::to_string(found->erase_size));
      if (f.mtd >= 0 && found->mtd != (f.mtd != 0)) fail(found->mtd ? "published as MTD" : "not published as MTD");
    }
    return all;
  }

  // The number of the MTD device the partition is published as: MTD devices
  // are numbered in model order.
  unsigned mtd_number(int adapter, uint32_t mcdi_type) {
    unsigned n = 0;
    for (size_t a = 0; a < h.adapters.size(); a++)
      for (const auto &p : h.adapters[a].partitions) {
        if (static_cast<int>(a) == adapter && p.mcdi_type == mcdi_type) return n;
        n += p.mtd;
      }
    ADD_FAILURE() << "no partition 0x" << std::hex << mcdi_type;
    return n;
  }

  // The model partition of this adapter with that controller type.
  sim::partition &part(int adapter, uint32_t mcdi_type) {
    for (auto &p : h.adapters[adapter].partitions)
      if (p.mcdi_type == mcdi_type) return p;
    ADD_FAILURE() << "no partition 0x" << std::hex << mcdi_type;
    return h.adapters[adapter].partitions[0];
  }

  // Texts of the events of one kind, in order.
  std::vector<std::string> events(const std::string &kind) const {
    std::vector<std::string> out;
    for (const auto &e : k->events())
      if (e.kind == kind) out.push_back(e.text);
    return out;
  }

  // How many events of one kind contain every one of the words.
  size_t count(const std::string &kind, std::initializer_list<const char *> words) const {
    size_t n = 0;
    for (const auto &t : events(kind)) {
      bool all = true;
      for (const char *w : words) all = all && t.find(w) != std::string::npos;
      n += all;
    }
    return n;
  }

  sim::host h;
  std::unique_ptr<sim::kernel> k;

 private:
  static std::string to_hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
  }

 public:
  std::unique_ptr<run_context> run;
  zqu_device *devs = nullptr;
  int ndevs = 0;
};

// A progress callback that remembers what it was told.
struct progress_log {
  static std::vector<std::pair<std::string, int>> &calls() {
    static std::vector<std::pair<std::string, int>> c;
    return c;
  }
  static void record(const char *status, int percent) { calls().emplace_back(status, percent); }
};
