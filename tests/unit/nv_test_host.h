// A simulated host with its ports enumerated and the NV layer started, for
// the NV, MCDI and MTD tests. The NV layer's latches are reset on both ends
// so that no test inherits another's route.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nv.h"
#include "sim.h"
#include "zqu_device.h"

class nv_test_host {
 public:
  explicit nv_test_host(const char *template_name) { EXPECT_TRUE(sim::make_template(template_name, &h)); }
  ~nv_test_host() {
    std::free(devs);
    sys::install(sys::real_os());
    nv_reset_for_tests();
  }
  nv_test_host(const nv_test_host &) = delete;
  nv_test_host &operator=(const nv_test_host &) = delete;

  // Installs the kernel, starts discovery and the NV layer, enumerates the
  // ports and clears the event log. Edit `h` before calling.
  void start() {
    k = std::make_unique<sim::kernel>(h);
    sys::install(*k);
    nv_reset_for_tests();
    ASSERT_EQ(zqu_device_init(), 0);
    ASSERT_EQ(nv_init(), 0);
    ndevs = zqu_device_enum(&devs);
    ASSERT_GT(ndevs, 0);
    k->log().clear();
  }

  zqu_device *port(const std::string &name) {
    for (int i = 0; i < ndevs; i++)
      if (name == devs[i].netif_name) return &devs[i];
    ADD_FAILURE() << "no port " << name;
    return nullptr;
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
