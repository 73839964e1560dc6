// Any bytes as a Brena dynamic configuration partition: the decode accepts
// or rebuilds it, the open's VPD check repairs it, and version and string
// edits keep the header, table and VPD area inside the partition. After the
// sync's checksum the image must decode as it stands.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/utils.h"
#include "config/dynamic_cfg_internal.h"
#include "config/vpd.h"

namespace {

// Aborts rather than asserts, so the fuzzer records a crash even in builds that define NDEBUG.
void require(bool ok) {
  if (!ok) std::abort();
}

using hdr = brena_mc_dynamic_config_hdr_t;

// Every field is read as little-endian from the raw bytes, not through the struct, so the check
// does not depend on host byte order or struct padding.
void check_layout(const std::vector<uint8_t> &buf) {
  size_t length = get_le16(buf.data() + offsetof(hdr, length));
  size_t offset = get_le32(buf.data() + offsetof(hdr, dynamic_vpd_offset));
  size_t vpd_len = get_le32(buf.data() + offsetof(hdr, dynamic_vpd_length));
  size_t count = get_le32(buf.data() + offsetof(hdr, num_fw_version_items));
  require(length >= sizeof(hdr) && length <= buf.size());
  // The VPD length is compared with the space left after the offset, so the check cannot overflow;
  // the offset bound is tested first, which keeps that subtraction from wrapping.
  require(offset >= length && offset <= buf.size() && vpd_len <= buf.size() - offset);
  // The version items counted must fit in the space between the fixed header and the header
  // length.
  require(count <= (length - sizeof(hdr)) / sizeof(brena_mc_fw_version_t));
}

const char *const texts[] = {"4.1.2", "7.6.1.1006", "", "0123456789abcdef0123456789abcdef0123456789"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The last input byte chooses the subsystem id (bit 0), the port (bit 1), the three edited kinds
  // (bits 2 to 6) and the flag given to each version set (bit 5).
  uint8_t knob = data[size - 1];
  std::vector<uint8_t> buf(data, data + size - 1);
  zqu_device dev{};
  dev.pci_device_id = 0x19240803;
  dev.pci_subsystem_id = knob & 1 ? 0x103C80ABu : 0x19248027u;
  dev.port_index = (knob >> 1) & 1;
  dynamic_cfg_part part{};
  part.buffer = buf.data();
  part.buffer_size = buf.size();
  dynamic_cfg_context ctx{&dev, &part};

  if (dynamic_cfg_decode(&part) != 0) {
    // Decoding may fail only for a buffer shorter than the minimum; anything longer must be
    // accepted or rebuilt in place.
    require(buf.size() < BRENA_DYNAMIC_CFG_MIN_SIZE);
    return 0;
  }
  check_layout(buf);
  dynamic_cfg_check_dyn_vpd(&ctx);
  check_layout(buf);

  static const image_type_e types[] = {IMAGE_TYPE_MCFW, IMAGE_TYPE_BOOTROM, IMAGE_TYPE_PHY, IMAGE_TYPE_CPLD,
                                       IMAGE_TYPE_UEFIROM};
  for (image_type_e type : types) dynamic_cfg_get_version(&ctx, type);
  for (int i = 0; i < 3; i++) {
    // Shifts of 2, 3 and 4 overlap, and % 5 picks one of the five kinds.
    image_type_e type = types[(knob >> (2 + i)) % 5];
    dynamic_cfg_set_version(&ctx, type, knob, {1, 2, 3, static_cast<uint16_t>(i)}, (knob >> 5) & 1);
    check_layout(buf);
    firmware_version v = dynamic_cfg_get_version(&ctx, type);
    (void)v;
  }
  dynamic_cfg_set_string(&ctx, 'V', '6', texts[knob % 4]);
  check_layout(buf);
  dynamic_cfg_set_string(&ctx, 'V', 'D', texts[(knob >> 2) % 4]);
  check_layout(buf);
  // A null string is also passed, and the layout must still hold afterwards.
  dynamic_cfg_set_string(&ctx, 'V', '0', nullptr);
  check_layout(buf);
  char text[8];
  dynamic_cfg_get_string(&ctx, 'V', 'D', text);

  // What a sync stores decodes unchanged.
  brena_dynamic_cfg_seal(&part);
  std::vector<uint8_t> stored = buf;
  dynamic_cfg_part again{};
  again.buffer = stored.data();
  again.buffer_size = stored.size();
  // The copy must decode without error, and decoding must leave it byte-identical to the sealed
  // buffer.
  require(dynamic_cfg_decode(&again) == 0 && stored == buf);
  return 0;
}
