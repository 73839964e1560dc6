// How a signed controller firmware image lies in its flash partition: the
// five parts of the image as chunks, each found through a 32-byte chunk
// header, with the code at the start of the partition and the header of the
// CMS header chunk in the partition's last 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/firmware_image.h"

inline constexpr uint32_t SIGNED_IMAGE_CHUNK_HDR_MAGIC = 0xC7A25161;
inline constexpr uint32_t SIGNED_IMAGE_CHUNK_HDR_VERSION = 1;

enum signed_image_chunk_id : uint32_t {
  SIGNED_IMAGE_CHUNK_CMS_HEADER = 0,
  SIGNED_IMAGE_CHUNK_REFLASH_HEADER = 1,
  SIGNED_IMAGE_CHUNK_IMAGE = 2,
  SIGNED_IMAGE_CHUNK_REFLASH_TRAILER = 3,
  SIGNED_IMAGE_CHUNK_SIGNATURE = 4,
  NUM_SIGNED_IMAGE_CHUNKS = 5,
};

// On-flash record, little-endian; encode and decode it with the helpers.
struct signed_image_chunk_hdr_t {
  uint32_t magic;
  uint32_t version;
  uint32_t id;
  uint32_t offset;  // from the start of the partition
  uint32_t len;
  uint32_t reserved[3];
};

inline constexpr size_t SIGNED_IMAGE_CHUNK_HDR_SIZE = 32;
static_assert(sizeof(signed_image_chunk_hdr_t) == SIGNED_IMAGE_CHUNK_HDR_SIZE);
static_assert(offsetof(signed_image_chunk_hdr_t, magic) == 0);
static_assert(offsetof(signed_image_chunk_hdr_t, version) == 4);
static_assert(offsetof(signed_image_chunk_hdr_t, id) == 8);
static_assert(offsetof(signed_image_chunk_hdr_t, offset) == 12);
static_assert(offsetof(signed_image_chunk_hdr_t, len) == 16);
static_assert(offsetof(signed_image_chunk_hdr_t, reserved) == 20);

// Room the five chunk headers take besides the data.
inline constexpr size_t SIGNED_IMAGE_LAYOUT_OVERHEAD = NUM_SIGNED_IMAGE_CHUNKS * SIGNED_IMAGE_CHUNK_HDR_SIZE;

signed_image_chunk_hdr_t signed_image_chunk_hdr_decode(const uint8_t *bytes);
void signed_image_chunk_hdr_encode(const signed_image_chunk_hdr_t &hdr, uint8_t *bytes);

// Fills part (the whole partition) with the partition image
// of a parsed signed image; 0xFF wherever no chunk lies. 0, or -1 with errno
// EINVAL (not a parsed signed image) or EFBIG (its parts and chunk headers
// do not fit the partition; part is left untouched).
int signed_image_build_partition(const zqupdate_image_t *image, std::span<uint8_t> partition);
