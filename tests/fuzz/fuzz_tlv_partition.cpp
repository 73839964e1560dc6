// Any bytes as a TLV partition: validation, then edits on what validated,
// and raw cursor edits on every input. A refused edit must leave the buffer
// as it was; a successful one must leave a partition that still validates.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config/tlv_partition.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const uint8_t filler[64] = {0x90, 0x08, 0x00, 'V', 'D', 0x01, 0x00, 'R', 'V', 0x01, 0x24, 0x78, 1, 2, 3, 4, 5};

class partition_run {
 public:
  partition_run(std::vector<uint8_t> &buf, uint8_t knob) : buf_(buf), knob_(knob) {}

  bool open() { return tlv_init_partition_from_buffer(&part_, buf_) == 0; }

  template <typename Edit>
  void edit(Edit edit) {
    std::vector<uint8_t> before = buf_;
    int rc = edit(&part_);
    if (rc != 0) {
      require(buf_ == before);
      return;
    }
    nvram_partition_t check;
    require(tlv_init_partition_from_buffer(&check, buf_) == 0);
  }

  void run() {
    size_t len = knob_ % 48;
    edit([&](nvram_partition_t *p) { return tlv_update_or_append_to_partition(p, 0x10060100, {filler, 8}); });
    edit([&](nvram_partition_t *p) { return tlv_append_to_partition(p, 0x10200000, {filler, len}); });
    edit([&](nvram_partition_t *p) { return tlv_update_or_append_to_partition(p, 0x10060100, {filler, len / 3}); });
    edit([&](nvram_partition_t *p) {
      return on_nth_item(p) ? tlv_modify_in_partition(&p->tlv_cursor, {filler, len}) : 1;
    });
    edit([&](nvram_partition_t *p) { return on_nth_item(p) ? tlv_delete_from_partition(&p->tlv_cursor) : 1; });
    edit([&](nvram_partition_t *p) { return tlv_set_partition_generation(p, knob_ * 0x01010101u); });
    edit([&](nvram_partition_t *p) { return tlv_increment_partition_generation(p); });
    edit([&](nvram_partition_t *p) { return tlv_zero_partition_preset(p); });
  }

 private:
  // Any item of the first segment, header and trailer included.
  bool on_nth_item(nvram_partition_t *p) {
    if (tlv_rewind(&p->tlv_cursor) != TLV_OK) return false;
    for (unsigned i = 0; i < knob_ % 5u; ++i)
      if (tlv_advance(&p->tlv_cursor) != TLV_OK) return false;
    return true;
  }

  std::vector<uint8_t> &buf_;
  uint8_t knob_;
  nvram_partition_t part_{};
};

// Raw cursor edits over whatever the bytes hold, segment chains included.
void raw_edits(std::vector<uint8_t> &buf, uint8_t knob) {
  size_t len = knob % 24;
  for (int op = 0; op < 4; ++op) {
    tlv_cursor_t c;
    if (tlv_init_cursor_from_size(&c, buf) != TLV_OK) return;
    for (unsigned i = 0; i < (knob >> 4) % 4u; ++i)
      if (tlv_advance(&c) != TLV_OK) break;
    std::vector<uint8_t> before = buf;
    int rc = op == 0   ? tlv_insert(&c, 0x1234, {filler, len})
             : op == 1 ? tlv_modify(&c, {filler, len})
             : op == 2 ? tlv_delete(&c)
                       : tlv_update_or_append(&c, 0x5678, {filler, len + 1});
    if (rc != TLV_OK) {
      require(buf == before);
      continue;
    }
    // The edited cursor's idea of the segment end must match a fresh walk.
    tlv_cursor_t fresh;
    require(tlv_init_cursor(&fresh, c.block, c.limit) == TLV_OK);
    require(tlv_require_end(&fresh) == TLV_OK && fresh.end == c.end);
    tlv_last_segment_end(&c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t knob = size != 0 ? data[size - 1] : 0;
  std::vector<uint8_t> buf(data, data + size);
  partition_run run(buf, knob);
  if (run.open()) run.run();

  std::vector<uint8_t> raw(data, data + size);
  raw_edits(raw, knob);
  return 0;
}
