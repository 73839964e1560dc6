// A simulated host installed as the seam for the length of one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/zqu_device.h"
#include "sim.h"

class SimHostTest : public ::testing::Test {
 protected:
  // Builds the host from a template; tests edit `host` before `boot()`.
  void use_template(const char *name) { ASSERT_TRUE(sim::make_template(name, &host)); }

  void boot() {
    kernel = std::make_unique<sim::kernel>(host);
    seam = std::make_unique<sim::scoped_install>(*kernel);
  }

  void TearDown() override {
    seam.reset();
    kernel.reset();
  }

  sim::host host;
  std::unique_ptr<sim::kernel> kernel;
  std::unique_ptr<sim::scoped_install> seam;
};

// The port array of one enumeration and the run that made it, released
// with the test.
struct port_array {
  run_context run{run_facts::read_afresh};
  zqu_device *devs = nullptr;
  int count = -1;
  ~port_array() { std::free(devs); }
};
