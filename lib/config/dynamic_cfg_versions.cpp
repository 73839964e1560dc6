// Version records and dynamic VPD keywords in the in-memory dynamic
// configuration, and the bundle metadata that C7A2 adapters may carry.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "base/utils.h"
#include "config/dynamic_cfg_internal.h"
#include "config/vpd.h"

// Codes that pick the C7A2 record of an image type: they are added to a base tag, both for
// firmware version items and for bundle metadata entries. 0 marks a type with no record, which
// callers treat as not found or as EINVAL.
uint32_t nvram_part_type_from_image_type(image_type_e type) {
  switch (type) {
    case IMAGE_TYPE_MCFW: return 0x0100;
    case IMAGE_TYPE_BOOTROM: return 0x0300;
    case IMAGE_TYPE_FPGA: return 0x0B00;
    case IMAGE_TYPE_FPGA_BACKUP: return 0x0B01;
    case IMAGE_TYPE_FCFW: return 0x0B02;
    case IMAGE_TYPE_MUMFW: return 0x0C00;
    case IMAGE_TYPE_UEFIROM: return 0x0D00;
    case IMAGE_TYPE_BUNDLE: return 0x1E00;
    default: return 0;
  }
}

// Chooses the format by the buffer's is_c7a2 flag; neither branch reports an error, and an absent
// record gives FIRMWARE_VERSION_NULL.
firmware_version dynamic_cfg_get_version(dynamic_cfg_context *ctx, image_type_e type) {
  return ctx->part->is_c7a2 ? c7a2_dynamic_cfg_get_version(ctx, type) : brena_dynamic_cfg_get_version(ctx, type);
}

int dynamic_cfg_set_version(dynamic_cfg_context *ctx, image_type_e type, uint32_t subtype, firmware_version version,
                            bool set_subtype) {
  if (ctx->part->is_c7a2) return c7a2_dynamic_cfg_set_version(ctx, type, subtype, version, set_subtype);
  return brena_dynamic_cfg_set_version(ctx, type, subtype, version, set_subtype);
}

// 1 with *version set when the bundle metadata names the type; 0 when it does not (partition
// absent with ENOENT, erased, unknown type, no such item, or a partition the TLV reader refuses);
// -1 when opening or reading fails. *version is written only on 1.
int bundle_meta_read_version(const zqu_device *dev, image_type_e type, firmware_version *version) {
  owned<nv_context, nv_close> nv(nv_open(dev, NV_PART_BUNDLE_METADATA, 0));
  if (!nv) return errno == ENOENT ? 0 : -1;
  size_t size = nv_part_size(nv.get());
  // Each kind's lookup reads the partition; the run keeps it after the first.
  const uint8_t *on_flash = partition_cache_read(nv.get(), dev, NV_PART_BUNDLE_METADATA, 0, partition_owner::adapter);
  if (!on_flash) return -1;
  static const uint8_t erased[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A partition whose first 8 bytes are all 0xFF is taken as never written, without parsing it.
  if (size >= 8 && std::memcmp(on_flash, erased, 8) == 0) return 0;
  // The TLV reader wants a buffer of its own.
  heap_ptr<uint8_t> buffer(static_cast<uint8_t *>(std::malloc(size ? size : 1)));
  if (!buffer) return -1;
  std::memcpy(buffer.get(), on_flash, size);
  nvram_partition_t partition;
  uint32_t code = nvram_part_type_from_image_type(type);
  tlv_cursor_t *cursor = &partition.tlv_cursor;
  // An item shorter than the version value is treated as absent rather than read past its end.
  if (code != 0 && tlv_init_partition_from_buffer(&partition, {buffer.get(), size}) == 0 &&
      tlv_find(cursor, TLV_TAG_BUNDLE_META_COMP_VER + code) == TLV_OK &&
      tlv_length(cursor) >= sizeof(tlv_bundle_meta_comp_ver_value)) {
    const uint8_t *v = tlv_value(cursor);
    *version = {get_le16(v + offsetof(tlv_bundle_meta_comp_ver_value, major)),
                get_le16(v + offsetof(tlv_bundle_meta_comp_ver_value, minor)),
                get_le16(v + offsetof(tlv_bundle_meta_comp_ver_value, patch)),
                get_le16(v + offsetof(tlv_bundle_meta_comp_ver_value, build))};
    return 1;
  }
  return 0;
}

// true only for a found version; 0 and -1 both become false.
bool bundle_meta_get_version(const zqu_device *dev, image_type_e type, firmware_version *version) {
  // A version lookup, not an operation: whatever fails here, errno stays.
  keep_errno keep;
  return bundle_meta_read_version(dev, type, version) > 0;
}

// Brena reads never fail, so this returns 0 with FIRMWARE_VERSION_NULL for a missing slot; C7A2
// may also consult the bundle metadata.
int dynamic_cfg_read_version(dynamic_cfg_context *ctx, image_type_e type, firmware_version *version) {
  if (ctx->part->is_c7a2) return c7a2_dynamic_cfg_read_version(ctx, type, version);
  *version = brena_dynamic_cfg_get_version(ctx, type);
  return 0;
}

int dynamic_cfg_get_string(dynamic_cfg_context *ctx, char key1, char key2, std::span<char> buf) {
  const uint8_t *record = dyn_vpd_buffer(ctx);
  // vpd_find's 0 means no such keyword; a missing or malformed record is reported the same way, as
  // ENOENT.
  size_t offset = record && vpd_is_valid({record, dyn_vpd_available_len(ctx)}) ? vpd_find(record, key1, key2) : 0;
  if (offset == 0) {
    errno = ENOENT;
    return -1;
  }
  // Returns the stored length even when buf is smaller, so callers can size a retry: length 20
  // into an 8-byte buf copies 7 bytes plus a NUL and returns 20. An empty buf only measures.
  size_t len = record[offset + offsetof(vpd_keyword_hdr, length)];
  if (!buf.empty()) {
    size_t copied = len < buf.size() - 1 ? len : buf.size() - 1;
    std::memcpy(buf.data(), record + offset + sizeof(vpd_keyword_hdr), copied);
    buf[copied] = '\0';
  }
  return static_cast<int>(len);
}

// Null text deletes the keyword in either format.
int dynamic_cfg_set_string(dynamic_cfg_context *ctx, char key1, char key2, const char *text) {
  if (ctx->part->is_c7a2) return c7a2_dynamic_cfg_set_string(ctx, key1, key2, text);
  return brena_dynamic_cfg_set_string(ctx, key1, key2, text);
}
