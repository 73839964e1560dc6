// A port's PCI configuration space: a fixed header and capability list
// generated from the model, with a live VPD capability whose address and
// data registers follow the PCI VPD protocol (write an address with the flag
// clear, poll until the flag reads set, read the data register).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <vector>

#include "event_log.h"
#include "model.h"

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
};

// Reads or writes `len` bytes at `offset` of the function's configuration
// space; a read that covers the address register counts as one poll, one
// that covers the data register is logged as a VPD data read.
ssize_t config_read(const adapter &a, const port &p, vpd_registers *regs, off_t offset, void *buf,
                    size_t len, event_log *log);
ssize_t config_write(const adapter &a, const port &p, vpd_registers *regs, off_t offset,
                     const void *buf, size_t len, event_log *log);

}  // namespace sim
