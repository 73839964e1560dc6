/*
 * Works out per sector, at construction, whether an erase is needed, then judges each write chunk
 * against the bytes the flash will hold once those erases are done.
 */
#include "nv/flash_plan.h"

flash_plan::flash_plan(std::span<const uint8_t> data, uint32_t end, const uint8_t *held, bool erases, uint32_t sector)
    : data_(data.data()),
      length_(static_cast<uint32_t>(data.size())),
      end_(end),
      held_(held),
      erases_(erases),
      sector_(sector) {
  if (!erases_) return;
  // The sector count rounds up: end 10000 with sector 4096 gives 3 sectors. When the contents are
  // unknown, every sector starts marked for erase.
  size_t sectors = sector_ ? (static_cast<size_t>(end_) + sector_ - 1) / sector_ : 1;
  erase_.assign(sectors, held_ == nullptr);
  if (!held_) return;
  for (uint32_t at = 0; at < end_; at++)
    if (wanted(at) & ~held_[at]) erase_[sector_of(at)] = true;
}

bool flash_plan::erase(uint32_t offset) const {
  size_t s = sector_of(offset);
  return erases_ && s < erase_.size() && erase_[s];
}

uint8_t flash_plan::after_erase(uint32_t at) const {
  if (erases_ && at < end_ && erase_[sector_of(at)]) return 0xFF;
  return held_ ? held_[at] : static_cast<uint8_t>(~wanted(at));  // unknown and not erased: differs
}

bool flash_plan::write(uint32_t offset, uint32_t len) const {
  for (uint32_t at = offset; at < offset + len && at < length_; at++)
    if (data_[at] != after_erase(at)) return true;
  return false;
}

bool flash_plan::changes_anything() const {
  for (bool e : erase_)
    if (e) return true;
  for (uint32_t at = 0; at < length_; at++)
    if (data_[at] != after_erase(at)) return true;
  return false;
}
