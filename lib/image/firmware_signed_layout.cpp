/*
 * Lays a parsed signed image out over a whole partition buffer: the code at offset 0, then each
 * remaining part placed right after its own 32-byte chunk header, and the CMS header's chunk
 * header in the last 32 bytes. Every chunk header records its part's offset from the partition
 * start and its length. The decode and encode helpers move those headers between bytes and structs
 * as little-endian words.
 */
#include "image/firmware_signed_layout.h"

#include <cerrno>
#include <cstring>

#include "base/utils.h"

namespace {

// Reserved words stay 0. The 32-bit casts lose nothing, because the caller has already refused
// partitions larger than UINT32_MAX.
void put_chunk(uint8_t *part, uint64_t at, uint32_t id, uint64_t offset, uint64_t len) {
  signed_image_chunk_hdr_t hdr{};
  hdr.magic = SIGNED_IMAGE_CHUNK_HDR_MAGIC;
  hdr.version = SIGNED_IMAGE_CHUNK_HDR_VERSION;
  hdr.id = id;
  hdr.offset = static_cast<uint32_t>(offset);
  hdr.len = static_cast<uint32_t>(len);
  signed_image_chunk_hdr_encode(hdr, part + at);
}

// A zero-length part skips memcpy, so an empty part's pointer is never read.
void put_data(uint8_t *part, uint64_t at, const uint8_t *data, size_t len) {
  if (len != 0) memcpy(part + at, data, len);
}

}  // namespace

signed_image_chunk_hdr_t signed_image_chunk_hdr_decode(const uint8_t *bytes) {
  signed_image_chunk_hdr_t h;
  h.magic = get_le32(bytes + offsetof(signed_image_chunk_hdr_t, magic));
  h.version = get_le32(bytes + offsetof(signed_image_chunk_hdr_t, version));
  h.id = get_le32(bytes + offsetof(signed_image_chunk_hdr_t, id));
  h.offset = get_le32(bytes + offsetof(signed_image_chunk_hdr_t, offset));
  h.len = get_le32(bytes + offsetof(signed_image_chunk_hdr_t, len));
  for (size_t i = 0; i < 3; ++i)
    h.reserved[i] = get_le32(bytes + offsetof(signed_image_chunk_hdr_t, reserved) + 4 * i);
  return h;
}

void signed_image_chunk_hdr_encode(const signed_image_chunk_hdr_t &h, uint8_t *bytes) {
  put_le32(bytes + offsetof(signed_image_chunk_hdr_t, magic), h.magic);
  put_le32(bytes + offsetof(signed_image_chunk_hdr_t, version), h.version);
  put_le32(bytes + offsetof(signed_image_chunk_hdr_t, id), h.id);
  put_le32(bytes + offsetof(signed_image_chunk_hdr_t, offset), h.offset);
  put_le32(bytes + offsetof(signed_image_chunk_hdr_t, len), h.len);
  for (size_t i = 0; i < 3; ++i)
    put_le32(bytes + offsetof(signed_image_chunk_hdr_t, reserved) + 4 * i, h.reserved[i]);
}

int signed_image_build_partition(const zqupdate_image_t *image, std::span<uint8_t> partition) {
  uint8_t *part = partition.data();
  size_t part_size = partition.size();
  if (image == nullptr || part == nullptr || image->format != IMAGE_FORMAT_SIGNED) {
    errno = EINVAL;
    return -1;
  }
  constexpr uint64_t C = SIGNED_IMAGE_CHUNK_HDR_SIZE;
  const uint64_t L = image->image_code_len;
  const uint64_t M = image->cms_header_len;
  const uint64_t H = image->reflash_header_len;
  const uint64_t T = image->reflash_trailer_len;
  const uint64_t S = image->signature_len;
  // Chunk offsets are 32-bit, so a partition past 4 GiB cannot be described.
  if (L + M + H + T + S + SIGNED_IMAGE_LAYOUT_OVERHEAD > part_size || part_size > UINT32_MAX) {
    errno = EFBIG;
    return -1;
  }

  // Gaps between chunks and the last header read as erased flash.
  memset(part, 0xFF, part_size);
  put_data(part, 0, image->image_code, L);
  // With L 1000, M 100, H 40, T 4, S 256 and C 32: this header sits at 1000 and points to 1236,
  // the CMS data at 1032, the header data at 1164, the signature at 1272..1528, and the CMS chunk
  // header at part_size-32. The partition therefore needs at least 1560 bytes.
  put_chunk(part, L, SIGNED_IMAGE_CHUNK_REFLASH_TRAILER, L + M + H + 3 * C, T);
  put_data(part, L + C, image->cms_header, M);
  put_chunk(part, L + C + M, SIGNED_IMAGE_CHUNK_REFLASH_HEADER, L + M + 2 * C, H);
  put_data(part, L + M + 2 * C, image->reflash_header, H);
  put_chunk(part, L + M + H + 2 * C, SIGNED_IMAGE_CHUNK_IMAGE, 0, L);
  put_data(part, L + M + H + 3 * C, image->reflash_trailer, T);
  put_chunk(part, L + M + H + T + 3 * C, SIGNED_IMAGE_CHUNK_SIGNATURE, L + M + H + T + 4 * C, S);
  put_data(part, L + M + H + T + 4 * C, image->signature, S);
  put_chunk(part, part_size - C, SIGNED_IMAGE_CHUNK_CMS_HEADER, L + C, M);
  return 0;
}
