// Host files name files of their own and sizes of flash: both stay within
// bounds, so that a host file can neither read nor overwrite a file outside
// its directory, nor load and then fail to save or save one file over
// another, nor make zqsim allocate more memory than the machine has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary base directory. It holds the host directory, host (with an
// empty flash subdirectory), and beside it outside.bin, a file that no host file in host may
// reach.
class SimHostFileLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place and returns null on failure, which fails SetUp.
    char tmpl[] = "/tmp/sim-host-limits-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    dir = base + "/host";
    fs::create_directories(dir + "/flash");
    // Known text, read back at the end of the refusal test to show that no row wrote over it.
    std::ofstream(base + "/outside.bin") << "not the host's";
  }
  // Removes the base directory and everything in it, outside.bin included.
  void TearDown() override { fs::remove_all(base); }
  std::string base, dir;
};

TEST_F(SimHostFileLimits, FilesOutsideTheHostDirectoryOrSharedAndHugeFlashAreRefused) {
  const std::string outside = base + "/outside.bin";
  // Each row's JSON must be refused with an error containing the message. The total row has nine
  // partitions of 268435456 bytes, each within the per-partition limit, and one of a byte: 9 ×
  // 268435456 + 1 = 2415919105, over 2147483648. flash/./a.bin clashes with flash/a.bin, so paths
  // are compared as resolved. The last row's two adapters name no file, yet both clash on the name
  // a save would give.
  struct row {
    std::string json, message;
  } rows[] = {
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 16, "file": ")" + outside + R"("}]}]})",
       "adapters[0].partitions[0].file: " + outside + " is outside the host directory"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 16, "file": "flash/../../outside.bin"}]}]})",
       "adapters[0].partitions[0].file: flash/../../outside.bin is outside the host directory"},
      {R"({"format": 1, "events_file": "../events.log"})", "events_file: ../events.log is outside the host directory"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": "0xffffffff"}]}]})",
       "adapters[0].partitions[0].size: 4294967295 is larger than the 268435456 bytes a partition may have"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": "0x10000000"},
                                                     {"kind": "exp_rom", "size": "0x10000000"},
                                                     {"kind": "exp_rom_cfg", "size": "0x10000000"},
                                                     {"kind": "dynamic_cfg", "size": "0x10000000"},
                                                     {"kind": "static_cfg", "size": "0x10000000"},
                                                     {"kind": "phy_fw", "size": "0x10000000"},
                                                     {"kind": "fpga", "size": "0x10000000"},
                                                     {"kind": "fcfw", "size": "0x10000000"},
                                                     {"kind": "uefi", "size": "0x10000000"},
                                                     {"kind": "status", "size": "1"}]}]})",
       "partitions of 2415919105 bytes in all; at most 2147483648 are simulated"},
      // Files that would load and then never save, or save over each other.
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 16, "file": "z/"}]}]})",
       "adapters[0].partitions[0].file: z/ names a directory"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 16, "file": "flash"}]}]})",
       "adapters[0].partitions[0].file: flash is the flash directory"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 16, "file": "flash/a.bin"},
                                                     {"kind": "exp_rom", "size": 16, "file": "flash/./a.bin"}]}]})",
       "adapters[0].partitions[1].file: flash/./a.bin is taken by adapters[0].partitions[0].file"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 16, "file": "host.json"}]}]})",
       "adapters[0].partitions[0].file: host.json is taken by the host file"},
      {R"({"format": 1, "events_file": "flash/a.bin",
           "adapters": [{"partitions": [{"kind": "mcfw", "size": 16, "file": "flash/a.bin"}]}]})",
       "adapters[0].partitions[0].file: flash/a.bin is taken by events_file"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 16}]},
                                      {"partitions": [{"kind": "mcfw", "size": 16}]}]})",
       "adapters[1].partitions[0]: flash/0000-00-00-mcfw-0.bin (the file a save gives it) is taken by "
       "adapters[0].partitions[0]"},
  };
  // host.json is rewritten for each row. err is searched rather than prefix-matched, so whatever
  // precedes the message does not matter.
  for (const auto &r : rows) {
    std::ofstream(dir + "/host.json") << r.json;
    sim::host h;
    std::string err;
    EXPECT_FALSE(sim::load_host(dir, &h, &err)) << r.json;
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
  }
  // Read back after every row is refused: none of the host files changed outside.bin.
  std::ifstream in(outside);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not the host's");
}

// Paths under the host directory load. That includes an events_file in logs, which SetUp never
// created, and a file path with a ./ part.
TEST_F(SimHostFileLimits, FilesInsideTheHostDirectoryLoad) {
  std::ofstream(dir + "/host.json")
      << R"({"format": 1, "events_file": "logs/events.log",
             "adapters": [{"partitions": [{"kind": "mcfw", "size": "0x1000", "file": "flash/./mine.bin"}]}]})";
  sim::host h;
  std::string err;
  ASSERT_TRUE(sim::load_host(dir, &h, &err)) << err;
  // No flash file exists, so the contents are the 0x1000 bytes the size asks for.
  EXPECT_EQ(h.adapters[0].partitions[0].contents.size(), 0x1000u);
}

}  // namespace
