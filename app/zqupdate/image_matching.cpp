/*
 * Chooses, for one catalogue entry on one port, the image it is compared with. For a boot ROM
 * restore it is the erase image, when the bundle metadata gives a version. Otherwise it is the
 * user's image when its header fits the entry, else the entry's built-in image when its kind
 * option is set. Once a user image is given, it is the only candidate after the restore case. The
 * erase image lives in static storage that each populate_erase_image call refills, so only the
 * latest returned pointer is current.
 */
#include "image_matching.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "base/scoped_errno.h"
#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "firmware/firmware_types.h"
#include "zqupdate_options.h"

// Indexed like all_firmware_ops; match_firmware hands out the element at the same index as the
// entry.
zqupdate_image_t default_images[NUM_FIRMWARE_OPS];

namespace {

uint32_t erase_image_data = 0xFFFFFFFF;
uint8_t erase_image_hdr[IMAGE_HEADER_SIZE];
zqupdate_image_t erase_image;

// A restore needs both bits; either one alone takes the ordinary path.
constexpr uint32_t RESTORE_BOOTROM_MASK = OPTION_BOOTROM | OPTION_RESTORE_BOOTROM;

// The kind option that lets a built-in image serve an entry of this type.
uint32_t required_kind_bit(uint32_t type) {
  switch (type) {
    case IMAGE_TYPE_PHY: return OPTION_PHY;
    case IMAGE_TYPE_BOOTROM: return OPTION_BOOTROM;
    case IMAGE_TYPE_MCFW: return OPTION_MC;
    case IMAGE_TYPE_FPGA: return OPTION_FPGA;
    case IMAGE_TYPE_FPGA_BACKUP: return OPTION_FPGADIAG;
    case IMAGE_TYPE_FCFW: return OPTION_FC;
    case IMAGE_TYPE_CPLD: return OPTION_CPLD;
    case IMAGE_TYPE_MUMFW: return OPTION_MUM;
    case IMAGE_TYPE_UEFIROM: return OPTION_UEFI;
    case IMAGE_TYPE_BUNDLE: return OPTION_BUNDLE;
    default: return 0;
  }
}

// An exact type and subtype match comes first. Failing that, an iPXE boot ROM may serve a Dorran
// boot ROM entry.
bool match_user_image(const firmware_ops *op, zqupdate_image_t *image) {
  image_header_t header;
  if (!image_get_header(image, &header)) return false;
  if (header.ih_type == op->type && header.ih_subtype == op->subtype) return true;
  if (header.ih_type == IMAGE_TYPE_BOOTROM && match_ipxe_firmware(op, image)) {
    // The iPXE image serves the later board too; it says so from now on.
    header.ih_subtype = op->subtype;
    image_set_header(image, header);
    return true;
  }
  return false;
}

}  // namespace

bool match_ipxe_firmware(const firmware_ops *op, const zqupdate_image_t *image) {
  image_header_t header;
  if (!version_is_ipxe(get_image_version(image)) || !image_get_header(image, &header)) return false;
  return op->type == header.ih_type &&
         (op->subtype == IMAGE_SUBTYPE_BOOTROM_DORRAN || op->subtype == IMAGE_SUBTYPE_BOOTROM_DORRAN2);
}

zqupdate_image_t *populate_erase_image(uint32_t subtype, firmware_version version) {
  put_le32(erase_image_hdr + offsetof(image_header_t, ih_subtype), subtype);
  put_le16(erase_image_hdr + offsetof(image_header_t, ih_code_version_a), version.a);
  put_le16(erase_image_hdr + offsetof(image_header_t, ih_code_version_b), version.b);
  put_le16(erase_image_hdr + offsetof(image_header_t, ih_code_version_c), version.c);
  put_le16(erase_image_hdr + offsetof(image_header_t, ih_code_version_d), version.d);
  // The record is cleared on each call, so no field from an earlier fill survives.
  // reflash_header_len stays 0 while the header pointer is set.
  std::memset(&erase_image, 0, sizeof erase_image);
  erase_image.format = IMAGE_FORMAT_UNSIGNED;
  erase_image.raw_image = reinterpret_cast<uint8_t *>(&erase_image_data);
  erase_image.raw_image_len = sizeof erase_image_data;
  erase_image.reflash_header = erase_image_hdr;
  erase_image.reflash_header_len = 0;
  return &erase_image;
}

bool match_firmware(zqu_device *dev, size_t ops_idx, zqupdate_image_t *image, uint32_t firmware_types,
                    zqupdate_image_t **image_out, int *read_error) {
  const firmware_ops *op = all_firmware_ops[ops_idx];
  *image_out = nullptr;
  if (read_error) *read_error = 0;
  // When the read fails with EPERM, or gives no version, the restore case is dropped and the user
  // or built-in image is tried.
  if (op->type == IMAGE_TYPE_BOOTROM && (firmware_types & RESTORE_BOOTROM_MASK) == RESTORE_BOOTROM_MASK) {
    assert(dev);
    firmware_version version;
    keep_errno keep;
    int rc = bundle_meta_read_version(dev, IMAGE_TYPE_BOOTROM, &version);
    // Guessing the built-in image in place of a version the adapter records
    // but that could not be read would report a restore that never happened.
    if (rc < 0 && errno != EPERM) {
      if (read_error) *read_error = errno;
      return false;
    }
    if (rc > 0 && !version_is_null(version)) {
      *image_out = populate_erase_image(op->subtype, version);
      return true;
    }
  }
  // With a user image, the built-in one is never considered, even when the user image does not
  // fit.
  if (image) {
    if (!match_user_image(op, image)) return false;
    *image_out = image;
    return true;
  }
  uint32_t bit = required_kind_bit(op->type);
  if (!bit || !(firmware_types & bit)) return false;
  *image_out = &default_images[ops_idx];
  return true;
}
