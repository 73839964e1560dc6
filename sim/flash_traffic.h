// What the tools' flash commands cost, per partition, against the least the
// protocol allows for the same work (benchmarks and tests; the rules are in
// docs/benchmark.md):
//
// - reads: every byte read once for the same contents (until the partition
//   is next written or erased), in commands of the route's size: 252 bytes
//   over MCDI (version 1), 4 KiB over MTD (4 KiB too when the partition was
//   read over both);
// - writes: every command that carries something, in runs of the route's
//   command size (the controller's write size when above 240 bytes, at most
//   1008, else 240; 4 KiB over MTD); a command carrying only 0xFF into flash
//   this run erased and has not written since carries nothing (NOR flash
//   reads it so already);
// - erases: as the tools send them, their sectors being fixed by the
//   update rules; an erase of flash already erased and unwritten is spared.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

namespace sim {

enum class flash_route { mcdi_v1, mcdi_v2, mtd };
enum class flash_op { read, write, erase };

const char *flash_route_name(flash_route route);  // "mcdi-v1", "mcdi-v2", "mtd"
const char *flash_op_name(flash_op op);           // "read", "write", "erase"

struct flash_cost {
  uint64_t commands = 0, bytes = 0;  // what was sent
  uint64_t least_commands = 0, least_bytes = 0;
};

class flash_traffic {
 public:
  // Each call is one command that the partition (adapter index `ai`,
  // partition index `pi`) carried out.
  void read(int ai, int pi, flash_route route, uint32_t offset, uint32_t len);
  void write(int ai, int pi, const partition &p, flash_route route, uint32_t offset, const uint8_t *data,
             uint32_t len);
  void erase(int ai, int pi, flash_route route, uint32_t offset, uint32_t len);
  // The controller changed the partition on its own (the status record).
  void changed(int ai, int pi);

  struct line {
    int adapter, partition;
    flash_op op;
    std::set<flash_route> routes;
    flash_cost cost;
  };
  // Every partition and operation seen, in adapter, partition and
  // operation order, with what is still pending counted in.
  std::vector<line> lines() const;

 private:
  // Byte ranges [start, end) as a map from start to end, merged.
  using ranges = std::map<uint32_t, uint32_t>;

  struct partition_state {
    std::map<flash_op, flash_cost> costs;
    std::map<flash_op, std::set<flash_route>> routes;
    ranges read;             // read since the contents last changed
    bool read_over_mtd = false;
    ranges fresh;            // erased by this run and not written since
    uint32_t run_start = 0, run_end = 0, run_unit = 0;  // the open run of writes that carry something
  };
  partition_state &state(int ai, int pi, flash_op op, flash_route route);
  static void settle_reads(partition_state *s);
  static void settle_writes(partition_state *s, flash_cost *cost);

  std::map<std::pair<int, int>, partition_state> parts_;
};

}  // namespace sim
