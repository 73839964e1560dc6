/*
 * Turns a caller's byte buffer into a zqupdate_image_t whose pointers mark the header region, code
 * and CRC-32 trailer. For an unsigned image these lie at the start of the buffer; for a signed one
 * they lie inside the content that cms_parse locates. Raw PCI boot ROMs instead get a zeroed heap
 * header of their own, which image_release frees. Header and trailer fields move between bytes and
 * structs through the little-endian decode and encode helpers. The header accessors work on any
 * record with a header pointer, and writing one changes whatever buffer that pointer points into.
 */
#include "image/firmware_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/utils.h"
#include "firmware/firmware_ops.h"
#include "image/cms_parser.h"

namespace {

// The two bytes every PCI expansion ROM must begin with, compared by memcmp in
// init_ipxe_image_from_buffer.
constexpr uint8_t pci_rom_signature[2] = {0x55, 0xAA};

// The unsigned-image test: big enough for a header, the magic, and room for
// header region, code and trailer (added in 64 bits so huge sizes cannot wrap).
int validate_unsigned_buffer(const uint8_t *buffer, size_t length) {
  if (length < IMAGE_HEADER_SIZE) return -1;
  const image_header_t h = image_header_decode(buffer);
  if (h.ih_magic != IMAGE_HEADER_MAGIC) return -1;
  // For example, ih_size 40 and ih_code_size 1000 need 40 + 1000 + 4 = 1044 bytes, so a 1043-byte
  // buffer fails.
  const uint64_t needed = uint64_t{h.ih_size} + h.ih_code_size + IMAGE_TRAILER_SIZE;
  return needed <= length ? 0 : -1;
}

int fail_invalid() {
  errno = EINVAL;
  return -1;
}

}  // namespace

// Reads each field at its offsetof position as little-endian, so the result does not depend on
// host byte order. The header's static_asserts pin those offsets.
image_header_t image_header_decode(const uint8_t *bytes) {
  image_header_t h;
  h.ih_magic = get_le32(bytes + offsetof(image_header_t, ih_magic));
  h.ih_version = get_le32(bytes + offsetof(image_header_t, ih_version));
  h.ih_type = get_le32(bytes + offsetof(image_header_t, ih_type));
  h.ih_subtype = get_le32(bytes + offsetof(image_header_t, ih_subtype));
  h.ih_code_size = get_le32(bytes + offsetof(image_header_t, ih_code_size));
  h.ih_size = get_le32(bytes + offsetof(image_header_t, ih_size));
  h.ih_controller_version_min = get_le32(bytes + offsetof(image_header_t, ih_controller_version_min));
  h.ih_controller_version_max = get_le32(bytes + offsetof(image_header_t, ih_controller_version_max));
  h.ih_code_version_a = get_le16(bytes + offsetof(image_header_t, ih_code_version_a));
  h.ih_code_version_b = get_le16(bytes + offsetof(image_header_t, ih_code_version_b));
  h.ih_code_version_c = get_le16(bytes + offsetof(image_header_t, ih_code_version_c));
  h.ih_code_version_d = get_le16(bytes + offsetof(image_header_t, ih_code_version_d));
  return h;
}

void image_header_encode(const image_header_t &h, uint8_t *bytes) {
  put_le32(bytes + offsetof(image_header_t, ih_magic), h.ih_magic);
  put_le32(bytes + offsetof(image_header_t, ih_version), h.ih_version);
  put_le32(bytes + offsetof(image_header_t, ih_type), h.ih_type);
  put_le32(bytes + offsetof(image_header_t, ih_subtype), h.ih_subtype);
  put_le32(bytes + offsetof(image_header_t, ih_code_size), h.ih_code_size);
  put_le32(bytes + offsetof(image_header_t, ih_size), h.ih_size);
  put_le32(bytes + offsetof(image_header_t, ih_controller_version_min), h.ih_controller_version_min);
  put_le32(bytes + offsetof(image_header_t, ih_controller_version_max), h.ih_controller_version_max);
  put_le16(bytes + offsetof(image_header_t, ih_code_version_a), h.ih_code_version_a);
  put_le16(bytes + offsetof(image_header_t, ih_code_version_b), h.ih_code_version_b);
  put_le16(bytes + offsetof(image_header_t, ih_code_version_c), h.ih_code_version_c);
  put_le16(bytes + offsetof(image_header_t, ih_code_version_d), h.ih_code_version_d);
}

image_trailer_t image_trailer_decode(const uint8_t *bytes) {
  return image_trailer_t{get_le32(bytes + offsetof(image_trailer_t, crc32))};
}

void image_trailer_encode(const image_trailer_t &trailer, uint8_t *bytes) {
  put_le32(bytes + offsetof(image_trailer_t, crc32), trailer.crc32);
}

int init_image_from_buffer(std::span<uint8_t> file, zqupdate_image_t *image) {
  uint8_t *buffer = file.data();
  size_t length = file.size();
  if (buffer == nullptr || image == nullptr) return fail_invalid();

  *image = zqupdate_image_t{};
  image->format = IMAGE_FORMAT_INVALID;

  uint8_t *header;
  // The unsigned test runs first, so a buffer that passes it is never parsed as a CMS envelope.
  if (validate_unsigned_buffer(buffer, length) == 0) {
    image->format = IMAGE_FORMAT_UNSIGNED;
    header = buffer;
  } else {
    uint32_t content_offset = 0;
    uint32_t content_length = 0;
    // cms_parse reports where the wrapped content lies; any failure it reports ends here as
    // EINVAL.
    if (cms_parse(buffer, length, &content_offset, &content_length) != 0) return fail_invalid();
    // The walker keeps the content inside the first TLV, but a record that
    // points outside its buffer must never be possible.
    if (uint64_t{content_offset} + content_length > length) return fail_invalid();
    if (validate_unsigned_buffer(buffer + content_offset, content_length) != 0) return fail_invalid();
    image->format = IMAGE_FORMAT_SIGNED;
    image->cms_header = buffer;
    image->cms_header_len = content_offset;
    image->signature = buffer + content_offset + content_length;
    // For example, content_offset 100, content_length 1044 and length 1400 give cms_header_len
    // 100, signature at 1144 and signature_len 256.
    image->signature_len = length - (size_t{content_offset} + content_length);
    header = buffer + content_offset;
  }

  // header is the buffer start or the content start. With ih_size 40 and ih_code_size 1000, the
  // code starts at header+40 and the trailer at header+1040.
  const image_header_t h = image_header_decode(header);
  image->raw_image = buffer;
  image->raw_image_len = length;
  image->reflash_header = header;
  image->reflash_header_len = h.ih_size;
  image->image_code = header + h.ih_size;
  image->image_code_len = h.ih_code_size;
  image->reflash_trailer = header + h.ih_size + h.ih_code_size;
  image->reflash_trailer_len = IMAGE_TRAILER_SIZE;

  // The CRC is chained: the header region is hashed from seed 0, then the code continues from that
  // value, and the trailer is left out. On a mismatch the format and pointers stay filled in.
  uint32_t crc = crc32_partial({image->reflash_header, image->reflash_header_len}, 0);
  crc = crc32_partial({image->image_code, image->image_code_len}, crc);
  if (crc != image_trailer_decode(image->reflash_trailer).crc32) return fail_invalid();
  return 0;
}

int init_ipxe_image_from_buffer(std::span<uint8_t> rom, zqupdate_image_t *image) {
  uint8_t *buffer = rom.data();
  size_t length = rom.size();
  if (buffer == nullptr || image == nullptr || length < sizeof pci_rom_signature ||
      memcmp(buffer, pci_rom_signature, sizeof pci_rom_signature) != 0)
    return fail_invalid();
  // The header's code size is a 32-bit field; a longer ROM cannot be described.
  if (length > UINT32_MAX) return fail_invalid();

  // calloc zeroes the block, so every field not set below, magic and version included, stays 0.
  // The block lies outside rom.
  auto *header = static_cast<uint8_t *>(calloc(1, IMAGE_HEADER_SIZE));
  if (header == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  image_header_t h{};
  h.ih_type = 2;     // boot ROM
  h.ih_subtype = 6;  // matching rewrites it to fit the adapter
  h.ih_size = IMAGE_HEADER_SIZE;
  h.ih_code_size = static_cast<uint32_t>(length);
  h.ih_code_version_a = FIRMWARE_VERSION_IPXE.a;
  h.ih_code_version_b = FIRMWARE_VERSION_IPXE.b;
  h.ih_code_version_c = FIRMWARE_VERSION_IPXE.c;
  h.ih_code_version_d = FIRMWARE_VERSION_IPXE.d;
  image_header_encode(h, header);

  *image = zqupdate_image_t{};
  image->format = IMAGE_FORMAT_UNSIGNED;
  image->raw_image = buffer;
  image->raw_image_len = length;
  // The code is the whole ROM, including its 0x55 0xAA bytes. reflash_trailer stays null with
  // length 0, and no CRC is checked.
  image->image_code = buffer;
  image->image_code_len = length;
  image->reflash_header = header;
  image->reflash_header_len = IMAGE_HEADER_SIZE;
  image->header_allocated = true;
  return 0;
}

int init_image_from_fw_ops(const firmware_ops *entry, zqupdate_image_t *image) {
  // An empty slot sets only the format; the record's other fields are left as they were.
  if (entry->default_image.image_data == nullptr) {
    image->format = IMAGE_FORMAT_NO_IMAGE;
    return 0;
  }
  if (init_image_from_buffer({entry->default_image.image_data, entry->default_image.image_size}, image) != 0)
    return fail_invalid();
  return 0;
}

void image_release(zqupdate_image_t *image) {
  // Clearing both the pointer and the flag makes a second call do nothing. Records parsed from a
  // buffer have the flag false and are left alone.
  if (image == nullptr || !image->header_allocated) return;
  free(image->reflash_header);
  image->reflash_header = nullptr;
  image->header_allocated = false;
}

bool image_get_header(const zqupdate_image_t *image, image_header_t *header) {
  // The format test matters for records from an empty catalogue slot, whose other fields are not
  // reset.
  if (image == nullptr || image->format == IMAGE_FORMAT_NO_IMAGE || image->reflash_header == nullptr)
    return false;
  *header = image_header_decode(image->reflash_header);
  return true;
}

bool image_set_header(zqupdate_image_t *image, const image_header_t &header) {
  if (image == nullptr || image->format == IMAGE_FORMAT_NO_IMAGE || image->reflash_header == nullptr)
    return false;
  // Encodes straight into the bytes reflash_header points at, which for a parsed image is the
  // caller's buffer. The trailer's CRC is not recomputed here.
  image_header_encode(header, image->reflash_header);
  return true;
}

firmware_version get_image_version(const zqupdate_image_t *image) {
  image_header_t h;
  if (!image_get_header(image, &h)) return FIRMWARE_VERSION_NULL;
  return {h.ih_code_version_a, h.ih_code_version_b, h.ih_code_version_c, h.ih_code_version_d};
}

firmware_version get_image_extra_version(const zqupdate_image_t *image) {
  image_header_t h;
  if (!image_get_header(image, &h)) return FIRMWARE_VERSION_NULL;
  return {ih_extra_version_a(h), ih_extra_version_b(h), ih_extra_version_c(h), ih_extra_version_d(h)};
}
