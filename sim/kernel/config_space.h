// A port's PCI configuration space: a fixed header and capability list
// generated from the model, with a live VPD capability whose address and
// data registers follow the PCI VPD protocol (write an address with the flag
// clear, poll until the flag reads set, read the data register).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kernel/event_log.h"
#include "model/model.h"

namespace sim {

constexpr size_t config_space_size = 256;
constexpr unsigned vpd_cap_offset = 0xD0;

// The header as read with the VPD registers at rest (for procfs).
std::array<uint8_t, config_space_size> config_header(const adapter &a, const port &p);

// Per-function register state of the VPD capability.
struct vpd_registers {
  uint16_t address = 0;   // last address written, flag clear
  bool pending = false;   // a read was started and has not shown ready yet
  bool ready = false;     // the flag reads set
  unsigned polls_left = 0;
  uint64_t ready_at = 0;  // the virtual clock (ns) from which the data is ready
};

// The virtual clock at an access, and what the access turned out to be.
struct config_timing {
  uint64_t now = 0;         // ns
  uint64_t vpd_ready = 0;   // ns from an address write until its data is ready
  bool busy_poll = false;   // out: a read of the address register while the data is not ready
  bool data_read = false;   // out: a read of the data register
};

// Reads or writes the buffer's bytes at `offset` of the function's configuration
// space; a read that covers the address register counts as one poll, one
// that covers the data register is logged as a VPD data read. The flag
// reads set once the data-ready time has passed since the address was
// written and at least `ready_polls` polls have shown it busy.
ssize_t config_read(const adapter &a, const port &p, vpd_registers *regs, off_t offset, std::span<uint8_t> buf,
                    event_log *log, config_timing *t);
ssize_t config_write(const adapter &a, const port &p, vpd_registers *regs, off_t offset,
                     std::span<const uint8_t> data, event_log *log, config_timing *t);

}  // namespace sim
