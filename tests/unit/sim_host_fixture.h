// Simulated hosts for tests: one installed as the seam for the length of a
// test, and the demo host as data beside a scratch directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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

// The demo host as plain data, its state directory in a scratch directory
// of the test's own (also the place for the test's real files), removed
// with the test. Tests make their own kernel over `h`.
class SimDemoHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim::make_template("demo", &h));
    char tmpl[] = "/tmp/sim-host-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    h.state_dir = dir + "/state";
    std::filesystem::create_directories(h.state_dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  sim::host h;
  std::string dir;
};
