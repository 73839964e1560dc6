// Helpers for the dynamic configuration tests: a simulated host with the
// NV layer started (nv_test_host), and views of the partitions' bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "config/dynamic_cfg_internal.h"
#include "config/tlv_partition.h"
#include "config/vpd.h"
#include "kernel/mtd_devices.h"
#include "nv_test_host.h"

namespace dyncfg_test {

// The index of the demo host's Dorran adapter.
constexpr int demo_dorran2 = 1;

inline std::vector<int> parts(firmware_version v) { return {v.a, v.b, v.c, v.d}; }

// Offsets of the valid segments of a C7A2 chain (header tag, total length
// inside the buffer), as the store walks them.
inline std::vector<size_t> segment_offsets(const std::vector<uint8_t> &c) {
  std::vector<size_t> out;
  size_t off = 0;
  while (c.size() - off >= 20 && get_le32(c.data() + off) == TLV_TAG_PARTITION_HEADER) {
    uint32_t total = get_le32(c.data() + off + 16);
    if (total < 40 || total > c.size() - off) break;
    out.push_back(off);
    off += total;
  }
  return out;
}

inline uint32_t generation_at(const std::vector<uint8_t> &c, size_t off) { return get_le32(c.data() + off + 12); }

// The tags of a segment's items in order, framing included.
inline std::vector<uint32_t> tags_at(std::vector<uint8_t> c, size_t off) {
  tlv_cursor_t cur;
  std::vector<uint32_t> out;
  for (int rc = tlv_init_cursor(&cur, c.data() + off, reinterpret_cast<uint32_t *>(c.data() + c.size() / 4 * 4));
       rc == TLV_OK && tlv_tag(&cur) != TLV_TAG_END; rc = tlv_advance(&cur))
    out.push_back(tlv_tag(&cur));
  return out;
}

// The value of the first item with the tag in the segment at off.
inline std::vector<uint8_t> value_at(std::vector<uint8_t> c, size_t off, uint32_t tag) {
  tlv_cursor_t cur;
  tlv_init_cursor(&cur, c.data() + off, reinterpret_cast<uint32_t *>(c.data() + c.size() / 4 * 4));
  if (tlv_find(&cur, tag) != TLV_OK) return {};
  const uint8_t *v = tlv_value(&cur);
  return std::vector<uint8_t>(v, v + tlv_length(&cur));
}

// "mtdN" for the MTD device of an adapter's partition with that controller type.
inline std::string mtd_of(const nv_test_host &t, int adapter, uint32_t mcdi_type) {
  std::vector<sim::mtd_device> devs = sim::mtd_devices(t.h);
  for (size_t i = 0; i < devs.size(); i++)
    if (devs[i].adapter == adapter && t.h.adapters[adapter].partitions[devs[i].partition].mcdi_type == mcdi_type)
      return "mtd" + std::to_string(i);
  return "none";
}

// Whole reads of an MTD partition: each starts with a read at offset 0.
inline size_t whole_reads(const nv_test_host &t, const std::string &device) {
  return t.count("mtd", {("read " + device + " 0 ").c_str()});
}

// Anything that changes flash, through MTD or MCDI.
inline size_t flash_changes(const nv_test_host &t) {
  return t.count("mtd", {"write "}) + t.count("mtd", {"erase "}) + t.count("mcdi", {" write "}) +
         t.count("mcdi", {" erase "});
}

}  // namespace dyncfg_test
