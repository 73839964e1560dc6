// What a rewrite of a partition must send to the flash. A rewrite brings
// [0, end) to the data (its first `length` bytes) followed by erased flash
// (0xFF), as an erase of the range and a write of the data always did. NOR
// flash only clears bits when written, and an erase sets a whole sector, so
// knowing what the range holds now:
// - a sector is erased only where some bit must go from 0 to 1;
// - a chunk is written only where its bytes differ from what the flash
//   holds once those erases are done (nothing but 0xFF over an erased
//   sector, or the bytes it holds already, is left out).
// Where the contents are not known, every sector is erased as before, and
// only chunks of nothing but 0xFF over them are left out. The flash ends
// holding the same bytes either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Where a plan over a rewrite whose erases end at `erase_end` must end: the
// last sector erased is erased whole, so the plan sees all of it, or it
// would leave that sector's tail as it was where an erase sets it.
// sector: the erase size (0: one erase of the whole range).
constexpr uint32_t flash_plan_end(uint32_t erase_end, uint32_t sector, uint32_t part_size) {
  if (sector == 0 || erase_end % sector == 0) return erase_end;
  uint64_t whole = (static_cast<uint64_t>(erase_end) / sector + 1) * sector;
  return whole < part_size ? static_cast<uint32_t>(whole) : part_size;
}

class flash_plan {
 public:
  // data: what [0, data.size()) is to hold; held: the partition's bytes over
  // [0, end), or null when unknown.
  // erases: the route erases (not a block device or an EEPROM, whose
  // writes replace bytes as they come); sector: the erase size, or 0 for
  // the whole range in one erase.
  flash_plan(std::span<const uint8_t> data, uint32_t end, const uint8_t *held, bool erases, uint32_t sector);

  // The sector starting at `offset` is to be erased.
  bool erase(uint32_t offset) const;
  // The data chunk [offset, offset + len) is to be written.
  bool write(uint32_t offset, uint32_t len) const;
  // Whether anything at all is erased or written.
  bool changes_anything() const;

 private:
  uint8_t wanted(uint32_t at) const { return at < length_ ? data_[at] : 0xFF; }
  // What the flash holds at `at` once the erases are done.
  uint8_t after_erase(uint32_t at) const;
  size_t sector_of(uint32_t at) const { return sector_ ? at / sector_ : 0; }

  const uint8_t *data_;
  uint32_t length_, end_;
  const uint8_t *held_;
  bool erases_;
  uint32_t sector_;
  std::vector<bool> erase_;  // per sector of [0, end)
};
