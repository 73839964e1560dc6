// A test's own simulated host for zqupdate runs: a fresh directory per test,
// the tool run on it through zqsim, and unsigned image files made beside it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_zqsim.h"

inline const std::string kZqupdateBanner =
    "Veltra firmware update utility [v7.6.1]\n"
    "Reports, updates and restores the firmware of Veltra network adapters.\n";

class ZqupdateHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zqupdate-host-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    host = dir + "/host";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  run_result zqupdate(const std::vector<std::string> &args, const std::string &input = "") {
    EXPECT_TRUE(ensure_host(host));
    std::vector<std::string> all = {"--host", host, "zqupdate"};
    all.insert(all.end(), args.begin(), args.end());
    return run_zqsim(all, input);
  }

  // An unsigned image file of the given type, subtype and version.
  std::string image(const std::string &name, const std::string &type, const std::string &subtype,
                    const std::string &version) {
    std::string path = dir + "/" + name;
    run_result r = run_zqsim({"--make-image", path, type, subtype, version, "2000"});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }

  std::string dir, host;
};
