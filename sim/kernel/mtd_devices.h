// The MTD devices the driver registers on a Linux host: one per partition
// published as MTD, numbered in model order, named
// "<interface> zqc_<kind>:<subtype>" after the first port that reaches it.
// "/proc/mtd", the "/dev/mtdN" and "/dev/mtdblockN" nodes and the opened
// devices all come from this one list.
#pragma once

#include <string>
#include <vector>

#include "model/model.h"

namespace sim {

constexpr unsigned mtd_char_major = 90;   // minor 2N: read-write, 2N + 1: read-only
constexpr unsigned mtd_block_major = 31;  // minor N
constexpr unsigned long mtd_memerase = 0x40084D02;

struct mtd_device {
  int adapter;
  int partition;
  std::string name;
};

// Empty unless the host is Linux with MTD support and the driver loaded.
std::vector<mtd_device> mtd_devices(const host &h);
// How many there are, and device `num` alone: what a path lookup needs,
// without naming every device.
size_t mtd_device_count(const host &h);
bool find_mtd_device(const host &h, size_t num, mtd_device *out);
// The device that partition `pi` of adapter `ai` is, named.
mtd_device mtd_device_at(const host &h, int ai, int pi);

}  // namespace sim
