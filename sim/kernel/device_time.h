// How long an adapter takes for what the tools ask of it: the controller's
// command round trip, its serial NOR flash reading, programming and erasing,
// the VPD data-ready time, configuration-space transactions, an interface
// taken down or up, and an adapter reset. The virtual clock advances by these
// costs as the calls are made, beside the tools' own sleeps, so a run's
// virtual time is what a real host would spend waiting on its adapters.
//
// The figures sit inside the ranges that datasheets of serial NOR flash and
// of PCI Express network controllers give (docs/zqsim.md lists them with
// those ranges); they are a model, not a measurement of any one part.
#pragma once

#include <cstdint>
#include <span>

#include "model/model.h"

namespace sim {

// One generation's figures, in nanoseconds.
struct device_costs {
  uint64_t command;        // a controller command's round trip, flash work apart
  uint32_t mtd_transfer;   // bytes the driver moves per controller command for MTD I/O
  uint64_t read_per_byte;  // reading flash
  uint32_t page_size;      // bytes programmed at once
  uint64_t page_program;
  uint64_t sector_erase;   // a 4 KiB sector
  uint64_t block_erase;    // a 64 KiB block
  uint64_t vpd_ready;      // a VPD address written until its dword is ready
  uint64_t config_access;  // one configuration-space read or write
  uint64_t link_change;    // an interface taken down or brought up
  uint64_t reset;          // the controller's reboot after an adapter reset
};

const device_costs &device_costs_of(const adapter &a);

// Erasing `units` erase units of `unit` bytes (a unit of 0 bytes, as a
// partition without an erase size reports, is the whole `size`).
uint64_t erase_time(const device_costs &c, uint64_t units, uint32_t unit, uint32_t size);
// Programming `data` at offset: every page the range
// touches with a byte to program (the controller skips a page of nothing but
// 0xFF, which programming would leave as it is).
uint64_t program_time(const device_costs &c, uint32_t offset, std::span<const uint8_t> data);
// Controller commands the driver sends for an MTD transfer of len bytes.
uint64_t mtd_commands(const device_costs &c, uint64_t len);

// A run's time on the virtual clock: what it waited (sleeps) and what its
// adapters worked, and what the least run would have spent on the same work.
class device_time {
 public:
  explicit device_time(clock_state &clock) : clock_(clock) {}

  // The tool slept; the adapter worked while the call blocked.
  void wait(uint64_t ns) { advance(ns); }
  void work(uint64_t ns) { advance(ns); }
  // What the least run spends on work that is counted as it happens (the
  // flash is counted at the end, from its traffic).
  void least(uint64_t ns) { least_ns_ += ns; }

  // The clock in nanoseconds: what VPD readiness is measured against.
  uint64_t now_ns() const { return clock_.elapsed_us * 1000 + carry_ns_; }
  uint64_t spent_ns() const { return spent_ns_; }
  uint64_t least_ns() const { return least_ns_; }

 private:
  void advance(uint64_t ns) {
    spent_ns_ += ns;
    carry_ns_ += ns;
    clock_.elapsed_us += carry_ns_ / 1000;
    carry_ns_ %= 1000;
  }
  clock_state &clock_;
  uint64_t carry_ns_ = 0;
  uint64_t spent_ns_ = 0;
  uint64_t least_ns_ = 0;
};

}  // namespace sim
