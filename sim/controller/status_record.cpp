// The record the management controller of a Dorran or Dorran2 adapter keeps
// at the start of its status partition: after every update of a firmware
// partition it notes whether the update went through and, for a signed
// image, its verdict on the signature. The verdicts come from the adapter's
// status options; the tools read them back after a write.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"

namespace sim {

namespace {

constexpr unsigned kind_mcfw = 0, kind_status = 13;
constexpr uint32_t status_magic = 0xC7A257A7;
constexpr size_t status_record_size = 20;
constexpr uint32_t chunk_magic = 0xC7A25161;
constexpr size_t chunk_header_size = 32;

// Configuration partitions are updated too, but they carry no firmware the
// controller vouches for.
bool is_firmware(unsigned kind) {
  switch (kind) {
    case 0: case 3: case 5: case 6: case 7: case 8: case 9: case 11: case 12: case 17: return true;
    default: return false;
  }
}

uint32_t le32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void put_le32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A signed image as the controller recognises one: controller firmware laid
// out in chunks (the CMS header's chunk header in the last 32 bytes), or any
// partition starting with a DER sequence of long-form length (a CMS file).
bool looks_signed(const partition &p) {
  const auto &c = p.contents;
  if (p.kind == kind_mcfw && c.size() >= chunk_header_size) {
    const uint8_t *last = c.data() + c.size() - chunk_header_size;
    if (le32(last) == chunk_magic && le32(last + 8) == 0) return true;
  }
  return c.size() >= 2 && c[0] == 0x30 && c[1] >= 0x81 && c[1] <= 0x84;
}

std::string part_text(const partition &p) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s:%x", partition_kind_name(p.kind), p.subtype);
  return buf;
}

}  // namespace

void kernel::finish_update(adapter &a, const partition &p, const std::string &name) {
  if (!is_firmware(p.kind)) return;
  auto status = std::find_if(a.partitions.begin(), a.partitions.end(),
                             [](const partition &s) { return s.kind == kind_status; });
  if (status == a.partitions.end()) return;

  status_options &opts = a.controller.status;
  bool is_signed = looks_signed(p);
  uint32_t update_err = opts.next_update_err;
  if (update_err == 0 && opts.require_signed && !is_signed) update_err = 1;
  uint32_t verify = is_signed ? opts.next_verdict : 0;
  opts.next_update_err = 0;
  if (is_signed) opts.next_verdict = 1;

  uint8_t rec[status_record_size];
  put_le32(rec, status_magic);
  put_le32(rec + 4, opts.length);
  put_le32(rec + 8, update_err);
  put_le32(rec + 12, verify);
  put_le32(rec + 16, 0);
  if (status->contents.size() < status->size) status->contents.resize(status->size, 0xFF);
  std::memcpy(status->contents.data(), rec, std::min(sizeof rec, status->contents.size()));
  // The controller programs its record before it answers.
  uint64_t took = program_time(device_costs_of(a), 0, rec);
  time_.work(took);
  time_.least(took);
  traffic_.changed(static_cast<int>(&a - h_.adapters.data()), static_cast<int>(status - a.partitions.begin()));
  note_change();
  log_.add("status", name + " " + part_text(p) + " update_err " + std::to_string(update_err) + " verify " +
                         std::to_string(verify));
}

}  // namespace sim
