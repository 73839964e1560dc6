#include "kernel/config_space.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr unsigned vpd_addr_reg = vpd_cap_offset + 2;
constexpr unsigned vpd_data_reg = vpd_cap_offset + 4;
constexpr uint16_t vpd_flag = 0x8000;

using header_bytes = std::array<uint8_t, config_space_size>;

void put16(header_bytes *c, unsigned at, uint16_t v) {
  (*c)[at] = static_cast<uint8_t>(v);
  (*c)[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(header_bytes *c, unsigned at, uint32_t v) {
  put16(c, at, static_cast<uint16_t>(v));
  put16(c, at + 2, static_cast<uint16_t>(v >> 16));
}

// [first, first+len) overlaps [lo, hi)?
bool overlaps(off_t first, size_t len, unsigned lo, unsigned hi) {
  return first < static_cast<off_t>(hi) && first + static_cast<off_t>(len) > static_cast<off_t>(lo);
}

uint32_t vpd_dword(const adapter &a, unsigned address) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; i++) {
    unsigned at = address + i;
    uint8_t b = at < a.vpd.size() ? a.vpd[at] : 0xFF;  // unused VPD space reads erased
    v |= static_cast<uint32_t>(b) << (8 * i);
  }
  return v;
}

}  // namespace

// A fixed array, not a vector: the VPD window reads the header anew for
// every register access, thousands of times a window.
header_bytes config_header(const adapter &a, const port &p) {
  header_bytes c{};
  put16(&c, 0x00, a.vendor_id);
  put16(&c, 0x02, a.device_id);
  put16(&c, 0x04, 0x0406);  // memory space, bus master, INTx disabled
  put16(&c, 0x06, a.vpd_opts.cap_list ? 0x0010 : 0x0000);
  c[0x08] = 0x01;  // revision
  c[0x0B] = 0x02;  // class: network controller, Ethernet
  c[0x0C] = 0x10;
  c[0x0E] = a.ports.size() > 1 ? 0x80 : 0x00;
  put32(&c, 0x10, 0xFE000000u + (p.function << 20));
  put16(&c, 0x2C, a.subsys_vendor_id);
  put16(&c, 0x2E, a.subsys_device_id);
  c[0x34] = 0x40;
  c[0x3C] = 0x0B;
  c[0x3D] = 0x01;
  // Capabilities: power management, MSI, PCI Express, MSI-X, then VPD, so
  // that a walker must follow the chain to find it.
  c[0x40] = 0x01, c[0x41] = 0x50, put16(&c, 0x42, 0xC803);
  c[0x50] = 0x05, c[0x51] = 0x70, put16(&c, 0x52, 0x0080);
  c[0x70] = 0x10, c[0x71] = 0xB0, put16(&c, 0x72, 0x0002);
  c[0xB0] = 0x11, c[0xB1] = a.vpd_opts.config_cap ? vpd_cap_offset : 0x00, put16(&c, 0xB2, 0x001F);
  if (a.vpd_opts.config_cap) c[vpd_cap_offset] = 0x03;
  return c;
}

ssize_t config_read(const adapter &a, const port &p, vpd_registers *regs, off_t offset, std::span<uint8_t> buf,
                    event_log *log, config_timing *t) {
  if (offset >= static_cast<off_t>(config_space_size)) return 0;
  size_t len = std::min(buf.size(), config_space_size - static_cast<size_t>(offset));
  header_bytes c = config_header(a, p);
  if (a.vpd_opts.config_cap) {
    if (overlaps(offset, len, vpd_addr_reg, vpd_addr_reg + 2)) {
      if (regs->pending) {
        if (regs->polls_left > 0) {
          regs->polls_left--;
          t->busy_poll = true;
        } else if (t->now < regs->ready_at) {
          t->busy_poll = true;
        } else {
          regs->pending = false;
          regs->ready = true;
        }
      }
    }
    if (overlaps(offset, len, vpd_data_reg, vpd_data_reg + 4)) t->data_read = true;
    put16(&c, vpd_addr_reg, static_cast<uint16_t>(regs->address | (regs->ready ? vpd_flag : 0)));
    put32(&c, vpd_data_reg, vpd_dword(a, regs->address));
    if (log->keeping() && overlaps(offset, len, vpd_data_reg, vpd_data_reg + 4)) {
      char text[48];
      std::snprintf(text, sizeof text, "%s 0x%04x", p.name.c_str(), regs->address);
      log->add("vpd", text);
    }
  }
  std::memcpy(buf.data(), c.data() + offset, len);
  return static_cast<ssize_t>(len);
}

ssize_t config_write(const adapter &a, const port &, vpd_registers *regs, off_t offset,
                     std::span<const uint8_t> data, event_log *, config_timing *t) {
  if (offset >= static_cast<off_t>(config_space_size)) return 0;
  size_t len = std::min(data.size(), config_space_size - static_cast<size_t>(offset));
  if (!a.vpd_opts.config_cap || !overlaps(offset, len, vpd_addr_reg, vpd_addr_reg + 2))
    return static_cast<ssize_t>(len);  // read-only registers ignore writes
  // A partial write keeps the other byte of the register.
  uint8_t reg[2] = {static_cast<uint8_t>(regs->address), static_cast<uint8_t>(regs->address >> 8)};
  const uint8_t *in = data.data();
  for (unsigned i = 0; i < 2; i++) {
    off_t at = vpd_addr_reg + i;
    if (at >= offset && at < offset + static_cast<off_t>(len)) reg[i] = in[at - offset];
  }
  uint16_t value = static_cast<uint16_t>(reg[0] | (reg[1] << 8));
  regs->address = value & 0x7FFF;
  // The flag set asks for a VPD write, which this adapter does not take: it
  // completes at once without changing anything.
  regs->pending = !(value & vpd_flag);
  regs->ready = false;
  regs->polls_left = a.vpd_opts.ready_polls;
  regs->ready_at = t->now + t->vpd_ready;
  return static_cast<ssize_t>(len);
}

}  // namespace sim
