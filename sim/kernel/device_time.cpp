/*
 * Holds each adapter generation's costs in nanoseconds and turns flash work into time from them.
 * device_costs_of picks a table from the adapter's generation code, and erase_time, program_time
 * and mtd_commands combine its figures with an operation's unit size, data or length.
 */
#include "kernel/device_time.h"

#include <algorithm>

#include "model/adapter_kinds.h"

namespace sim {

namespace {

constexpr uint64_t one_us = 1000;
constexpr uint64_t one_ms = 1000 * one_us;
constexpr uint32_t one_kib = 1024;

// Older boards: a slower controller behind MCDI version 1, a single-bit
// flash interface and the VPD in a serial EEPROM on I2C.
constexpr device_costs brena = {.command = 60 * one_us,
                                .mtd_transfer = 252,
                                .read_per_byte = 100,
                                .page_size = 256,
                                .page_program = 700 * one_us,
                                .sector_erase = 45 * one_ms,
                                .block_erase = 400 * one_ms,
                                .vpd_ready = 250 * one_us,
                                .config_access = 1 * one_us,
                                .link_change = 50 * one_ms,
                                .reset = 3000 * one_ms};

// The C7A2 generations: faster controllers that move up to 1008 bytes per
// command, quad-I/O flash, and the VPD served from the controller's copy.
constexpr device_costs calder = {.command = 40 * one_us,
                                 .mtd_transfer = 1008,
                                 .read_per_byte = 40,
                                 .page_size = 256,
                                 .page_program = 500 * one_us,
                                 .sector_erase = 40 * one_ms,
                                 .block_erase = 250 * one_ms,
                                 .vpd_ready = 80 * one_us,
                                 .config_access = 1 * one_us,
                                 .link_change = 30 * one_ms,
                                 .reset = 2500 * one_ms};

constexpr device_costs dorran = {.command = 30 * one_us,
                                 .mtd_transfer = 1008,
                                 .read_per_byte = 30,
                                 .page_size = 256,
                                 .page_program = 400 * one_us,
                                 .sector_erase = 40 * one_ms,
                                 .block_erase = 200 * one_ms,
                                 .vpd_ready = 60 * one_us,
                                 .config_access = 1 * one_us,
                                 .link_change = 30 * one_ms,
                                 .reset = 2000 * one_ms};

constexpr device_costs dorran2 = {.command = 25 * one_us,
                                  .mtd_transfer = 1008,
                                  .read_per_byte = 20,
                                  .page_size = 256,
                                  .page_program = 400 * one_us,
                                  .sector_erase = 35 * one_ms,
                                  .block_erase = 200 * one_ms,
                                  .vpd_ready = 50 * one_us,
                                  .config_access = 1 * one_us,
                                  .link_change = 25 * one_ms,
                                  .reset = 2000 * one_ms};

// Rounds up for any b above zero: round_up_div(4097, 4096) is 2, and an a of 0 gives 0.
uint64_t round_up_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

const device_costs &device_costs_of(const adapter &a) {
  // Any code outside these three cases gets brena, whose figures are the slowest or equal to the
  // slowest in every field.
  switch (generation_of(a)) {
    case 0x900: return calder;
    case 0xA00: return dorran;
    case 0xB00: return dorran2;
    default: return brena;  // Brena, and what the model does not know better
  }
}

uint64_t erase_time(const device_costs &c, uint64_t units, uint32_t unit, uint32_t size) {
  // A unit of 0 stands for the whole partition, so unit 0 with size 131072 is costed as one 128
  // KiB unit.
  uint64_t bytes = unit ? unit : size;
  // A unit of 64 KiB or more goes in block erases, a smaller one in sectors.
  uint64_t one = bytes >= 64 * one_kib ? round_up_div(bytes, 64 * one_kib) * c.block_erase : round_up_div(bytes, 4 * one_kib) * c.sector_erase;
  return units * one;
}

uint64_t program_time(const device_costs &c, uint32_t offset, std::span<const uint8_t> data) {
  auto len = static_cast<uint32_t>(data.size());
  uint64_t pages = 0;
  // Walks the data in slices that end on page boundaries of the flash address, not of the buffer.
  // With 256-byte pages, offset 250 and 10 bytes, the slices are 0..5 (flash 250..255) and 6..9
  // (flash 256..259): up to two pages. page_size must be nonzero.
  for (uint32_t at = 0; at < len;) {
    uint32_t page_end = (offset + at) / c.page_size * c.page_size + c.page_size;
    uint32_t stop = std::min<uint32_t>(len, page_end - offset);
    for (uint32_t i = at; i < stop; i++)
      if (data[i] != 0xFF) {
        pages++;
        break;
      }
    at = stop;
  }
  return pages * c.page_program;
}

// A zero-length transfer still costs one command. Otherwise the length rounds up: 4096 bytes at
// 1008 per command is 5 commands, at 252 it is 17.
uint64_t mtd_commands(const device_costs &c, uint64_t len) { return len ? round_up_div(len, c.mtd_transfer) : 1; }

}  // namespace sim
