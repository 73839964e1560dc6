// The C7A2 dynamic configuration: TLV partition segments back to back. The
// dynamic VPD is read from the first segment; edits go to every segment of
// the chain, so that each copy the firmware may fall back on agrees.
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "base/scoped_errno.h"
#include "base/utils.h"
#include "config/dynamic_cfg_internal.h"
#include "config/vpd.h"

namespace {

int first_segment(dynamic_cfg_part *part, nvram_partition_t *segment) {
  return tlv_init_partition_from_buffer(segment, {part->buffer, part->buffer_size});
}

// Puts the segment's cursor on the port's dynamic VPD item: a TLV code.
int find_vpd_item(dynamic_cfg_context *ctx, nvram_partition_t *segment) {
  return tlv_find(&segment->tlv_cursor, c7a2_dyn_vpd_tag(ctx->zqu_dev));
}

// The port's record in the first segment and the item's length, or null
// with errno.
uint8_t *vpd_item(dynamic_cfg_context *ctx, size_t *available) {
  *available = 0;
  nvram_partition_t segment;
  if (first_segment(ctx->part, &segment) != 0) {
    errno = ENOENT;
    return nullptr;
  }
  int rc = find_vpd_item(ctx, &segment);
  if (rc != TLV_OK) {
    tlv_rc_to_errno(rc);
    return nullptr;
  }
  *available = tlv_length(&segment.tlv_cursor);
  return tlv_value(&segment.tlv_cursor);
}

// Applies edit to each segment of the chain in turn. A first segment that
// cannot be started fails the walk; a later one ends it.
template <typename Edit>
int edit_segments(dynamic_cfg_part *part, Edit edit) {
  uint8_t *start = part->buffer;
  size_t remaining = part->buffer_size;
  for (bool first = true;; first = false) {
    nvram_partition_t segment;
    int rc = dynamic_cfg_init_segment({start, remaining}, &segment);
    if (rc != 0) return first ? rc : 0;
    if ((rc = edit(&segment)) != 0) return rc;
    size_t length = get_le32(start + offsetof(tlv_partition_header, total_length));
    // A segment that ends where the partition ends is the last one.
    if (length == remaining) return 0;
    if (length > remaining) {
      errno = ENOSPC;
      return ENOSPC;
    }
    remaining -= length;
    start += length;
  }
}

// An edit is made in every segment or in none: one that does not fit a later
// segment is undone in those before it, so the copies never disagree.
template <typename Edit>
int for_each_segment(dynamic_cfg_part *part, Edit edit) {
  heap_ptr<uint8_t> before(static_cast<uint8_t *>(std::malloc(part->buffer_size ? part->buffer_size : 1)));
  if (!before) return -1;
  std::memcpy(before.get(), part->buffer, part->buffer_size);
  int rc = edit_segments(part, edit);
  if (rc != 0) std::memcpy(part->buffer, before.get(), part->buffer_size);
  return rc;
}

}  // namespace

uint32_t c7a2_dyn_vpd_tag(const zqu_device *dev) {
  if (zqu_device_type(dev) == ZQU_DEVICE_TYPE_CALDER) return TLV_TAG_PF_DYNAMIC_VPD + dev->port_index;
  return TLV_TAG_GLOBAL_DYNAMIC_VPD;
}

int c7a2_dynamic_cfg_decode(dynamic_cfg_part *part) {
  if (part->buffer_size < C7A2_DYNAMIC_CFG_MIN_SIZE || part->buffer_size > UINT_MAX) {
    errno = EINVAL;
    return -1;
  }
  nvram_partition_t segment;
  if (first_segment(part, &segment) == 0) return 0;
  // Validation has said why the content was refused. The rebuilt partition
  // continues the old generation count, so the firmware sees it as newer.
  bool had_header = get_le32(part->buffer) == TLV_TAG_PARTITION_HEADER;
  uint32_t generation = had_header ? tlv_get_partition_generation(part->buffer) : 0;
  int rc = tlv_init_dynamic_config_buf({part->buffer, part->buffer_size});
  assert(rc == 0);
  rc = first_segment(part, &segment);
  assert(rc == 0);
  rc = tlv_set_partition_generation(&segment, generation + 1);
  assert(rc == 0);
  (void)rc;
  return 0;
}

int c7a2_dynamic_cfg_prepare_sync(dynamic_cfg_part *part) {
  nvram_partition_t segment;
  if (first_segment(part, &segment) != 0) {
    errno = ENOENT;
    return -1;
  }
  tlv_increment_partition_generation(&segment);
  return 0;
}

int c7a2_dynamic_cfg_sync(dynamic_cfg_context *ctx, progress_fn progress) {
  if (c7a2_dynamic_cfg_prepare_sync(ctx->part) != 0) return -1;
  return dynamic_cfg_write_part(ctx->part, progress);
}

uint8_t *c7a2_dyn_vpd_buffer(dynamic_cfg_context *ctx) {
  size_t available;
  return vpd_item(ctx, &available);
}

size_t c7a2_dyn_vpd_available_len(dynamic_cfg_context *ctx) {
  size_t available;
  vpd_item(ctx, &available);
  return available;
}

int c7a2_reset_dyn_vpd(dynamic_cfg_context *ctx) {
  nvram_partition_t segment;
  if (first_segment(ctx->part, &segment) != 0) {
    errno = ENOENT;
    return -1;
  }
  int rc = find_vpd_item(ctx, &segment);
  if (rc == TLV_OK) rc = tlv_delete_from_partition(&segment.tlv_cursor);
  else if (rc == TLV_NOT_FOUND) rc = TLV_OK;
  if (rc == TLV_OK)
    rc = tlv_append_to_partition(&segment, c7a2_dyn_vpd_tag(ctx->zqu_dev), vpd_dynamic_init);
  if (rc != TLV_OK) return tlv_rc_to_errno(rc);
  rc = find_vpd_item(ctx, &segment);
  assert(rc == TLV_OK);
  (void)rc;
  return 0;
}

int dynamic_cfg_init_segment(std::span<uint8_t> rest, nvram_partition_t *partition) {
  uint8_t *start = rest.data();
  size_t remaining = rest.size();
  if (remaining < sizeof(tlv_partition_header) ||
      get_le32(start + offsetof(tlv_partition_header, total_length)) > remaining) {
    errno = ENOSPC;
    return ENOSPC;
  }
  if (get_le32(start) != TLV_TAG_PARTITION_HEADER) {
    errno = EINVAL;
    return EINVAL;
  }
  if (tlv_init_partition_from_buffer(partition, rest) != 0) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

int dynamic_cfg_set_generation(std::span<uint8_t> buffer, uint32_t generation) {
  nvram_partition_t partition;
  if (tlv_init_partition_from_buffer(&partition, buffer) != 0) return 1;
  return tlv_set_partition_generation(&partition, generation);
}

namespace {

firmware_version recorded_version(dynamic_cfg_context *ctx, image_type_e type) {
  uint32_t code = nvram_part_type_from_image_type(type);
  nvram_partition_t segment;
  if (code == 0 || first_segment(ctx->part, &segment) != 0) return FIRMWARE_VERSION_NULL;
  tlv_cursor_t *cursor = &segment.tlv_cursor;
  if (tlv_find(cursor, TLV_TAG_FW_VERSION + code) != TLV_OK || tlv_length(cursor) < sizeof(tlv_fw_version_value))
    return FIRMWARE_VERSION_NULL;
  const uint8_t *value = tlv_value(cursor);
  return {get_le16(value + offsetof(tlv_fw_version_value, a)), get_le16(value + offsetof(tlv_fw_version_value, b)),
          get_le16(value + offsetof(tlv_fw_version_value, c)), get_le16(value + offsetof(tlv_fw_version_value, d))};
}

}  // namespace

int c7a2_dynamic_cfg_read_version(dynamic_cfg_context *ctx, image_type_e type, firmware_version *version) {
  // An iPXE image written over the boot ROM is known only to the record the
  // update left here; the bundle metadata still names the maker's boot ROM,
  // and taking that would let the next update replace the iPXE image.
  firmware_version recorded = FIRMWARE_VERSION_NULL;
  if (type == IMAGE_TYPE_BOOTROM) {
    recorded = recorded_version(ctx, type);
    if (version_is_ipxe(recorded)) {
      *version = recorded;
      return 0;
    }
  }
  firmware_version from_bundle = FIRMWARE_VERSION_NULL;
  int rc = bundle_meta_read_version(ctx->zqu_dev, type, &from_bundle);
  if (rc > 0)
    *version = from_bundle;
  else
    *version = type == IMAGE_TYPE_BOOTROM ? recorded : recorded_version(ctx, type);
  return rc < 0 ? -1 : 0;
}

firmware_version c7a2_dynamic_cfg_get_version(dynamic_cfg_context *ctx, image_type_e type) {
  // Reading never fails: what the bundle metadata cannot tell, the record
  // here does, and errno stays as it was.
  keep_errno keep;
  firmware_version version;
  c7a2_dynamic_cfg_read_version(ctx, type, &version);
  return version;
}

int c7a2_dynamic_cfg_set_version(dynamic_cfg_context *ctx, image_type_e type, uint32_t subtype,
                                 firmware_version version, bool set_subtype) {
  uint32_t code = nvram_part_type_from_image_type(type);
  if (code == 0) {
    errno = EINVAL;
    return -1;
  }
  uint8_t value[sizeof(tlv_fw_version_value)];
  put_le16(value + offsetof(tlv_fw_version_value, a), version.a);
  put_le16(value + offsetof(tlv_fw_version_value, b), version.b);
  put_le16(value + offsetof(tlv_fw_version_value, c), version.c);
  put_le16(value + offsetof(tlv_fw_version_value, d), version.d);
  uint8_t subtype_value[4];
  put_le32(subtype_value, subtype);
  return for_each_segment(ctx->part, [&](nvram_partition_t *segment) {
    int rc = tlv_update_or_append_to_partition(segment, TLV_TAG_FW_VERSION + code, value);
    if (rc == TLV_OK && set_subtype)
      rc = tlv_update_or_append_to_partition(segment, TLV_TAG_FW_SUBTYPE + code, subtype_value);
    return tlv_rc_to_errno(rc);
  });
}

int c7a2_dynamic_cfg_set_string(dynamic_cfg_context *ctx, char key1, char key2, const char *text) {
  size_t available;
  uint8_t *record = vpd_item(ctx, &available);
  if (!record || !vpd_is_valid({record, available})) {
    int rc = c7a2_reset_dyn_vpd(ctx);
    if (rc != 0) return rc;
    record = vpd_item(ctx, &available);
  }
  // The new record is built once, from the first segment's, and then given
  // to every segment.
  size_t used = vpd_used_len(record);
  size_t text_len = text ? std::strlen(text) : 0;
  size_t room = text ? used + text_len + 3 : used;
  heap_ptr<uint8_t> copy(static_cast<uint8_t *>(std::malloc(room)));
  if (!copy) return -1;
  std::memcpy(copy.get(), record, used);
  if (text) {
    if (vpd_set({copy.get(), room}, key1, key2, {text, text_len}) != 0) return -1;
  } else {
    vpd_delete(copy.get(), key1, key2);
  }
  size_t new_len = vpd_used_len(copy.get());
  return for_each_segment(ctx->part, [&](nvram_partition_t *segment) {
    int found = find_vpd_item(ctx, segment);
    if (found != TLV_OK) return tlv_rc_to_errno(found);
    return tlv_rc_to_errno(tlv_modify_in_partition(&segment->tlv_cursor, {copy.get(), new_len}));
  });
}
