// What the tools' flash commands cost, per partition, against the least the
// protocol allows for the same work (benchmarks and tests; the rules are in
// docs/benchmark.md):
//
// - reads: every byte read once for the same contents (until the partition
//   is next written or erased, or its adapter reset), in commands of the route's size: 252 bytes
//   over MCDI (version 1), 4 KiB over MTD (4 KiB too when the partition was
//   read over both);
// - writes: every command that carries something into an erase unit whose
//   bytes the run changed, in runs of the route's command size (the
//   controller's write size when above 240 bytes, at most 1008, else 240;
//   4 KiB over MTD); a command carrying only 0xFF into flash this run erased
//   and has not written since carries nothing (NOR flash reads it so
//   already); and the pages such writes must program;
// - erases: one per erase unit whose bytes the run changed in a way that
//   programming alone cannot (a bit that was 0 is 1 at the end); a unit that
//   ends as it began, or that only lost bits, needs none.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

namespace sim {

enum class flash_route { mcdi_v1, mcdi_v2, mtd };
enum class flash_op { read, write, erase };

const char *flash_route_name(flash_route route);  // "mcdi-v1", "mcdi-v2", "mtd"
const char *flash_op_name(flash_op op);           // "read", "write", "erase"

struct flash_cost {
  uint64_t commands = 0, bytes = 0;  // what was sent
  uint64_t least_commands = 0, least_bytes = 0;
  uint64_t least_pages = 0;  // writes: the pages the least writes program
  // Modelled device time (device_time.h): what the commands took, and what
  // the least commands would have.
  uint64_t spent_ns = 0, least_ns = 0;
};

class flash_traffic {
 public:
  // The partition is about to be erased or written for the first time in
  // the run: what it holds now is what the run's changes are measured from.
  void before_change(int ai, int pi, const partition &p);
  // Each call is one command that the partition (adapter index `ai`,
  // partition index `pi`) carried out.
  void read(int ai, int pi, flash_route route, uint32_t offset, uint32_t len);
  void write(int ai, int pi, const partition &p, flash_route route, uint32_t offset, std::span<const uint8_t> data);
  void erase(int ai, int pi, flash_route route, uint32_t offset, uint32_t len);
  // The controller changed the partition on its own (the status record).
  void changed(int ai, int pi);
  // A command on the partition took this long on the adapter.
  void spent(int ai, int pi, flash_op op, uint64_t ns);

  struct line {
    int adapter, partition;
    flash_op op;
    std::set<flash_route> routes;
    flash_cost cost;
  };
  // Every partition and operation seen, in adapter, partition and
  // operation order, with what is still pending counted in; the changes
  // are measured against the partitions as `h` holds them now.
  std::vector<line> lines(const host &h) const;
  // The time the least commands take on the adapters' flash (device_time.h).
  uint64_t least_time_ns(const host &h) const;

 private:
  // Byte ranges [start, end) as a map from start to end, merged.
  using ranges = std::map<uint32_t, uint32_t>;

  struct write_command {
    uint32_t start, end, unit;
  };
  struct partition_state {
    std::map<flash_op, flash_cost> costs;
    std::map<flash_op, std::set<flash_route>> routes;
    ranges read;             // read since the contents last changed
    bool read_over_mtd = false;
    ranges fresh;            // erased by this run and not written since
    std::vector<write_command> carrying;  // the writes that carried something, in order
    bool snapped = false;
    std::vector<uint8_t> initial;  // the contents before the run's first change
  };
  partition_state &state(int ai, int pi, flash_op op, flash_route route);
  static void settle_reads(partition_state *s);
  static void settle_changes(const partition_state &s, const host &h, int ai, int pi,
                             std::map<flash_op, flash_cost> *costs);

  std::map<std::pair<int, int>, partition_state> parts_;
};

}  // namespace sim
