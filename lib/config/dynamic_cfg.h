// The adapter's dynamic configuration: the partition its firmware reads and
// the tools update. It records the installed firmware versions and holds the
// dynamic VPD record. A port opens it into memory, edits it there, and only
// an explicit sync writes it back, whole, with a full erase.
//
// Brena adapters keep one partition per port: a fixed header with a version
// table, and a separate dynamic VPD area. C7A2 adapters (Calder, Dorran,
// Dorran2) keep one per adapter: a chain of TLV partition segments, shared in
// memory by reference count between the ports that open it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "config/tlv_partition.h"
#include "device/zqu_device.h"
#include "firmware/firmware_progress.h"
#include "firmware/firmware_types.h"
#include "firmware/firmware_version.h"
#include "nv/nv.h"
#include "nv/partition_cache.h"

// One in-memory partition: per adapter on C7A2, per port on Brena.
struct dynamic_cfg_part {
  bool is_c7a2;
  nv_context *nv;  // closed with the part
  size_t buffer_size;
  uint8_t *buffer;  // the whole partition image, as on flash
  unsigned refcnt;  // open contexts sharing the part
  // Which partition this is, so that a defaults part is never shared with
  // the live one of the same adapter.
  nv_part_type nv_type;
  // What the partition holds, as the part read it or last wrote it
  // (buffer_size bytes), so that a sync erases and writes only the sectors
  // that differ; null when a failed write left that unknown.
  uint8_t *on_flash;
};

// One per open port, owned by the caller from open to close.
struct dynamic_cfg_context {
  zqu_device *zqu_dev;
  dynamic_cfg_part *part;
};

// Brena header at offset 0 of the partition, little-endian on flash.
constexpr uint32_t BRENA_DYNAMIC_CFG_MAGIC = 0xBDCFDDDDu;
struct brena_mc_dynamic_config_hdr_t {
  uint32_t magic;
  uint16_t length;  // bytes the checksum covers: header and version table
  uint8_t version;
  uint8_t csum;  // makes the 8-bit sum of bytes [0, length) zero
  uint32_t dynamic_vpd_offset;
  uint32_t dynamic_vpd_length;
  uint32_t num_fw_version_items;
};
static_assert(sizeof(brena_mc_dynamic_config_hdr_t) == 20);
static_assert(offsetof(brena_mc_dynamic_config_hdr_t, magic) == 0);
static_assert(offsetof(brena_mc_dynamic_config_hdr_t, length) == 4);
static_assert(offsetof(brena_mc_dynamic_config_hdr_t, version) == 6);
static_assert(offsetof(brena_mc_dynamic_config_hdr_t, csum) == 7);
static_assert(offsetof(brena_mc_dynamic_config_hdr_t, dynamic_vpd_offset) == 8);
static_assert(offsetof(brena_mc_dynamic_config_hdr_t, dynamic_vpd_length) == 12);
static_assert(offsetof(brena_mc_dynamic_config_hdr_t, num_fw_version_items) == 16);

// Brena version table entry, following the header.
constexpr uint32_t BRENA_FW_SUBTYPE_EMPTY = 0xFFFFFFFFu;
struct brena_mc_fw_version_t {
  uint32_t fw_subtype;
  uint16_t version_w;
  uint16_t version_x;
  uint16_t version_y;
  uint16_t version_z;
};
static_assert(sizeof(brena_mc_fw_version_t) == 12);
static_assert(offsetof(brena_mc_fw_version_t, fw_subtype) == 0);
static_assert(offsetof(brena_mc_fw_version_t, version_w) == 4);
static_assert(offsetof(brena_mc_fw_version_t, version_x) == 6);
static_assert(offsetof(brena_mc_fw_version_t, version_y) == 8);
static_assert(offsetof(brena_mc_fw_version_t, version_z) == 10);

// C7A2 item tags.
constexpr uint32_t TLV_TAG_PF_DYNAMIC_VPD = 0x10030000u;  // + port index (Calder)
constexpr uint32_t TLV_TAG_GLOBAL_DYNAMIC_VPD = 0x10200000u;  // Dorran, Dorran2
constexpr uint32_t TLV_TAG_FW_VERSION = 0x10060000u;  // + NVRAM type code
constexpr uint32_t TLV_TAG_FW_SUBTYPE = 0x00050000u;  // + NVRAM type code
constexpr uint32_t TLV_TAG_BUNDLE_META_COMP_VER = 0x50A20000u;  // + NVRAM type code

// Item value layouts (the value bytes behind the tag and length words).
struct tlv_fw_version_value {
  uint16_t a, b, c, d;
};
static_assert(sizeof(tlv_fw_version_value) == 8);
struct tlv_bundle_meta_comp_ver_value {
  uint16_t major, minor, patch, build;
};
static_assert(sizeof(tlv_bundle_meta_comp_ver_value) == 8);
static_assert(offsetof(tlv_bundle_meta_comp_ver_value, build) == 6);

// 0 for TLV_OK, else -1 with errno: ENOENT for TLV_NOT_FOUND (and the 1 that
// validation returns), ENOSPC for TLV_NO_SPACE, EINVAL for TLV_BAD_ARG and
// TLV_CORRUPT_BLOCK.
int tlv_rc_to_errno(int rc);

// Null with errno on failure; null with errno untouched for a partition type
// this adapter has no dynamic configuration of. A damaged partition never
// fails the open: it is rebuilt in memory.
dynamic_cfg_context *dynamic_cfg_open(zqu_device *dev, nv_part_type type);
void dynamic_cfg_close(dynamic_cfg_context *ctx);
// Whose the partition is: one per adapter on C7A2, one per port on Brena.
partition_owner dynamic_cfg_owner(const zqu_device *dev);
// Writes the whole part back (a shared C7A2 part with every port's changes).
// 0, or non-zero with errno.
int dynamic_cfg_sync(dynamic_cfg_context *ctx, progress_fn progress);
int c7a2_dynamic_cfg_sync(dynamic_cfg_context *ctx, progress_fn progress);
int brena_dynamic_cfg_sync(dynamic_cfg_context *ctx, progress_fn progress);
// The same sync in two steps, for a caller that must note what it is about
// to write before anything is erased: prepare leaves in the part's buffer
// (dynamic_cfg_get_buf) the very bytes that write then puts on flash. Each
// 0, or non-zero with errno; a prepared buffer is written only by write.
int dynamic_cfg_sync_prepare(dynamic_cfg_context *ctx);
int dynamic_cfg_sync_write(dynamic_cfg_context *ctx, progress_fn progress);

// The port's dynamic configuration partition as it is on flash (the copy
// the part keeps, else through the run's partition cache), not as this
// context has changed it; a span with null data, and errno, when it cannot
// be read. The bytes stay valid until the next sync or partition cache lookup.
std::span<const uint8_t> dynamic_cfg_flash_bytes(dynamic_cfg_context *ctx);
// What the context's partition was known to hold is dropped: the adapter
// was reset, and its controller may have written the partition since. The
// next sync learns it from the flash before it plans what to erase.
void dynamic_cfg_forget_flash(dynamic_cfg_context *ctx);
// The port's dynamic configuration partition opened as dynamic_cfg_open
// reaches it: through the port, or on a C7A2 adapter through any of its
// ports. Null with errno.
nv_context *dynamic_cfg_open_partition(zqu_device *dev, nv_part_type type);

// The port's dynamic VPD record inside the buffer, or null with errno.
uint8_t *dyn_vpd_buffer(dynamic_cfg_context *ctx);
uint8_t *c7a2_dyn_vpd_buffer(dynamic_cfg_context *ctx);
uint8_t *brena_dyn_vpd_buffer(dynamic_cfg_context *ctx);
// Replaces the port's dynamic VPD by the initial record.
void reset_dyn_vpd(dynamic_cfg_context *ctx);

// Starts a handle over the C7A2 segment at the start of `rest`, the part of
// the buffer from there on: 0; ENOSPC or EINVAL (returned and in errno) when
// no segment header fits or starts there; -1 with ENOENT for an invalid
// segment.
int dynamic_cfg_init_segment(std::span<uint8_t> rest, nvram_partition_t *partition);
// The part's buffer: what a sync writes.
std::span<uint8_t> dynamic_cfg_get_buf(dynamic_cfg_context *ctx);
// Stores generation + 1 in a valid TLV partition; 1 when it is not one.
int dynamic_cfg_set_generation(std::span<uint8_t> buffer, uint32_t generation);

// Version records. Reading never fails: nothing recorded reads 0.0.0.0.
firmware_version dynamic_cfg_get_version(dynamic_cfg_context *ctx, image_type_e type);
// 0, or non-zero with errno (ENOENT, ENOSPC, EINVAL). Nothing reaches flash
// before a sync.
int dynamic_cfg_set_version(dynamic_cfg_context *ctx, image_type_e type, uint32_t subtype, firmware_version version,
                            bool set_subtype);
int c7a2_dynamic_cfg_set_version(dynamic_cfg_context *ctx, image_type_e type, uint32_t subtype,
                                 firmware_version version, bool set_subtype);
int brena_dynamic_cfg_set_version(dynamic_cfg_context *ctx, image_type_e type, uint32_t subtype,
                                  firmware_version version, bool set_subtype);
// As dynamic_cfg_get_version, but a source the version is to come from and
// that cannot be read (the bundle metadata partition, read through this
// port) is not taken for a missing record: 0, or -1 with errno.
int dynamic_cfg_read_version(dynamic_cfg_context *ctx, image_type_e type, firmware_version *version);
int c7a2_dynamic_cfg_read_version(dynamic_cfg_context *ctx, image_type_e type, firmware_version *version);
// From the adapter's bundle metadata partition (C7A2 adapters that have one).
bool bundle_meta_get_version(const zqu_device *dev, image_type_e type, firmware_version *version);
// The same, telling a record that is not there from one that cannot be read:
// 1 with *version set; 0 when the port has no such partition (ENOENT), it
// reads as erased, or it records no version for the type; -1 with errno when
// it cannot be opened through this port for another reason (EPERM: another
// port of the adapter reaches it) or cannot be read.
int bundle_meta_read_version(const zqu_device *dev, image_type_e type, firmware_version *version);

// Keywords of the port's dynamic VPD. get: the full value length (the copy
// is cut to fit buf with its terminating zero), or -1 with ENOENT. set: null
// text deletes the keyword; 0, or non-zero with errno.
int dynamic_cfg_get_string(dynamic_cfg_context *ctx, char key1, char key2, std::span<char> buf);
int dynamic_cfg_set_string(dynamic_cfg_context *ctx, char key1, char key2, const char *text);
int c7a2_dynamic_cfg_set_string(dynamic_cfg_context *ctx, char key1, char key2, const char *text);
int brena_dynamic_cfg_set_string(dynamic_cfg_context *ctx, char key1, char key2, const char *text);

// The controller's NVRAM partition type under which C7A2 adapters hold an
// image type, or 0 when they hold none.
uint32_t nvram_part_type_from_image_type(image_type_e type);
