// The least flash traffic a run could have sent, as benchmarks and the
// run-figure tests count it: each content read once, nothing but 0xFF into
// freshly erased flash left out, in commands of the protocol's sizes.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "adapter_kinds.h"
#include "flash_traffic.h"

namespace {

using sim::flash_op;
using sim::flash_route;

constexpr uint32_t KiB = 1024;

struct counted {
  flash_op op;
  uint64_t commands, bytes, least_commands, least_bytes;
};

struct traffic_case {
  const char *name;
  std::function<void(sim::flash_traffic &, const sim::partition &)> run;
  std::vector<counted> want;
};

// Reads or writes [from, to) in commands of `step` bytes.
void reads(sim::flash_traffic &t, flash_route route, uint32_t from, uint32_t to, uint32_t step) {
  for (uint32_t at = from; at < to; at += step) t.read(0, 0, route, at, std::min(step, to - at));
}

void writes(sim::flash_traffic &t, const sim::partition &p, flash_route route, uint32_t from,
            const std::vector<uint8_t> &data, uint32_t step) {
  for (uint32_t at = 0; at < data.size(); at += step)
    t.write(0, 0, p, route, from + at, data.data() + at, std::min<uint32_t>(step, static_cast<uint32_t>(data.size()) - at));
}

std::vector<uint8_t> erased_with(size_t size, std::vector<size_t> set) {
  std::vector<uint8_t> d(size, 0xFF);
  for (size_t at : set) d[at] = 0x5A;
  return d;
}

const traffic_case cases[] = {
    {"one content read twice over MCDI counts once",
     [](sim::flash_traffic &t, const sim::partition &) {
       reads(t, flash_route::mcdi_v1, 0, 4 * KiB, 252);
       reads(t, flash_route::mcdi_v1, 0, 4 * KiB, 252);
     },
     {{flash_op::read, 34, 8 * KiB, 17, 4 * KiB}}},
    {"read over MTD and again over MCDI: 4 KiB reads could serve both",
     [](sim::flash_traffic &t, const sim::partition &) {
       reads(t, flash_route::mtd, 0, 64 * KiB, 4 * KiB);
       reads(t, flash_route::mcdi_v1, 0, 64 * KiB, 252);
     },
     {{flash_op::read, 16 + 261, 128 * KiB, 16, 64 * KiB}}},
    {"a header read before the whole is the same content",
     [](sim::flash_traffic &t, const sim::partition &) {
       t.read(0, 0, flash_route::mtd, 0, 4);
       reads(t, flash_route::mtd, 0, 16 * KiB, 4 * KiB);
     },
     {{flash_op::read, 5, 16 * KiB + 4, 4, 16 * KiB}}},
    {"a read after a write is new content",
     [](sim::flash_traffic &t, const sim::partition &p) {
       reads(t, flash_route::mtd, 0, 8 * KiB, 4 * KiB);
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(100, 0), 4 * KiB);
       reads(t, flash_route::mtd, 0, 8 * KiB, 4 * KiB);
     },
     {{flash_op::read, 4, 16 * KiB, 4, 16 * KiB}, {flash_op::write, 1, 100, 1, 100}}},
    {"0xFF into freshly erased flash carries nothing; runs of data count in whole commands",
     [](sim::flash_traffic &t, const sim::partition &p) {
       for (uint32_t at = 0; at < 64 * KiB; at += 4 * KiB) t.erase(0, 0, flash_route::mtd, at, 4 * KiB);
       writes(t, p, flash_route::mtd, 0, erased_with(64 * KiB, {10, 5000, 9000, 63 * KiB}), 4 * KiB);
     },
     {{flash_op::write, 16, 64 * KiB, 4, 16 * KiB}, {flash_op::erase, 16, 64 * KiB, 16, 64 * KiB}}},
    {"0xFF over flash this run did not erase is a real write",
     [](sim::flash_traffic &t, const sim::partition &p) {
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(8 * KiB, 0xFF), 4 * KiB);
     },
     {{flash_op::write, 2, 8 * KiB, 2, 8 * KiB}}},
    {"flash written since its erase is no longer fresh",
     [](sim::flash_traffic &t, const sim::partition &p) {
       t.erase(0, 0, flash_route::mtd, 0, 4 * KiB);
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(4 * KiB, 0x00), 4 * KiB);
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(4 * KiB, 0xFF), 4 * KiB);
     },
     {{flash_op::write, 2, 8 * KiB, 2, 8 * KiB}, {flash_op::erase, 1, 4 * KiB, 1, 4 * KiB}}},
    {"MCDI writes in smaller commands than the controller takes",
     [](sim::flash_traffic &t, const sim::partition &p) {
       writes(t, p, flash_route::mcdi_v1, 0, std::vector<uint8_t>(1024, 0), 240);
     },
     {{flash_op::write, 5, 1024, 2, 1024}}},  // the partition's write size is 512
    {"an erase of flash already erased and unwritten is spared",
     [](sim::flash_traffic &t, const sim::partition &) {
       t.erase(0, 0, flash_route::mcdi_v1, 0, 4 * KiB);
       t.erase(0, 0, flash_route::mcdi_v1, 0, 4 * KiB);
     },
     {{flash_op::erase, 2, 8 * KiB, 1, 4 * KiB}}},
    {"the controller's own change starts a new content",
     [](sim::flash_traffic &t, const sim::partition &) {
       t.read(0, 0, flash_route::mcdi_v1, 0, 20);
       t.changed(0, 0);
       t.read(0, 0, flash_route::mcdi_v1, 0, 20);
     },
     {{flash_op::read, 2, 40, 2, 40}}},
};

TEST(SimFlashTraffic, LeastTrafficPerRule) {
  sim::partition p = sim::make_partition(1, 0, 0x500, 64 * KiB, 4 * KiB, 512, true);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sim::flash_traffic t;
    c.run(t, p);
    std::vector<sim::flash_traffic::line> lines = t.lines();
    ASSERT_EQ(lines.size(), c.want.size());
    for (size_t i = 0; i < lines.size(); i++) {
      SCOPED_TRACE(sim::flash_op_name(c.want[i].op));
      EXPECT_EQ(lines[i].op, c.want[i].op);
      EXPECT_EQ(lines[i].cost.commands, c.want[i].commands);
      EXPECT_EQ(lines[i].cost.bytes, c.want[i].bytes);
      EXPECT_EQ(lines[i].cost.least_commands, c.want[i].least_commands);
      EXPECT_EQ(lines[i].cost.least_bytes, c.want[i].least_bytes);
    }
  }
}

}  // namespace
