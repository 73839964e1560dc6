#include "nv_fwops.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "base/messages.h"
#include "base/owned.h"
#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "device/zqu_device.h"
#include "image/firmware_signed_layout.h"
#include "nv/nv.h"
#include "nv_fwops_steps.h"

namespace {

void no_progress(const char *, int) {}

// The NV layer wants a callback it can always call.
progress_fn or_silent(progress_fn progress) { return progress ? progress : no_progress; }

}  // namespace

nv_part_type image_part_type(uint32_t type) {
  switch (type) {
    case IMAGE_TYPE_PHY: return NV_PART_PHY;
    case IMAGE_TYPE_BOOTROM: return NV_PART_BOOTROM;
    case IMAGE_TYPE_MCFW: return NV_PART_MCFW;
    case IMAGE_TYPE_FPGA: return NV_PART_FPGA;
    case IMAGE_TYPE_FPGA_BACKUP: return NV_PART_FPGA_BACKUP;
    case IMAGE_TYPE_FCFW: return NV_PART_FCFW;
    case IMAGE_TYPE_CPLD: return NV_PART_CPLD;
    case IMAGE_TYPE_MUMFW: return NV_PART_MUMFW;
    case IMAGE_TYPE_UEFIROM: return NV_PART_UEFI;
    case IMAGE_TYPE_BUNDLE: return NV_PART_BUNDLE;
    default: break;
  }
  // The catalogue holds no other type: reaching here is a broken table, and
  // guessing a partition could write firmware over the wrong one.
  assert(!"invalid firmware image type");
  std::fputs("invalid firmware image type\n", stderr);
  std::abort();
}

dorran_mc_status_hdr_t dorran_mc_status_hdr_decode(const uint8_t *bytes) {
  dorran_mc_status_hdr_t h;
  h.magic = get_le32(bytes + offsetof(dorran_mc_status_hdr_t, magic));
  h.length = get_le32(bytes + offsetof(dorran_mc_status_hdr_t, length));
  h.last_update_err = get_le32(bytes + offsetof(dorran_mc_status_hdr_t, last_update_err));
  h.last_verify_result = get_le32(bytes + offsetof(dorran_mc_status_hdr_t, last_verify_result));
  h.current_security_level = get_le32(bytes + offsetof(dorran_mc_status_hdr_t, current_security_level));
  return h;
}

bool nv_fw_match_device(const firmware_ops *ops, zqu_device *dev) {
  return nv_exists(dev, image_part_type(ops->type), ops->subtype, nullptr);
}

nv_fw_context *nv_fw_open(const firmware_ops *ops, zqu_device *dev) {
  heap_ptr<nv_fw_context> handle(static_cast<nv_fw_context *>(std::calloc(1, sizeof(nv_fw_context))));
  if (!handle) return nullptr;
  handle->nv = nv_open(dev, image_part_type(ops->type), ops->subtype);
  if (!handle->nv) return nullptr;
  handle->dev = dev;
  handle->ops = ops;
  return handle.release();
}

void nv_fw_close(nv_fw_context *handle) {
  if (!handle) return;
  nv_close(handle->nv);
  std::free(handle);
}

firmware_version nv_fw_get_version(nv_fw_context *handle, dynamic_cfg_context *dynamic_cfg) {
  // Ports without a dynamic configuration keep no record: unknown.
  if (!dynamic_cfg) return FIRMWARE_VERSION_NULL;
  return dynamic_cfg_get_version(dynamic_cfg, static_cast<image_type_e>(handle->ops->type));
}

zqupdate_image_t *nv_fw_read_image(nv_fw_context *handle, progress_fn) {
  const firmware_ops *ops = handle->ops;
  if (ops->flags & firmware_w_req_wait_platform) mc_wait_ready();

  size_t part_size = nv_part_size(handle->nv);
  if (part_size > UINT32_MAX - IMAGE_HEADER_SIZE - IMAGE_TRAILER_SIZE) {
    errno = EFBIG;
    return nullptr;
  }
  heap_ptr<zqupdate_image_t> image(static_cast<zqupdate_image_t *>(std::calloc(1, sizeof(zqupdate_image_t))));
  if (!image) return nullptr;
  size_t total = IMAGE_HEADER_SIZE + part_size + IMAGE_TRAILER_SIZE;
  heap_ptr<uint8_t> buf(static_cast<uint8_t *>(std::malloc(total)));
  if (!buf) return nullptr;

  image_header_t header{};
  header.ih_magic = IMAGE_HEADER_MAGIC;
  header.ih_version = IMAGE_HEADER_VERSION;
  header.ih_type = ops->type;
  header.ih_subtype = ops->subtype;
  header.ih_code_size = static_cast<uint32_t>(part_size);
  header.ih_size = IMAGE_HEADER_SIZE;
  image_header_encode(header, buf.get());

  if (nv_read_all(handle->nv, {buf.get() + IMAGE_HEADER_SIZE, part_size}) < 0) return nullptr;
  put_le32(buf.get() + IMAGE_HEADER_SIZE + part_size, crc32_partial({buf.get(), IMAGE_HEADER_SIZE + part_size}, 0));
  if (init_image_from_buffer({buf.get(), total}, image.get()) < 0) return nullptr;
  // The record points into the buffer and now owns it (raw_image).
  buf.release();
  return image.release();
}

namespace {

// The controller's update error for an image it accepts signed only. The
// caller takes it for EPERM, which is what it means.
constexpr uint32_t UPDATE_ERR_SIGNED_ONLY = 1;

enum class update_status { accepted, refused, unreadable };

// What the controller says about the update just made, from the status
// partition of whichever port of the adapter carries it: accepted too when
// it keeps no record. Otherwise errno is set after printing why.
update_status check_update_status(nv_fw_context *handle) {
  const zqu_device *status_dev = nullptr;
  if (!nv_exists(handle->dev, NV_PART_STATUS, 0, &status_dev) || !status_dev) return update_status::accepted;

  owned<nv_context, nv_close> status(nv_open(status_dev, NV_PART_STATUS, 0));
  if (!status) {
    print_error("%s: Could not open status partition for reading\n", status_dev->netif_name);
    return update_status::unreadable;
  }
  uint8_t raw[DORRAN_MC_STATUS_HDR_SIZE] = {};
  size_t want = std::min(nv_part_size(status.get()), DORRAN_MC_STATUS_HDR_SIZE);
  ssize_t got = nv_read(status.get(), {raw, want}, 0);
  if (got != static_cast<ssize_t>(want)) {
    // A short read leaves errno as it was; it must not pass for EINVAL.
    if (got >= 0) errno = EIO;
    if (errno == EINVAL) return update_status::accepted;
    print_error("%s: Could not read status from status partition\n", status_dev->netif_name);
    return update_status::unreadable;
  }
  status.reset();

  dorran_mc_status_hdr_t hdr = dorran_mc_status_hdr_decode(raw);
  if (hdr.magic != DORRAN_MC_STATUS_MAGIC || hdr.length <= DORRAN_MC_STATUS_VERDICT_AFTER)
    return update_status::accepted;
  if (hdr.last_update_err == UPDATE_ERR_SIGNED_ONLY) {
    std::fputs("ERROR: Adapter may require a signed update. Please check that a signed image is\nbeing used.\n",
               stderr);
    errno = EPERM;
    return update_status::refused;
  }
  if (hdr.last_update_err != 0) {
    std::fprintf(stderr, "%s: An error occurred when finishing the update\n", status_dev->netif_name);
    // The number is the controller's, not the system's: read as an errno it
    // would name some unrelated failure.
    std::fprintf(stderr,
                 zq_text("%1$s: The adapter reports update error %2$u, a code whose meaning this tool does not "
                         "know\n"),
                 status_dev->netif_name, hdr.last_update_err);
    errno = EIO;
    return update_status::refused;
  }
  if (hdr.last_verify_result > 1) {
    fw_report_verify_result(hdr.last_verify_result);
    errno = EINVAL;
    return update_status::refused;
  }
  return update_status::accepted;
}

// The bytes that go to flash for an image, and the buffer they lie in when
// it is not the image's own.
struct image_on_flash {
  std::span<const uint8_t> bytes;
  heap_ptr<uint8_t> layout;
};

// A signed controller firmware image is laid out over the whole partition in
// a new buffer, a signed image of any other kind goes as its file, and an
// unsigned one as its code alone. None, with errno, when it cannot be laid
// out.
std::optional<image_on_flash> flash_contents(nv_fw_context *handle, const zqupdate_image_t *image) {
  if (image->format != IMAGE_FORMAT_SIGNED) return image_on_flash{{image->image_code, image->image_code_len}, {}};
  if (handle->ops->type != IMAGE_TYPE_MCFW) return image_on_flash{{image->raw_image, image->raw_image_len}, {}};
  size_t part_size = nv_part_size(handle->nv);
  heap_ptr<uint8_t> buf(static_cast<uint8_t *>(std::malloc(part_size ? part_size : 1)));
  if (!buf) return std::nullopt;
  // Refused before anything is written (EFBIG when it does not fit): a cut
  // layout would leave the adapter without a bootable controller image.
  if (signed_image_build_partition(image, {buf.get(), part_size}) < 0) return std::nullopt;
  std::span<const uint8_t> bytes{buf.get(), part_size};
  return image_on_flash{bytes, std::move(buf)};
}

// Raises what a written image still needs to `need`, never lowers it.
void needs(nv_fw_context *handle, fw_activation need) {
  if (need > handle->activation) handle->activation = need;
}

// The actions the kind needs once its new image is on flash. EOPNOTSUPP is
// not a failure: the message tells the user what is left to do.
int run_follow_ups(nv_fw_context *handle, progress_fn progress) {
  uint32_t flags = handle->ops->flags;
  const char *name = handle->dev->netif_name;
  handle->activation = FW_ACTIVATION_NONE;
  if (flags & firmware_w_req_cpld_program) {
    progress(zq_text("Complete"), 100);
    if (mc_cpld_program(handle, progress) < 0) {
      handle->failed_after_write = nv_fw_after_write::cpld_program;
      if (errno != EOPNOTSUPP) return -1;
      std::fprintf(stderr, zq_text("%s: CPLD not updated - operation unsupported by this OS\n"), name);
      needs(handle, FW_ACTIVATION_POWER_CYCLE_REQUIRED);
    } else {
      needs(handle, FW_ACTIVATION_DONE);
    }
  }
  if (flags & firmware_w_req_hxe_reset) {
    progress(zq_text("Complete"), 100);
    if (mc_hxe_reset(handle, progress) < 0) {
      handle->failed_after_write = nv_fw_after_write::hxe_reset;
      if (errno != EOPNOTSUPP) return -1;
      std::fprintf(stderr,
                   zq_text("%s: HXE is still running the old firmware version.\nTo complete this firmware "
                           "upgrade, you must reload the HXE.\n"),
                   name);
      needs(handle, FW_ACTIVATION_RESET_REQUIRED);
    } else {
      needs(handle, FW_ACTIVATION_DONE);
    }
  }
  if (flags & firmware_w_req_mc_reset) {
    progress(zq_text("Complete"), 100);
    if (mc_reset(handle, progress) < 0) {
      handle->failed_after_write = nv_fw_after_write::adapter_reset;
      if (errno != EOPNOTSUPP) return -1;
      std::fprintf(stderr,
                   zq_text("%s: adapter is still running the old firmware version.\nTo complete this firmware "
                           "upgrade, you must power-off and then power-on the\nsystem or the network adapter.\n"),
                   name);
      needs(handle, FW_ACTIVATION_POWER_CYCLE_REQUIRED);
      handle->failed_after_write = nv_fw_after_write::none;
      return 0;
    }
    needs(handle, FW_ACTIVATION_DONE);
  } else if (flags & firmware_w_req_mum_reset) {
    // No request resets the micro-controller alone: it starts the new
    // image when the board next powers up.
    needs(handle, FW_ACTIVATION_POWER_CYCLE_REQUIRED);
  }
  handle->failed_after_write = nv_fw_after_write::none;
  return 0;
}

}  // namespace

fw_activation nv_fw_activation(const nv_fw_context *handle) { return handle->activation; }

int nv_fw_write_image(nv_fw_context *handle, const zqupdate_image_t *image, bool full_erase, progress_fn progress) {
  progress = or_silent(progress);
  handle->failed_after_write = nv_fw_after_write::none;
  if (handle->ops->flags & firmware_w_req_wait_platform) mc_wait_ready();

  std::optional<image_on_flash> contents = flash_contents(handle, image);
  if (!contents) return -1;
  if (contents->bytes.size() > UINT32_MAX) {
    errno = EFBIG;
    return -1;
  }
  int rc = nv_write_all(handle->nv, contents->bytes, full_erase, progress);
  int write_errno = errno;
  bool on_flash = rc == 0 || handle->nv->written_before_failure;
  contents.reset();

  // The controller's verdict counts even when the write itself failed: it
  // says why, where the write's own error may not.
  update_status verdict = check_update_status(handle);
  if (verdict == update_status::refused) return -1;
  if (on_flash && (rc < 0 || verdict == update_status::unreadable))
    handle->failed_after_write = rc < 0 ? nv_fw_after_write::reopen : nv_fw_after_write::status_read;
  // A write that failed failed for its own reason, which a status read that
  // failed after it must not take the place of.
  if (rc < 0) errno = write_errno;
  if (rc < 0 || verdict == update_status::unreadable) return -1;
  return run_follow_ups(handle, progress);
}

const char *nv_fw_failed_after_write(const nv_fw_context *handle) {
  switch (handle->failed_after_write) {
    case nv_fw_after_write::none: return nullptr;
    case nv_fw_after_write::reopen: return zq_text_noop("opening its partition again");
    case nv_fw_after_write::status_read: return zq_text_noop("reading the adapter's update status");
    case nv_fw_after_write::cpld_program: return zq_text_noop("programming the CPLD");
    case nv_fw_after_write::hxe_reset: return zq_text_noop("resetting the HXE");
    case nv_fw_after_write::adapter_reset: return zq_text_noop("resetting the adapter");
  }
  return nullptr;
}
