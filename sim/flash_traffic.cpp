/*
 * Counts flash traffic for each adapter, partition and operation, and sets it against the least
 * traffic that could have had the same effect. Reads are merged into byte ranges and priced once,
 * at settle time, as if each range had been read in as few commands as possible. Writes that
 * continue a run with the same unit join that run, and writes of only 0xFF into freshly erased
 * bytes add nothing to the least count. write, erase and changed settle pending reads, so each
 * content's reads are priced on their own; lines reports everything by settling copies.
 */
#include "flash_traffic.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t mcdi_read_size = 252;  // the whole version-1 payload
constexpr uint32_t mcdi_v1_write_size = 240;
constexpr uint32_t mcdi_v2_max_write = 1008;
constexpr uint32_t mtd_io_size = 4096;

using ranges = std::map<uint32_t, uint32_t>;

// Keeps the map as disjoint half-open [start, end) ranges keyed by start, merging touching ranges
// as well: adding [10,20) to {0:10, 20:30} leaves {0:30}.
void add_range(ranges *r, uint32_t start, uint32_t end) {
  if (start >= end) return;
  auto it = r->upper_bound(start);
  if (it != r->begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
    end = std::max(end, it->second);
    it = r->erase(it);
  }
  while (it != r->end() && it->first <= end) {
    end = std::max(end, it->second);
    it = r->erase(it);
  }
  (*r)[start] = end;
}

// Cuts [start, end) out while keeping the parts of ranges outside it: removing [5,8) from {0:10}
// leaves {0:5, 8:10}.
void remove_range(ranges *r, uint32_t start, uint32_t end) {
  if (start >= end) return;
  auto it = r->upper_bound(start);
  if (it != r->begin()) --it;
  while (it != r->end() && it->first < end) {
    uint32_t a = it->first, b = it->second;
    if (b <= start) {
      ++it;
      continue;
    }
    it = r->erase(it);
    if (a < start) (*r)[a] = start;
    if (b > end) {
      (*r)[end] = b;
      break;
    }
  }
}

// True only when a single stored range holds all of [start, end); since touching ranges are
// merged, a covered span never straddles two.
bool covers(const ranges &r, uint32_t start, uint32_t end) {
  auto it = r.upper_bound(start);
  if (it == r.begin()) return false;
  --it;
  return it->first <= start && it->second >= end;
}

// Rounds up: 600 bytes in 252-byte units take 3 commands.
uint64_t commands_for(uint64_t bytes, uint32_t unit) { return (bytes + unit - 1) / unit; }

uint32_t write_unit(const partition &p, flash_route route) {
  if (route == flash_route::mtd) return mtd_io_size;
  // Over MCDI, a partition whose write_size exceeds 240 uses it, capped at 1008, and smaller ones
  // use 240: write_size 2048 gives 1008, and 128 gives 240.
  return p.write_size > mcdi_v1_write_size ? std::min(p.write_size, mcdi_v2_max_write) : mcdi_v1_write_size;
}

}  // namespace

const char *flash_route_name(flash_route route) {
  switch (route) {
    case flash_route::mcdi_v1: return "mcdi-v1";
    case flash_route::mcdi_v2: return "mcdi-v2";
    case flash_route::mtd: return "mtd";
  }
  // Reached only for a value that matches no enumerator.
  return "?";
}

const char *flash_op_name(flash_op op) {
  switch (op) {
    case flash_op::read: return "read";
    case flash_op::write: return "write";
    case flash_op::erase: return "erase";
  }
  return "?";
}

flash_traffic::partition_state &flash_traffic::state(int ai, int pi, flash_op op, flash_route route) {
  // operator[] creates the partition's state on first use, and every route used for an operation
  // is recorded.
  partition_state &s = parts_[{ai, pi}];
  s.routes[op].insert(route);
  return s;
}

// The reads of one content, as few commands could have made them.
void flash_traffic::settle_reads(partition_state *s) {
  if (s->read.empty()) return;
  flash_cost *cost = &s->costs[flash_op::read];
  // A single MTD read in the pending set prices the whole set at the MTD unit.
  uint32_t unit = s->read_over_mtd ? mtd_io_size : mcdi_read_size;
  for (const auto &[start, end] : s->read) {
    cost->least_commands += commands_for(end - start, unit);
    cost->least_bytes += end - start;
  }
  s->read.clear();
  s->read_over_mtd = false;
}

void flash_traffic::settle_writes(partition_state *s, flash_cost *cost) {
  if (s->run_end > s->run_start) {
    cost->least_commands += commands_for(s->run_end - s->run_start, s->run_unit);
    cost->least_bytes += s->run_end - s->run_start;
  }
  s->run_start = s->run_end = 0;
}

void flash_traffic::read(int ai, int pi, flash_route route, uint32_t offset, uint32_t len) {
  partition_state &s = state(ai, pi, flash_op::read, route);
  flash_cost &c = s.costs[flash_op::read];
  c.commands++;
  c.bytes += len;
  add_range(&s.read, offset, offset + len);
  if (route == flash_route::mtd) s.read_over_mtd = true;
}

void flash_traffic::write(int ai, int pi, const partition &p, flash_route route, uint32_t offset,
                          const uint8_t *data, uint32_t len) {
  partition_state &s = state(ai, pi, flash_op::write, route);
  flash_cost &c = s.costs[flash_op::write];
  c.commands++;
  c.bytes += len;
  // A write may change what was read, so the reads so far are priced now and later reads start a
  // new set.
  settle_reads(&s);
  uint32_t end = offset + len;
  // A write carries data unless its whole span is still erased and it writes only 0xFF; either
  // way, those bytes stop counting as erased.
  bool carries = !covers(s.fresh, offset, end) || std::any_of(data, data + len, [](uint8_t b) { return b != 0xFF; });
  remove_range(&s.fresh, offset, end);
  if (!carries) return;
  uint32_t unit = write_unit(p, route);
  // A new run starts when none is open, when the write does not begin at the run's end, or when
  // the unit differs, and the old run is priced first. For example, writes to 0..240 and 240..480
  // with unit 240 form one 480-byte run costing 2 commands.
  if (s.run_end == s.run_start || offset != s.run_end || unit != s.run_unit) {
    settle_writes(&s, &c);
    s.run_start = offset;
    s.run_unit = unit;
  }
  s.run_end = end;
}

void flash_traffic::erase(int ai, int pi, flash_route route, uint32_t offset, uint32_t len) {
  partition_state &s = state(ai, pi, flash_op::erase, route);
  flash_cost &c = s.costs[flash_op::erase];
  c.commands++;
  c.bytes += len;
  settle_reads(&s);
  // Erasing bytes that are already erased since their last write adds nothing to the least count.
  if (!covers(s.fresh, offset, offset + len)) {
    c.least_commands++;
    c.least_bytes += len;
  }
  add_range(&s.fresh, offset, offset + len);
}

void flash_traffic::changed(int ai, int pi) {
  auto it = parts_.find({ai, pi});
  if (it == parts_.end()) return;
  settle_reads(&it->second);
}

std::vector<flash_traffic::line> flash_traffic::lines() const {
  std::vector<line> out;
  for (auto [key, s] : parts_) {  // a copy: what is pending is settled here only
    settle_reads(&s);
    // Write costs exist only once a write has been made; the open run is priced into the copy.
    if (s.costs.count(flash_op::write)) settle_writes(&s, &s.costs[flash_op::write]);
    for (const auto &[op, cost] : s.costs) out.push_back({key.first, key.second, op, s.routes[op], cost});
  }
  return out;
}

}  // namespace sim
