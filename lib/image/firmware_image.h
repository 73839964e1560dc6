// The reflash image container (header, code, CRC-32 trailer), signed images
// wrapping one, and raw iPXE boot ROMs given a made-up header. A parsed
// image is a record whose pointers point into one caller-owned buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "firmware/firmware_version.h"

struct firmware_ops;

inline constexpr uint32_t IMAGE_HEADER_MAGIC = 0x0106F1A5;
// Header version of the images the tool makes itself from a partition.
inline constexpr uint32_t IMAGE_HEADER_VERSION = 4;

// The reflash image header as it lies on file and flash, little-endian.
// Never overlay it on a buffer: decode and encode it with the helpers below.
// The controller version words each also read as a short word followed by two
// bytes of the extra version; the accessors below give those parts.
struct image_header_t {
  uint32_t ih_magic;
  uint32_t ih_version;
  uint32_t ih_type;
  uint32_t ih_subtype;
  uint32_t ih_code_size;
  uint32_t ih_size;
  uint32_t ih_controller_version_min;
  uint32_t ih_controller_version_max;
  uint16_t ih_code_version_a;
  uint16_t ih_code_version_b;
  uint16_t ih_code_version_c;
  uint16_t ih_code_version_d;
};

inline constexpr size_t IMAGE_HEADER_SIZE = 40;
static_assert(sizeof(image_header_t) == IMAGE_HEADER_SIZE);
static_assert(offsetof(image_header_t, ih_magic) == 0);
static_assert(offsetof(image_header_t, ih_version) == 4);
static_assert(offsetof(image_header_t, ih_type) == 8);
static_assert(offsetof(image_header_t, ih_subtype) == 12);
static_assert(offsetof(image_header_t, ih_code_size) == 16);
static_assert(offsetof(image_header_t, ih_size) == 20);
static_assert(offsetof(image_header_t, ih_controller_version_min) == 24);
static_assert(offsetof(image_header_t, ih_controller_version_max) == 28);
static_assert(offsetof(image_header_t, ih_code_version_a) == 32);
static_assert(offsetof(image_header_t, ih_code_version_b) == 34);
static_assert(offsetof(image_header_t, ih_code_version_c) == 36);
static_assert(offsetof(image_header_t, ih_code_version_d) == 38);

// Byte 24 is the low byte of the little-endian word at 24, so the parts of
// the controller version words are bit fields of the decoded words.
inline uint16_t ih_controller_version_min_short(const image_header_t &h) {
  return static_cast<uint16_t>(h.ih_controller_version_min);
}
inline uint8_t ih_extra_version_a(const image_header_t &h) {
  return static_cast<uint8_t>(h.ih_controller_version_min >> 16);
}
inline uint8_t ih_extra_version_b(const image_header_t &h) {
  return static_cast<uint8_t>(h.ih_controller_version_min >> 24);
}
inline uint16_t ih_controller_version_max_short(const image_header_t &h) {
  return static_cast<uint16_t>(h.ih_controller_version_max);
}
inline uint8_t ih_extra_version_c(const image_header_t &h) {
  return static_cast<uint8_t>(h.ih_controller_version_max >> 16);
}
inline uint8_t ih_extra_version_d(const image_header_t &h) {
  return static_cast<uint8_t>(h.ih_controller_version_max >> 24);
}

// The longest file an image can be. No partition of any firmware kind on
// these adapters takes more than 64 MiB (their flash parts are smaller); a
// file holds one partition's image with its header and trailer, or a signed
// one's envelope and signature too, for which 64 KiB is ample. A longer
// file is none of ours, whatever it starts with, and is refused from its
// size: reading it would only spend the host's memory.
inline constexpr size_t IMAGE_PARTITION_MAX_SIZE = size_t{64} << 20;
inline constexpr size_t IMAGE_FILE_MAX_SIZE = IMAGE_PARTITION_MAX_SIZE + (size_t{64} << 10);

// The CRC trailer that follows the code.
struct image_trailer_t {
  uint32_t crc32;
};
inline constexpr size_t IMAGE_TRAILER_SIZE = 4;
static_assert(sizeof(image_trailer_t) == IMAGE_TRAILER_SIZE);
static_assert(offsetof(image_trailer_t, crc32) == 0);

// bytes must hold IMAGE_HEADER_SIZE readable (or writable) bytes.
image_header_t image_header_decode(const uint8_t *bytes);
void image_header_encode(const image_header_t &header, uint8_t *bytes);
image_trailer_t image_trailer_decode(const uint8_t *bytes);
void image_trailer_encode(const image_trailer_t &trailer, uint8_t *bytes);

enum image_format_e {
  IMAGE_FORMAT_NO_IMAGE = 0,
  IMAGE_FORMAT_INVALID = 1,
  IMAGE_FORMAT_UNSIGNED = 2,
  IMAGE_FORMAT_SIGNED = 3,
};

// A parsed image. Every pointer points into raw_image's buffer, except the
// made-up header of an iPXE image. The record does not own the buffer.
struct zqupdate_image_t {
  image_format_e format;
  uint8_t *raw_image;
  size_t raw_image_len;
  uint8_t *cms_header;  // signed only
  size_t cms_header_len;
  uint8_t *reflash_header;  // image_header_t bytes
  size_t reflash_header_len;
  uint8_t *image_code;
  size_t image_code_len;
  uint8_t *reflash_trailer;  // image_trailer_t bytes
  size_t reflash_trailer_len;
  uint8_t *signature;  // signed only
  size_t signature_len;
  // Set when reflash_header is a heap block of the record's own (iPXE).
  bool header_allocated;
};

// Parses an unsigned or signed image held in buffer. 0, or -1 with errno
// EINVAL; on a CRC mismatch the record keeps what was filled in. The signed
// path prints the CMS parser's messages on standard output.
int init_image_from_buffer(std::span<uint8_t> buffer, zqupdate_image_t *image);

// Wraps a raw iPXE boot ROM (PCI expansion ROM, starting 0x55 0xAA) with a
// made-up boot ROM header of version 9.9.9.9999. 0, or -1 with errno EINVAL
// (not such a ROM) or ENOMEM. Release the record with image_release.
int init_ipxe_image_from_buffer(std::span<uint8_t> buffer, zqupdate_image_t *image);

// Prepares a catalogue entry's built-in image record: an empty slot gives
// IMAGE_FORMAT_NO_IMAGE and 0. -1 with errno EINVAL for an invalid image.
int init_image_from_fw_ops(const firmware_ops *entry, zqupdate_image_t *image);

// Frees what the record itself allocated (the made-up iPXE header); the
// buffer stays its owner's.
void image_release(zqupdate_image_t *image);

// The decoded header of a parsed image; false when the record has none.
bool image_get_header(const zqupdate_image_t *image, image_header_t *header);
// Rewrites the record's header bytes (for example a matched subtype, or the
// installed version stored into a read-back copy). False without a header.
bool image_set_header(zqupdate_image_t *image, const image_header_t &header);

// The header's code version, or the null version when there is no image or
// no header.
firmware_version get_image_version(const zqupdate_image_t *image);
// The four extra-version bytes widened to 16 bits each, or the null version.
firmware_version get_image_extra_version(const zqupdate_image_t *image);
