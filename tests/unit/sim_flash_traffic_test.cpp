// The least flash traffic a run could have sent, as benchmarks and the
// run-figure tests count it: each content read once, nothing but 0xFF into
// freshly erased flash left out, writes and erases only where the bytes
// changed, in commands of the protocol's sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "kernel/flash_traffic.h"
#include "model/adapter_kinds.h"

namespace {

using sim::flash_op;
using sim::flash_route;

constexpr uint32_t KiB = 1024;

// One expected line of flash_traffic::lines, compared field by field with its cost. commands and
// bytes are what the run sent; the least_ fields are what the least traffic would have needed.
// least_pages defaults to 0, so read and erase lines can leave it out.
struct counted {
  flash_op op;
  uint64_t commands, bytes, least_commands, least_bytes;
  uint64_t least_pages = 0;  // writes: 256-byte pages to program
};

// A named scenario: run drives the traffic and the partition it is given, and want lists the lines
// that lines() must return, in its order and no more.
struct traffic_case {
  const char *name;
  std::function<void(sim::flash_traffic &, sim::partition &)> run;
  std::vector<counted> want;
};

// Reads or writes [from, to) in commands of `step` bytes. Writes and erases
// change the partition as the simulated flash does (writes clear bits,
// erases set them), after telling the traffic as the kernel does.
void reads(sim::flash_traffic &t, flash_route route, uint32_t from, uint32_t to, uint32_t step) {
  // Each command is step bytes except the last, which std::min cuts to what remains. For example,
  // 4 KiB in 252-byte steps is 16 commands of 252 (4032 bytes) and one of 64, 17 in all.
  for (uint32_t at = from; at < to; at += step) t.read(0, 0, route, at, std::min(step, to - at));
}

void writes(sim::flash_traffic &t, sim::partition &p, flash_route route, uint32_t from,
            const std::vector<uint8_t> &data, uint32_t step) {
  for (uint32_t at = 0; at < data.size(); at += step) {
    uint32_t len = std::min<uint32_t>(step, static_cast<uint32_t>(data.size()) - at);
    // Called while the partition still holds its old bytes.
    t.before_change(0, 0, p);
    // AND models programming: bits only go from 1 to 0, so a 0xFF byte leaves the flash as it is
    // and a 0 already there stays 0.
    for (uint32_t i = 0; i < len; i++) p.contents[from + at + i] &= data[at + i];
    // The traffic gets the bytes the command sent, not what the flash now holds.
    t.write(0, 0, p, route, from + at, {data.data() + at, len});
  }
}

void erase(sim::flash_traffic &t, sim::partition &p, flash_route route, uint32_t at, uint32_t len) {
  t.before_change(0, 0, p);
  // Callers must keep [at, at + len) inside the partition's contents.
  std::fill(p.contents.begin() + at, p.contents.begin() + at + len, 0xFF);
  t.erase(0, 0, route, at, len);
}

// A buffer of 0xFF with 0x5A at each listed offset, so writing it over erased flash changes only
// those bytes.
std::vector<uint8_t> erased_with(size_t size, std::vector<size_t> set) {
  std::vector<uint8_t> d(size, 0xFF);
  for (size_t at : set) d[at] = 0x5A;
  return d;
}

const traffic_case cases[] = {
    {"one content read twice over MCDI counts once",
     [](sim::flash_traffic &t, sim::partition &) {
       // Two identical passes of 17 commands send 34 commands and 8 KiB. The content does not
       // change between them, so one pass (17 commands, 4 KiB) is all that is needed.
       reads(t, flash_route::mcdi_v1, 0, 4 * KiB, 252);
       reads(t, flash_route::mcdi_v1, 0, 4 * KiB, 252);
     },
     {{flash_op::read, 34, 8 * KiB, 17, 4 * KiB}}},
    {"read over MTD and again over MCDI: 4 KiB reads could serve both",
     [](sim::flash_traffic &t, sim::partition &) {
       // 16 MTD commands plus 261 MCDI ones: 260 of 252 bytes make 65520, and one of 16 bytes ends
       // it. The least is 16 reads of 4 KiB that cover 64 KiB once.
       reads(t, flash_route::mtd, 0, 64 * KiB, 4 * KiB);
       reads(t, flash_route::mcdi_v1, 0, 64 * KiB, 252);
     },
     {{flash_op::read, 16 + 261, 128 * KiB, 16, 64 * KiB}}},
    {"a header read before the whole is the same content",
     [](sim::flash_traffic &t, sim::partition &) {
       // The 4 bytes lie inside the first 4 KiB read, so only the 4 whole reads are needed: 5
       // commands and 16 KiB + 4 bytes are sent, 4 commands and 16 KiB needed.
       t.read(0, 0, flash_route::mtd, 0, 4);
       reads(t, flash_route::mtd, 0, 16 * KiB, 4 * KiB);
     },
     {{flash_op::read, 5, 16 * KiB + 4, 4, 16 * KiB}}},
    {"a read after a write is new content",
     [](sim::flash_traffic &t, sim::partition &p) {
       reads(t, flash_route::mtd, 0, 8 * KiB, 4 * KiB);
       // One command of 100 bytes, one 256-byte page. It changes the content, so both pairs of
       // reads are needed: 4 commands, 16 KiB.
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(100, 0), 4 * KiB);
       reads(t, flash_route::mtd, 0, 8 * KiB, 4 * KiB);
     },
     {{flash_op::read, 4, 16 * KiB, 4, 16 * KiB}, {flash_op::write, 1, 100, 1, 100, 1}}},
    {"0xFF into freshly erased flash carries nothing; erased flash takes data without an erase",
     [](sim::flash_traffic &t, sim::partition &p) {
       // The zero least erases here and in the erase-twice case show the partition starts erased,
       // so none of these 16 erases is needed.
       for (uint32_t at = 0; at < 64 * KiB; at += 4 * KiB) erase(t, p, flash_route::mtd, at, 4 * KiB);
       // The marked bytes at 10, 5000, 9000 and 64512 fall in four different 4 KiB commands. So 4
       // of the 16 commands are needed, 16 KiB in all, with one page each.
       writes(t, p, flash_route::mtd, 0, erased_with(64 * KiB, {10, 5000, 9000, 63 * KiB}), 4 * KiB);
     },
     {{flash_op::write, 16, 64 * KiB, 4, 16 * KiB, 4}, {flash_op::erase, 16, 64 * KiB, 0, 0}}},
    {"an erase is needed where a bit must go from 0 to 1, nowhere else",
     [](sim::flash_traffic &t, sim::partition &p) {
       // Units 0 and 1 hold zeros, so erasing them changes bits.
       std::fill(p.contents.begin(), p.contents.begin() + 8 * KiB, 0x00);
       for (uint32_t at = 0; at < 12 * KiB; at += 4 * KiB) erase(t, p, flash_route::mtd, at, 4 * KiB);
       // Unit 0 gets new data, unit 1 its old zeros back, unit 2 stays erased.
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(4 * KiB, 0x0F), 4 * KiB);
       // Unit 1 ends as it began, so neither its erase nor its write counts. Unit 0 needs its 0x0F
       // write (16 pages) and the one erase that raises its bits from 0. Unit 2 was erased before
       // and after.
       writes(t, p, flash_route::mtd, 4 * KiB, std::vector<uint8_t>(4 * KiB, 0x00), 4 * KiB);
     },
     {{flash_op::write, 2, 8 * KiB, 1, 4 * KiB, 16}, {flash_op::erase, 3, 12 * KiB, 1, 4 * KiB}}},
    {"a write that changes no byte is not needed",
     [](sim::flash_traffic &t, sim::partition &p) {
       // 0xFF ANDed into the partition changes no byte, so both 4 KiB commands are counted as sent
       // and none as needed.
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(8 * KiB, 0xFF), 4 * KiB);
     },
     {{flash_op::write, 2, 8 * KiB, 0, 0}}},
    {"flash written since its erase is no longer fresh",
     [](sim::flash_traffic &t, sim::partition &p) {
       // The erase finds erased flash and is not needed. Both writes are expected as needed, 2
       // commands and 8 KiB, because the 0xFF write lands on flash written since the erase; the
       // pages stay 16.
       erase(t, p, flash_route::mtd, 0, 4 * KiB);
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(4 * KiB, 0x00), 4 * KiB);
       writes(t, p, flash_route::mtd, 0, std::vector<uint8_t>(4 * KiB, 0xFF), 4 * KiB);
     },
     {{flash_op::write, 2, 8 * KiB, 2, 8 * KiB, 16}, {flash_op::erase, 1, 4 * KiB, 0, 0}}},
    {"MCDI writes in smaller commands than the controller takes",
     [](sim::flash_traffic &t, sim::partition &p) {
       // 1024 bytes in 240-byte commands is 4 commands of 240 and one of 64, 5 sent. The least is
       // 2 commands of 512 and 4 pages of 256.
       writes(t, p, flash_route::mcdi_v1, 0, std::vector<uint8_t>(1024, 0), 240);
     },
     {{flash_op::write, 5, 1024, 2, 1024, 4}}},  // the partition's write size is 512
    {"an erase of flash already erased is not needed",
     [](sim::flash_traffic &t, sim::partition &p) {
       // Both erases find the flash already erased, so neither is needed.
       erase(t, p, flash_route::mcdi_v1, 0, 4 * KiB);
       erase(t, p, flash_route::mcdi_v1, 0, 4 * KiB);
     },
     {{flash_op::erase, 2, 8 * KiB, 0, 0}}},
    {"the controller's own change starts a new content",
     [](sim::flash_traffic &t, sim::partition &) {
       t.read(0, 0, flash_route::mcdi_v1, 0, 20);
       // The second read of the same 20 bytes comes after changed, so it counts as needed too.
       t.changed(0, 0);
       t.read(0, 0, flash_route::mcdi_v1, 0, 20);
     },
     {{flash_op::read, 2, 40, 2, 40}}},
};

TEST(SimFlashTraffic, LeastTrafficPerRule) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh host with one adapter holding one 64 KiB partition, and a fresh
    // traffic counter, so no case sees another's state.
    sim::host h;
    h.adapters.push_back(sim::make_adapter(1, 0x0B03, 0x802C));
    h.adapters[0].partitions.push_back(sim::make_partition(1, 0, 0x500, 64 * KiB, 4 * KiB, 512, true));
    sim::flash_traffic t;
    c.run(t, h.adapters[0].partitions[0]);
    // lines is given the host whose only partition run changed.
    std::vector<sim::flash_traffic::line> lines = t.lines(h);
    // ASSERT_EQ returns from the test body on a count mismatch, so the indexing below never runs
    // past the end of want and the later cases are not run.
    ASSERT_EQ(lines.size(), c.want.size());
    for (size_t i = 0; i < lines.size(); i++) {
      // Traces the op so a failing field shows which line it belongs to.
      SCOPED_TRACE(sim::flash_op_name(c.want[i].op));
      EXPECT_EQ(lines[i].op, c.want[i].op);
      EXPECT_EQ(lines[i].cost.commands, c.want[i].commands);
      EXPECT_EQ(lines[i].cost.bytes, c.want[i].bytes);
      EXPECT_EQ(lines[i].cost.least_commands, c.want[i].least_commands);
      EXPECT_EQ(lines[i].cost.least_bytes, c.want[i].least_bytes);
      EXPECT_EQ(lines[i].cost.least_pages, c.want[i].least_pages);
    }
  }
}

}  // namespace
