// Opening, sharing, syncing and closing the in-memory dynamic configuration.
#include "config/dynamic_cfg.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "base/scoped_errno.h"
#include "base/utils.h"
#include "config/dynamic_cfg_internal.h"
#include "config/vpd.h"
#include "device/zqu_device_shared.h"
#include "nv/nv_shared.h"
#include "nv/partition_cache.h"

namespace {

bool is_c7a2_generation(uint32_t type) {
  // Brena, and any other type, keeps one partition per port.
  return type == ZQU_DEVICE_TYPE_CALDER || type == ZQU_DEVICE_TYPE_DORRAN || type == ZQU_DEVICE_TYPE_DORRAN2;
}

// The part another port of this adapter already has open for the same
// partition, or null. All such ports must agree on it.
dynamic_cfg_part *shared_part(zqu_device *dev, nv_part_type type) {
  // A port with no master_port checks only itself; otherwise every port on the master's list is
  // checked, and since a new part is loaded only when none is found, any second match must be the
  // same part.
  dynamic_cfg_part *found = nullptr;
  auto consider = [&](const zqu_device *port) {
    const dynamic_cfg_context *ctx = port->dyn_context;
    if (!ctx || ctx->part->nv_type != type) return;
    assert(!found || found == ctx->part);
    found = ctx->part;
  };
  if (!dev->master_port) {
    consider(dev);
    return found;
  }
  for (zqu_sll *node = dev->master_port->ports.head; node; node = node->next) consider(zqu_device_from_node(node));
  return found;
}

// Each pointer may still be null, from calloc, when a load fails part-way, so this also serves as
// the deleter for a half-built part.
void free_part(dynamic_cfg_part *part) {
  std::free(part->buffer);
  std::free(part->on_flash);
  if (part->nv) nv_close(part->nv);
  std::free(part);
}

// A part no port has open yet: the partition opened (on C7A2 through any
// port of the adapter), read whole into a new buffer once, and decoded.
dynamic_cfg_part *load_part(zqu_device *dev, nv_part_type type, bool c7a2) {
  // Every early return below frees what has been set so far through free_part; release() hands the
  // part out only after decoding succeeded.
  owned<dynamic_cfg_part, free_part> part(static_cast<dynamic_cfg_part *>(std::calloc(1, sizeof(dynamic_cfg_part))));
  if (!part) return nullptr;
  part->is_c7a2 = c7a2;
  part->nv_type = type;
  part->nv = dynamic_cfg_open_partition(dev, type);
  if (!part->nv) return nullptr;
  part->buffer_size = nv_part_size(part->nv);
  // At least one byte is asked for, so a zero-size partition still gets a non-null buffer and is
  // not mistaken for an allocation failure.
  part->buffer = static_cast<uint8_t *>(std::malloc(part->buffer_size ? part->buffer_size : 1));
  if (!part->buffer) return nullptr;
  // Copied at once, because bytes from the partition cache stay valid only until the next lookup.
  const uint8_t *on_flash = partition_cache_read(part->nv, dev, type, 0, dynamic_cfg_owner(dev));
  if (!on_flash) return nullptr;
  std::memcpy(part->buffer, on_flash, part->buffer_size);
  // Kept as read: a copy that cannot be had only costs the next sync a read.
  part->on_flash = static_cast<uint8_t *>(std::malloc(part->buffer_size ? part->buffer_size : 1));
  if (part->on_flash) std::memcpy(part->on_flash, on_flash, part->buffer_size);
  if (dynamic_cfg_decode(part.get()) != 0) return nullptr;
  return part.release();
}

void quiet_progress(const char *, int) {}

}  // namespace

partition_owner dynamic_cfg_owner(const zqu_device *dev) {
  return is_c7a2_generation(zqu_device_type(dev)) ? partition_owner::adapter : partition_owner::port;
}

int tlv_rc_to_errno(int rc) {
  switch (rc) {
    case TLV_OK: return 0;
    case TLV_NOT_FOUND: errno = ENOENT; return -1;
    case TLV_NO_SPACE: errno = ENOSPC; return -1;
    case TLV_BAD_ARG:
    case TLV_CORRUPT_BLOCK: errno = EINVAL; return -1;
  }
  // An unlisted code fails the assert in builds with asserts enabled and otherwise reads as
  // EINVAL.
  assert(!"TLV result out of range");
  errno = EINVAL;
  return -1;
}

dynamic_cfg_context *dynamic_cfg_open(zqu_device *dev, nv_part_type type) {
  uint32_t generation = zqu_device_type(dev);
  // Relies on the device type codes rising with generation: any type code at or above Dorran2's
  // accepts the defaults partition.
  bool defaults_ok = type == NV_PART_DYNAMIC_CFG_DEFAULTS && generation >= ZQU_DEVICE_TYPE_DORRAN2;
  if (type != NV_PART_DYNAMIC_CFG && !defaults_ok) return nullptr;

  heap_ptr<dynamic_cfg_context> ctx(static_cast<dynamic_cfg_context *>(std::calloc(1, sizeof(dynamic_cfg_context))));
  if (!ctx) return nullptr;
  ctx->zqu_dev = dev;
  bool c7a2 = is_c7a2_generation(generation);
  // Only C7A2 looks for a part another port already holds; a fresh part starts with refcnt 0 from
  // calloc, so its first opener makes it 1.
  dynamic_cfg_part *part = c7a2 ? shared_part(dev, type) : nullptr;
  if (!part) part = load_part(dev, type, c7a2);
  if (!part) return nullptr;
  part->refcnt++;
  ctx->part = part;
  dynamic_cfg_check_dyn_vpd(ctx.get());
  // Published only after everything else succeeded, so shared_part never sees a half-opened
  // context.
  dev->dyn_context = ctx.get();
  return ctx.release();
}

void dynamic_cfg_close(dynamic_cfg_context *ctx) {
  dynamic_cfg_part *part = ctx->part;
  assert(part->refcnt > 0);
  if (--part->refcnt == 0) free_part(part);
  // Cleared only if the port still points at this context, since a later open on the same port may
  // have replaced it.
  if (ctx->zqu_dev->dyn_context == ctx) ctx->zqu_dev->dyn_context = nullptr;
  std::free(ctx);
}

int dynamic_cfg_write_part(dynamic_cfg_part *part, progress_fn progress) {
  uint32_t size = static_cast<uint32_t>(part->buffer_size);
  int rc = nv_write_over(part->nv, {part->buffer, size}, true, part->on_flash, progress);
  // After a failure the partition may hold anything: the next sync learns
  // it from the flash. After a success it holds the buffer.
  if (rc != 0) {
    std::free(part->on_flash);
    part->on_flash = nullptr;
  } else if (part->on_flash) {
    // Keeps on_flash equal to what was just written, so the next sync compares against it; a part
    // that had no copy keeps none.
    std::memcpy(part->on_flash, part->buffer, size);
  }
  return rc;
}

void dynamic_cfg_forget_flash(dynamic_cfg_context *ctx) {
  std::free(ctx->part->on_flash);
  ctx->part->on_flash = nullptr;
}

int dynamic_cfg_sync(dynamic_cfg_context *ctx, progress_fn progress) {
  if (dynamic_cfg_sync_prepare(ctx) != 0) return -1;
  return dynamic_cfg_sync_write(ctx, progress);
}

int dynamic_cfg_sync_prepare(dynamic_cfg_context *ctx) {
  // The format was chosen from the port's IDs; from IDs that were not read
  // it may be the other generation's, which must never reach the flash.
  if (!zqu_device_id_known(ctx->zqu_dev)) {
    errno = ENODEV;
    return -1;
  }
  // The C7A2 preparation can fail; the Brena step cannot.
  if (ctx->part->is_c7a2) return c7a2_dynamic_cfg_prepare_sync(ctx->part);
  brena_dynamic_cfg_seal(ctx->part);
  return 0;
}

int dynamic_cfg_sync_write(dynamic_cfg_context *ctx, progress_fn progress) {
  // Checked again because a caller may run write alone, after a separate prepare.
  if (!zqu_device_id_known(ctx->zqu_dev)) {
    errno = ENODEV;
    return -1;
  }
  // A null callback is replaced by a no-op, so the writer always receives a callable function.
  return dynamic_cfg_write_part(ctx->part, progress ? progress : quiet_progress);
}

std::span<const uint8_t> dynamic_cfg_flash_bytes(dynamic_cfg_context *ctx) {
  dynamic_cfg_part *part = ctx->part;
  const uint8_t *bytes = part->on_flash;
  // Falls back to the partition cache when the copy was dropped by a failed write or forget_flash,
  // or never made at load.
  if (!bytes) bytes = partition_cache_read(part->nv, ctx->zqu_dev, part->nv_type, 0, dynamic_cfg_owner(ctx->zqu_dev));
  if (!bytes) return {};
  return {bytes, part->buffer_size};
}

nv_context *dynamic_cfg_open_partition(zqu_device *dev, nv_part_type type) {
  // Brena opens this port's own partition; C7A2 goes through nv_open_ports, which may use any port
  // of the adapter, and which port it used is not kept.
  if (dynamic_cfg_owner(dev) == partition_owner::port) return nv_open(dev, type, 0);
  const zqu_device *used = nullptr;
  return nv_open_ports(dev, type, 0, &used, false);
}

uint8_t *dyn_vpd_buffer(dynamic_cfg_context *ctx) {
  return ctx->part->is_c7a2 ? c7a2_dyn_vpd_buffer(ctx) : brena_dyn_vpd_buffer(ctx);
}

size_t dyn_vpd_available_len(dynamic_cfg_context *ctx) {
  dynamic_cfg_part *part = ctx->part;
  if (!part->buffer) return 0;
  if (part->is_c7a2) return c7a2_dyn_vpd_available_len(ctx);
  // The Brena dynamic VPD length is a little-endian word at offset 12 of the header in the buffer.
  return get_le32(part->buffer + offsetof(brena_mc_dynamic_config_hdr_t, dynamic_vpd_length));
}

void reset_dyn_vpd(dynamic_cfg_context *ctx) {
  if (ctx->part->is_c7a2)
    c7a2_reset_dyn_vpd(ctx);
  else
    brena_reset_dyn_vpd(ctx);
}

void dynamic_cfg_check_dyn_vpd(dynamic_cfg_context *ctx) {
  // Holds errno steady so that the VPD check made during open cannot change what open's caller
  // sees; a missing or invalid record is replaced only in memory, and reaches flash only with a
  // sync.
  keep_errno keep;
  const uint8_t *record = dyn_vpd_buffer(ctx);
  if (!record || !vpd_is_valid({record, dyn_vpd_available_len(ctx)})) reset_dyn_vpd(ctx);
}

int dynamic_cfg_decode(dynamic_cfg_part *part) {
  return part->is_c7a2 ? c7a2_dynamic_cfg_decode(part) : brena_dynamic_cfg_decode(part);
}

std::span<uint8_t> dynamic_cfg_get_buf(dynamic_cfg_context *ctx) { return {ctx->part->buffer, ctx->part->buffer_size}; }
