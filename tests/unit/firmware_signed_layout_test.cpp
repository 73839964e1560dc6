/*
 * Checks how signed_image_build_partition lays a parsed signed image into a partition buffer.
 * SetUp wraps a 300-byte reflash code in a signed image and records the lengths of its five parts:
 * code L, CMS header M, reflash header H, trailer T and signature S. The tests do four things:
 * read back each part and its 32-byte chunk header, follow the header chain from the last 32
 * bytes, probe the exact size limit, and pass in an unsigned image.
 */
#include "image/firmware_signed_layout.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "unit/image_builder.h"

namespace {

using der::bytes;

class SignedLayout : public testing::Test {
 protected:
  void SetUp() override {
    image_builder::reflash_shape want;
    want.code = image_builder::code_of_length(300);
    file_ = image_builder::make_signed_image(image_builder::make_reflash_image(want));
    // Parsing may print, so stdout is captured to keep that text out of the test log.
    // GetCapturedStdout ends the capture and the text is dropped.
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_image_from_buffer(file_, &image_), 0);
    testing::internal::GetCapturedStdout();
    L = image_.image_code_len;
    M = image_.cms_header_len;
    H = image_.reflash_header_len;
    T = image_.reflash_trailer_len;
    S = image_.signature_len;
  }

  // The smallest partition the build accepts: the five parts plus five 32-byte chunk headers (5 ×
  // 32 = 160).
  size_t needed() const { return L + M + H + T + S + 160; }

  static bytes slice(const uint8_t *at, size_t len) { return bytes(at, at + len); }

  bytes file_;
  zqupdate_image_t image_{};
  size_t L = 0, M = 0, H = 0, T = 0, S = 0;
};

// Decodes the 32-byte header at offset at, then checks its fixed fields and the chunk id, data
// offset and length it records.
void expect_chunk(const bytes &part, size_t at, uint32_t id, size_t offset, size_t len) {
  SCOPED_TRACE(testing::Message() << "chunk header at " << at);
  const signed_image_chunk_hdr_t h = signed_image_chunk_hdr_decode(part.data() + at);
  EXPECT_EQ(h.magic, 0xC7A25161u);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.id, id);
  EXPECT_EQ(h.offset, offset);
  EXPECT_EQ(h.len, len);
  EXPECT_EQ(h.reserved[0] | h.reserved[1] | h.reserved[2], 0u);
}

TEST_F(SignedLayout, PlacesEveryChunkAndFillsTheRestWithOnes) {
  // The buffer starts as zeros, so the 0xFF filler before the final header must be written by the
  // build. Code sits at 0 and each later part follows a 32-byte header. The CMS header's own chunk
  // header takes the last 32 bytes.
  const size_t P = needed() + 1000;
  bytes part(P, 0x00);
  ASSERT_EQ(signed_image_build_partition(&image_, part), 0);

  EXPECT_EQ(slice(part.data(), L), slice(image_.image_code, L));
  expect_chunk(part, L, SIGNED_IMAGE_CHUNK_REFLASH_TRAILER, L + M + H + 96, T);
  EXPECT_EQ(slice(part.data() + L + 32, M), slice(image_.cms_header, M));
  expect_chunk(part, L + 32 + M, SIGNED_IMAGE_CHUNK_REFLASH_HEADER, L + M + 64, H);
  EXPECT_EQ(slice(part.data() + L + M + 64, H), slice(image_.reflash_header, H));
  expect_chunk(part, L + M + H + 64, SIGNED_IMAGE_CHUNK_IMAGE, 0, L);
  EXPECT_EQ(slice(part.data() + L + M + H + 96, T), slice(image_.reflash_trailer, T));
  expect_chunk(part, L + M + H + T + 96, SIGNED_IMAGE_CHUNK_SIGNATURE, L + M + H + T + 128, S);
  EXPECT_EQ(slice(part.data() + L + M + H + T + 128, S), slice(image_.signature, S));
  expect_chunk(part, P - 32, SIGNED_IMAGE_CHUNK_CMS_HEADER, L + 32, M);

  const size_t used_end = L + M + H + T + S + 128;
  EXPECT_EQ(slice(part.data() + used_end, P - 32 - used_end), bytes(P - 32 - used_end, 0xFF));
}

// Following the chunk headers from the last 32 bytes, as the adapter does,
// gives back the signed file byte for byte.
TEST_F(SignedLayout, ChunkChainReassemblesTheSignedFile) {
  bytes part(needed() + 77);
  ASSERT_EQ(signed_image_build_partition(&image_, part), 0);

  bytes chunks[NUM_SIGNED_IMAGE_CHUNKS];
  size_t hdr_at = part.size() - SIGNED_IMAGE_CHUNK_HDR_SIZE;
  for (uint32_t expected : {0u, 1u, 2u, 3u, 4u}) {
    const signed_image_chunk_hdr_t h = signed_image_chunk_hdr_decode(part.data() + hdr_at);
    ASSERT_EQ(h.magic, SIGNED_IMAGE_CHUNK_HDR_MAGIC);
    ASSERT_EQ(h.id, expected);
    // Guards the slice below, so a bad offset or length fails the test instead of reading past the
    // buffer.
    ASSERT_LE(size_t{h.offset} + h.len, part.size());
    chunks[h.id] = slice(part.data() + h.offset, h.len);
    // Every header but the first lies right after the data of the chunk
    // before it in id order.
    hdr_at = size_t{h.offset} + h.len;
  }
  // Ids run in this order: CMS header, reflash header, image code, reflash trailer, signature.
  // Joined in id order they give back the signed file.
  const bytes rebuilt = der::cat({chunks[0], chunks[1], chunks[2], chunks[3], chunks[4]});
  EXPECT_EQ(rebuilt, file_);
}

TEST_F(SignedLayout, NeedsRoomForAllPartsAndFiveHeaders) {
  bytes exact(needed());
  EXPECT_EQ(signed_image_build_partition(&image_, exact), 0);
  expect_chunk(exact, exact.size() - 32, SIGNED_IMAGE_CHUNK_CMS_HEADER, L + 32, M);

  // A buffer one byte short must fail with EFBIG and leave every byte at its 0x5A fill.
  bytes small(needed() - 1, 0x5A);
  errno = 0;
  EXPECT_EQ(signed_image_build_partition(&image_, small), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(small, bytes(needed() - 1, 0x5A));
}

TEST(SignedLayoutInput, OnlySignedImagesHaveALayout) {
  bytes reflash = image_builder::make_reflash_image();
  zqupdate_image_t im{};
  ASSERT_EQ(init_image_from_buffer(reflash, &im), 0);
  bytes part(4096);
  errno = 0;
  // An unsigned reflash image parses but has no signed parts, so the build refuses it with EINVAL.
  EXPECT_EQ(signed_image_build_partition(&im, part), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
