// A partition size in a host file is the flash zqsim allocates and saves: a
// negative one, or one beyond what a host simulates, would wrap into a flash
// file of gigabytes, so the host file is refused with the partition named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim.h"

namespace {

namespace fs = std::filesystem;

TEST(SimHostFileSizes, NegativeAndOversizedPartitionsAreRefused) {
  char tmpl[] = "/tmp/sim-host-sizes-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto load = [&](const std::string &size) {
    std::ofstream(dir + "/host.json")
        << R"({"format": 1, "adapters": [{"bus": 3, "device_id": "0x0803", "partitions": [{"kind": "mcfw", "size": )" +
               size + "}]}]}";
    sim::host h;
    std::string err;
    return sim::load_host(dir, &h, &err) ? "loaded, " + std::to_string(h.adapters[0].partitions[0].contents.size())
                                         : err;
  };
  const std::string file = dir + "/host.json: ";
  const std::string too_large = " is larger than the 268435456 bytes a partition may have";
  struct row {
    const char *size;
    std::string want;
  };
  const row rows[] = {
      {"-5", file + "adapters[0].partitions[0].size: -5 is negative"},
      {R"("-5")", file + "adapters[0].partitions[0].size: -5 is negative"},
      {R"("0x10000001")", file + "adapters[0].partitions[0].size: 268435457" + too_large},
      {R"("0xffffffff")", file + "adapters[0].partitions[0].size: 4294967295" + too_large},
      // Once wrapped to 0 by the 32-bit field.
      {"4294967296", file + "adapters[0].partitions[0].size: 4294967296" + too_large},
      {R"("0x1000")", "loaded, 4096"},
  };
  for (const auto &r : rows) EXPECT_EQ(load(r.size), r.want) << r.size;
  fs::remove_all(dir);
}

}  // namespace
