#include "kernel/flash_traffic.h"

#include <algorithm>

#include "kernel/device_time.h"

namespace sim {

namespace {

constexpr uint32_t mcdi_read_size = 252;  // the whole version-1 payload
constexpr uint32_t mcdi_v1_write_size = 240;
constexpr uint32_t mcdi_v2_max_write = 1008;
constexpr uint32_t mtd_io_size = 4096;

using ranges = std::map<uint32_t, uint32_t>;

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

bool covers(const ranges &r, uint32_t start, uint32_t end) {
  auto it = r.upper_bound(start);
  if (it == r.begin()) return false;
  --it;
  return it->first <= start && it->second >= end;
}

uint64_t commands_for(uint64_t bytes, uint32_t unit) { return (bytes + unit - 1) / unit; }

uint32_t write_unit(const partition &p, flash_route route) {
  if (route == flash_route::mtd) return mtd_io_size;
  return p.write_size > mcdi_v1_write_size ? std::min(p.write_size, mcdi_v2_max_write) : mcdi_v1_write_size;
}

}  // namespace

const char *flash_route_name(flash_route route) {
  switch (route) {
    case flash_route::mcdi_v1: return "mcdi-v1";
    case flash_route::mcdi_v2: return "mcdi-v2";
    case flash_route::mtd: return "mtd";
  }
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
  partition_state &s = parts_[{ai, pi}];
  s.routes[op].insert(route);
  return s;
}

// The reads of one content, as few commands could have made them.
void flash_traffic::settle_reads(partition_state *s) {
  if (s->read.empty()) return;
  flash_cost *cost = &s->costs[flash_op::read];
  uint32_t unit = s->read_over_mtd ? mtd_io_size : mcdi_read_size;
  for (const auto &[start, end] : s->read) {
    cost->least_commands += commands_for(end - start, unit);
    cost->least_bytes += end - start;
  }
  s->read.clear();
  s->read_over_mtd = false;
}

void flash_traffic::read(int ai, int pi, flash_route route, uint32_t offset, uint32_t len) {
  partition_state &s = state(ai, pi, flash_op::read, route);
  flash_cost &c = s.costs[flash_op::read];
  c.commands++;
  c.bytes += len;
  add_range(&s.read, offset, offset + len);
  if (route == flash_route::mtd) s.read_over_mtd = true;
}

void flash_traffic::before_change(int ai, int pi, const partition &p) {
  partition_state &s = parts_[{ai, pi}];
  if (s.snapped) return;
  s.initial.assign(p.contents.begin(), p.contents.end());
  s.snapped = true;
}

void flash_traffic::write(int ai, int pi, const partition &p, flash_route route, uint32_t offset,
                          std::span<const uint8_t> data) {
  auto len = static_cast<uint32_t>(data.size());
  partition_state &s = state(ai, pi, flash_op::write, route);
  flash_cost &c = s.costs[flash_op::write];
  c.commands++;
  c.bytes += len;
  settle_reads(&s);
  uint32_t end = offset + len;
  bool carries =
      !covers(s.fresh, offset, end) || std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0xFF; });
  remove_range(&s.fresh, offset, end);
  if (carries) s.carrying.push_back({offset, end, write_unit(p, route)});
}

void flash_traffic::erase(int ai, int pi, flash_route route, uint32_t offset, uint32_t len) {
  partition_state &s = state(ai, pi, flash_op::erase, route);
  flash_cost &c = s.costs[flash_op::erase];
  c.commands++;
  c.bytes += len;
  settle_reads(&s);
  add_range(&s.fresh, offset, offset + len);
}

void flash_traffic::spent(int ai, int pi, flash_op op, uint64_t ns) { parts_[{ai, pi}].costs[op].spent_ns += ns; }

void flash_traffic::changed(int ai, int pi) {
  auto it = parts_.find({ai, pi});
  if (it == parts_.end()) return;
  settle_reads(&it->second);
}

namespace {

// What the run changed in one erase unit, from its bytes before and after.
struct unit_change {
  bool changed = false;
  bool needs_erase = false;  // some bit went from 0 to 1, which only an erase does
};

unit_change compare_unit(const uint8_t *before, const uint8_t *after, size_t len) {
  unit_change u;
  for (size_t i = 0; i < len; i++) {
    if (before[i] == after[i]) continue;
    u.changed = true;
    if (after[i] & ~before[i]) {
      u.needs_erase = true;
      break;
    }
  }
  return u;
}

// The pages of [start, end) that the least writes program: after an erase,
// those that hold anything but 0xFF; without one, those that differ.
uint64_t pages_to_program(const uint8_t *before, const uint8_t *after, uint32_t start, uint32_t end, bool erased,
                          uint32_t page) {
  uint64_t n = 0;
  for (uint32_t at = start; at < end; at += page) {
    uint32_t stop = std::min(end, at + page);
    for (uint32_t i = at; i < stop; i++)
      if (erased ? after[i] != 0xFF : after[i] != before[i]) {
        n++;
        break;
      }
  }
  return n;
}

}  // namespace

// Erases and writes against what the run changed: the partition as it was
// before the run's first change and as it is now.
void flash_traffic::settle_changes(const partition_state &s, const host &h, int ai, int pi,
                                   std::map<flash_op, flash_cost> *costs) {
  if (!s.snapped) return;
  const adapter &a = h.adapters[ai];
  const partition &p = a.partitions[pi];
  const std::vector<uint8_t> &after = p.contents;
  size_t size = std::min(s.initial.size(), after.size());
  uint32_t unit = p.erase_size > 1 && p.erase_size <= size ? p.erase_size : static_cast<uint32_t>(size);
  const uint32_t page = device_costs_of(a).page_size;
  std::vector<std::pair<uint32_t, uint32_t>> changed;  // units, merged
  uint64_t erases = 0, pages = 0;
  for (uint32_t at = 0; unit && at < size; at += unit) {
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(unit, size - at));
    unit_change u = compare_unit(s.initial.data() + at, after.data() + at, len);
    if (!u.changed) continue;
    // An erase-size-1 medium takes bytes as they come: it never erases.
    bool erase = u.needs_erase && p.erase_size != 1;
    if (erase) erases++;
    pages += pages_to_program(s.initial.data(), after.data(), at, at + len, erase, page);
    if (!changed.empty() && changed.back().second == at) changed.back().second = at + len;
    else changed.emplace_back(at, at + len);
  }
  if (costs->count(flash_op::erase)) {
    flash_cost &e = (*costs)[flash_op::erase];
    e.least_commands = erases;
    e.least_bytes = erases * unit;
  }
  if (!costs->count(flash_op::write)) return;
  flash_cost &w = (*costs)[flash_op::write];
  w.least_pages = pages;
  auto touches_change = [&](const write_command &c) {
    for (const auto &[start, end] : changed)
      if (c.start < end && c.end > start) return true;
    return false;
  };
  // Runs of adjacent carrying commands, each in whole commands of its size.
  uint32_t run_start = 0, run_end = 0, run_unit = 0;
  auto settle = [&] {
    if (run_end > run_start) {
      w.least_commands += commands_for(run_end - run_start, run_unit);
      w.least_bytes += run_end - run_start;
    }
    run_start = run_end = 0;
  };
  for (const write_command &c : s.carrying) {
    if (!touches_change(c)) continue;
    if (run_end == run_start || c.start != run_end || c.unit != run_unit) {
      settle();
      run_start = c.start;
      run_unit = c.unit;
    }
    run_end = c.end;
  }
  settle();
}

namespace {

// The time the least commands of one line take on the adapter's flash.
uint64_t least_time(const host &h, const flash_traffic::line &l) {
  const adapter &a = h.adapters[l.adapter];
  const partition &p = a.partitions[l.partition];
  const device_costs &c = device_costs_of(a);
  // A least command of the MTD route is one request that the driver
  // carries to the controller in commands of its own size.
  bool mtd = l.routes.count(flash_route::mtd) != 0;
  auto commands = [&](uint64_t least) { return mtd ? least * mtd_commands(c, mtd_io_size) : least; };
  const flash_cost &k = l.cost;
  switch (l.op) {
    case flash_op::read: return commands(k.least_commands) * c.command + k.least_bytes * c.read_per_byte;
    case flash_op::write: return commands(k.least_commands) * c.command + k.least_pages * c.page_program;
    case flash_op::erase: return k.least_commands * (c.command + erase_time(c, 1, p.erase_size, p.size));
  }
  return 0;
}

}  // namespace

std::vector<flash_traffic::line> flash_traffic::lines(const host &h) const {
  std::vector<line> out;
  for (auto [key, s] : parts_) {  // a copy: what is pending is settled here only
    settle_reads(&s);
    settle_changes(s, h, key.first, key.second, &s.costs);
    for (const auto &[op, cost] : s.costs) {
      // A partition the run never sent a command of this kind stays out
      // (its line was made by a change or a time alone).
      if (!cost.commands) continue;
      out.push_back({key.first, key.second, op, s.routes[op], cost});
      out.back().cost.least_ns = least_time(h, out.back());
    }
  }
  return out;
}

uint64_t flash_traffic::least_time_ns(const host &h) const {
  uint64_t total = 0;
  for (const line &l : lines(h)) total += l.cost.least_ns;
  return total;
}

}  // namespace sim
