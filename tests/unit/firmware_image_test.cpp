/*
 * Tests how raw bytes become a zqupdate_image_t. An unsigned reflash image is a header region of
 * 40 or more bytes, the code, and a 4-byte trailer whose CRC covers the header region and the
 * code; parsing fills the record with pointers into the caller's buffer and rejects damage with -1
 * and EINVAL. A buffer that is not a well-formed unsigned image goes to the CMS parser, which
 * accepts a signed wrapper whose content is itself a valid reflash image and leaves the signature
 * bytes unchecked. iPXE expansion ROMs get a made-up header, and catalogue entries yield either
 * their default image or no image.
 */
#include "image/firmware_image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "firmware/firmware_ops.h"
#include "unit/image_builder.h"

namespace {

using der::bytes;
using image_builder::make_reflash_image;
using image_builder::make_signed_image;
using image_builder::reflash_shape;

// Parses a copy the size of the input, so that a read past the end is a
// sanitizer fault rather than a silent read of the vector's spare room.
struct parsed {
  // The copy that is parsed; the record's pointers point into it.
  bytes buf;
  zqupdate_image_t image{};
  int rc = 0;
  int err = 0;
  std::string out;
};

// errno is zeroed before the call and read right after it, before the stdout capture ends, so
// p.err is what the parser set.
parsed parse_image(const bytes &input) {
  parsed p;
  p.buf = input;
  p.buf.shrink_to_fit();
  testing::internal::CaptureStdout();
  errno = 0;
  // An empty vector's data() is not reliably null, so an empty input is passed as an explicit null
  // pointer.
  p.rc = init_image_from_buffer({p.buf.empty() ? nullptr : p.buf.data(), p.buf.size()}, &p.image);
  p.err = errno;
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// Writes a little-endian 32-bit value at a byte offset, to alter header fields in place.
void put32(bytes &b, size_t at, uint32_t v) { put_le32(b.data() + at, v); }

TEST(ImageHeader, DecodesLittleEndianFieldsAndVersionParts) {
  bytes raw(IMAGE_HEADER_SIZE);
  // Each byte holds its offset plus one, so a decoded field shows where it was read from: bytes 1
  // to 4 give magic 0x04030201, ih_subtype comes from offsets 12 to 15, ih_size from 20 to 23 and
  // ih_code_version_d from 38 and 39.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
  const image_header_t h = image_header_decode(raw.data());
  EXPECT_EQ(h.ih_magic, 0x04030201u);
  EXPECT_EQ(h.ih_subtype, 0x100F0E0Du);
  EXPECT_EQ(h.ih_size, 0x18171615u);
  EXPECT_EQ(ih_controller_version_min_short(h), 0x1A19);
  EXPECT_EQ(ih_extra_version_a(h), 27);
  EXPECT_EQ(ih_extra_version_b(h), 28);
  EXPECT_EQ(ih_controller_version_max_short(h), 0x1E1D);
  EXPECT_EQ(ih_extra_version_c(h), 31);
  EXPECT_EQ(ih_extra_version_d(h), 32);
  EXPECT_EQ(h.ih_code_version_a, 0x2221);
  EXPECT_EQ(h.ih_code_version_d, 0x2827);

  bytes again(IMAGE_HEADER_SIZE);
  // Encoding the decoded header must give back the same bytes, so decode and encode lay out every
  // field alike.
  image_header_encode(h, again.data());
  EXPECT_EQ(again, raw);
}

TEST(UnsignedImage, ParsesIntoRecordPointingIntoBuffer) {
  reflash_shape want;
  want.type = 2;
  want.subtype = 6;
  want.version = {1, 2, 3, 4};
  want.extra[0] = 5, want.extra[1] = 6, want.extra[2] = 7, want.extra[3] = 8;
  parsed p = parse_image(make_reflash_image(want));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.out, "");
  const zqupdate_image_t &im = p.image;
  EXPECT_EQ(im.format, IMAGE_FORMAT_UNSIGNED);
  // Nothing is copied: each part of the record points into the parsed buffer, with the trailer
  // right after the code.
  EXPECT_EQ(im.raw_image, p.buf.data());
  EXPECT_EQ(im.raw_image_len, p.buf.size());
  EXPECT_EQ(im.reflash_header, p.buf.data());
  EXPECT_EQ(im.reflash_header_len, 40u);
  EXPECT_EQ(im.image_code, p.buf.data() + 40);
  EXPECT_EQ(im.image_code_len, want.code.size());
  EXPECT_EQ(im.reflash_trailer, p.buf.data() + 40 + want.code.size());
  EXPECT_EQ(im.reflash_trailer_len, 4u);
  EXPECT_EQ(im.cms_header, nullptr);
  EXPECT_EQ(im.signature, nullptr);

  image_header_t h;
  ASSERT_TRUE(image_get_header(&im, &h));
  EXPECT_EQ(h.ih_type, 2u);
  EXPECT_EQ(h.ih_subtype, 6u);
  EXPECT_EQ(compare_versions(get_image_version(&im), {1, 2, 3, 4}), 0);
  EXPECT_EQ(compare_versions(get_image_extra_version(&im), {5, 6, 7, 8}), 0);
}

TEST(UnsignedImage, SetHeaderRewritesTheBufferBytes) {
  parsed p = parse_image(make_reflash_image());
  ASSERT_EQ(p.rc, 0);
  image_header_t h;
  ASSERT_TRUE(image_get_header(&p.image, &h));
  h.ih_code_version_d = 77;
  // image_set_header encodes straight into the buffer, so code_version_d lands at offset 38 as a
  // little-endian 16-bit value.
  ASSERT_TRUE(image_set_header(&p.image, h));
  EXPECT_EQ(get_le16(p.buf.data() + 38), 77);
}

// What each malformed or unusual unsigned image gives. Rejected images fall
// through to the CMS parser, whose lines come first.
struct unsigned_case {
  const char *name;
  std::function<bytes()> make;
  bool accepted;
  const char *stdout_text;
};

bytes valid() { return make_reflash_image(); }

TEST(UnsignedImage, EdgeCases) {
  const unsigned_case cases[] = {
      {"trailing bytes ignored",
       [] {
         bytes b = valid();
         // Bytes after the trailer lie outside the parsed image and do not affect acceptance.
         b.insert(b.end(), 100, 0x77);
         return b;
       },
       true, ""},
      {"longer header region",
       [] {
         reflash_shape s;
         s.ih_size = 64;
         return make_reflash_image(s);
       },
       true, ""},
      {"empty code",
       [] {
         reflash_shape s;
         s.code = {};
         return make_reflash_image(s);
       },
       true, ""},
      {"flipped bit in header",
       [] {
         bytes b = valid();
         // Offset 8 lies in the header, 42 in the code and the last byte in the trailer; each flip
         // fails the CRC without sending the buffer to the CMS parser, so nothing is printed.
         b[8] ^= 0x01;
         return b;
       },
       false, ""},
      {"flipped bit in code",
       [] {
         bytes b = valid();
         b[42] ^= 0x80;
         return b;
       },
       false, ""},
      {"flipped bit in trailer",
       [] {
         bytes b = valid();
         b.back() ^= 0x10;
         return b;
       },
       false, ""},
      {"one byte short",
       [] {
         // A buffer shorter than its header region, code and trailer add up to is not taken as an
         // unsigned image, so the CMS parser runs and complains.
         bytes b = valid();
         b.pop_back();
         return b;
       },
       false, "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"39 bytes",
       [] {
         bytes b = valid();
         b.resize(39);
         return b;
       },
       false, "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"wrong magic",
       [] {
         bytes b = valid();
         // A wrong first byte spoils the magic.
         b[0] = 0xA4;
         return b;
       },
       false, "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"sizes that wrap in 32 bits",
       [] {
         bytes b = valid();
         // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32-bit arithmetic, a sum that would fit the buffer;
         // the parser must reject the true sum instead.
         put32(b, 20, 0xFFFFFFF0u);  // ih_size
         put32(b, 16, 0x20u);        // ih_code_size
         return b;
       },
       false, "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"code size past the end",
       [] {
         bytes b = valid();
         put32(b, 16, 0xFFFFFFFFu);
         return b;
       },
       false, "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"header region past the end",
       [] {
         bytes b = valid();
         // A header region as long as the whole buffer leaves no room for code and trailer.
         put32(b, 20, static_cast<uint32_t>(b.size()));
         return b;
       },
       false, "ASN: Error: Length encoding too big (unsupported)\nFailed to parse signed image: 2\n"},
      {"empty buffer", [] { return bytes{}; }, false, ""},
      {"short garbage", [] { return bytes{0x30, 0x03, 0x02}; }, false, "Failed to parse signed image: 2\n"},
  };
  for (const unsigned_case &c : cases) {
    SCOPED_TRACE(c.name);
    parsed p = parse_image(c.make());
    if (c.accepted) {
      EXPECT_EQ(p.rc, 0);
      EXPECT_EQ(p.image.format, IMAGE_FORMAT_UNSIGNED);
    } else {
      EXPECT_EQ(p.rc, -1);
      EXPECT_EQ(p.err, EINVAL);
    }
    EXPECT_EQ(p.out, c.stdout_text);
  }
}

TEST(UnsignedImage, LongerHeaderRegionIsCoveredByTheCrcAndSkippedByTheCode) {
  reflash_shape s;
  // A 64-byte header region: 40 header bytes, then 24 bytes that the code pointer skips.
  s.ih_size = 64;
  bytes b = make_reflash_image(s);
  parsed p = parse_image(b);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.image.reflash_header_len, 64u);
  EXPECT_EQ(p.image.image_code, p.buf.data() + 64);
  EXPECT_EQ(bytes(p.image.image_code, p.image.image_code + p.image.image_code_len), s.code);

  // The CRC also covers the skipped bytes, so damaging one of them rejects the image.
  b[50] ^= 0x04;  // inside the region, past the 40-byte header
  EXPECT_EQ(parse_image(b).rc, -1);
}

TEST(UnsignedImage, CrcMismatchKeepsTheFilledRecord) {
  bytes b = valid();
  // Byte 45 is in the code; the record is filled before the CRC fails, so its pointers stay set
  // despite the -1.
  b[45] ^= 0xFF;
  parsed p = parse_image(b);
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.image.format, IMAGE_FORMAT_UNSIGNED);
  EXPECT_EQ(p.image.image_code, p.buf.data() + 40);
}

TEST(ImageBuffer, NullArgumentsAreInvalid) {
  bytes b = valid();
  zqupdate_image_t im{};
  errno = 0;
  // A null pointer with a nonzero length, and a null record, are both EINVAL.
  EXPECT_EQ(init_image_from_buffer({static_cast<uint8_t *>(nullptr), 10}, &im), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(init_image_from_buffer(b, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SignedImage, ContentIsTheReflashImageAndTheRestIsSignature) {
  const bytes reflash = make_reflash_image();
  size_t offset = 0;
  // offset receives where the reflash content starts inside the signed file.
  const bytes file = make_signed_image(reflash, {}, &offset);
  parsed p = parse_image(file);
  ASSERT_EQ(p.rc, 0) << p.out;
  EXPECT_EQ(p.out, "");
  const zqupdate_image_t &im = p.image;
  EXPECT_EQ(im.format, IMAGE_FORMAT_SIGNED);
  EXPECT_EQ(im.raw_image, p.buf.data());
  EXPECT_EQ(im.raw_image_len, file.size());
  // The CMS header is everything before the content, the reflash trailer is the content's last 4
  // bytes, and the signature is everything after the content.
  EXPECT_EQ(im.cms_header, p.buf.data());
  EXPECT_EQ(im.cms_header_len, offset);
  EXPECT_EQ(im.reflash_header, p.buf.data() + offset);
  EXPECT_EQ(im.reflash_header_len, 40u);
  EXPECT_EQ(im.image_code, p.buf.data() + offset + 40);
  EXPECT_EQ(im.reflash_trailer, p.buf.data() + offset + reflash.size() - 4);
  EXPECT_EQ(im.signature, p.buf.data() + offset + reflash.size());
  EXPECT_EQ(im.signature_len, file.size() - offset - reflash.size());
}

TEST(SignedImage, GarbageSignatureMaterialIsLeftToTheAdapter) {
  image_builder::cms_shape want;
  // 33 bytes of 0xC3 after the ContentInfo still parse successfully and are counted in
  // signature_len.
  want.after_content_info = bytes(33, 0xC3);
  const bytes reflash = make_reflash_image();
  size_t offset = 0;
  const bytes file = make_signed_image(reflash, want, &offset);
  parsed p = parse_image(file);
  ASSERT_EQ(p.rc, 0) << p.out;
  EXPECT_EQ(p.image.signature_len, file.size() - offset - reflash.size());
}

TEST(SignedImage, ContentMustBeAValidReflashImage) {
  struct signed_case {
    const char *name;
    bytes content;
    image_builder::cms_shape want;
  };
  bytes bad_crc = make_reflash_image();
  // Byte 41 is in the code, so only the CRC is wrong.
  bad_crc[41] ^= 1;
  bytes short_content = make_reflash_image();
  short_content.pop_back();
  image_builder::cms_shape no_econtent;
  // A signed wrapper that carries no encapsulated content.
  no_econtent.with_econtent = false;
  const signed_case cases[] = {
      {"content with a bad CRC", bad_crc, {}},
      {"content one byte short", short_content, {}},
      {"content not an image", bytes(64, 0x42), {}},
      {"no content at all", make_reflash_image(), no_econtent},
  };
  for (const signed_case &c : cases) {
    SCOPED_TRACE(c.name);
    parsed p = parse_image(make_signed_image(c.content, c.want));
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.err, EINVAL);
    // Unlike rejected unsigned images, a rejected signed one prints nothing.
    EXPECT_EQ(p.out, "");
  }
}

TEST(IpxeImage, WrapsAnExpansionRomWithAMadeUpHeader) {
  // 2 is the shortest ROM that still holds the 0x55 0xAA signature.
  for (size_t len : {size_t{2}, size_t{3}, size_t{4096}}) {
    bytes rom(len, 0x11);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    zqupdate_image_t im{};
    ASSERT_EQ(init_ipxe_image_from_buffer(rom, &im), 0);
    EXPECT_EQ(im.format, IMAGE_FORMAT_UNSIGNED);
    EXPECT_EQ(im.raw_image, rom.data());
    EXPECT_EQ(im.image_code, rom.data());
    EXPECT_EQ(im.raw_image_len, len);
    EXPECT_EQ(im.image_code_len, len);
    EXPECT_EQ(im.reflash_header_len, 40u);
    // The ROM has no trailer; its header is made up, with magic 0, type 2, subtype 6, size 40 and
    // the ROM's length as code size.
    EXPECT_EQ(im.reflash_trailer, nullptr);
    EXPECT_EQ(im.reflash_trailer_len, 0u);
    image_header_t h;
    ASSERT_TRUE(image_get_header(&im, &h));
    EXPECT_EQ(h.ih_magic, 0u);
    EXPECT_EQ(h.ih_type, 2u);
    EXPECT_EQ(h.ih_subtype, 6u);
    EXPECT_EQ(h.ih_size, 40u);
    EXPECT_EQ(h.ih_code_size, len);
    EXPECT_TRUE(version_is_ipxe(get_image_version(&im)));
    EXPECT_TRUE(version_is_null(get_image_extra_version(&im)));
    // Release clears the made-up header pointer.
    image_release(&im);
    EXPECT_EQ(im.reflash_header, nullptr);
  }
}

TEST(IpxeImage, RefusesWhatIsNotAnExpansionRom) {
  bytes swapped = {0xAA, 0x55, 0x00};
  bytes one = {0x55};
  bytes reflash = make_reflash_image();
  zqupdate_image_t im{};
  // Refused: the signature bytes swapped, a single byte, and a reflash image, which is not a ROM.
  for (bytes *b : {&swapped, &one, &reflash}) {
    errno = 0;
    EXPECT_EQ(init_ipxe_image_from_buffer(*b, &im), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(init_ipxe_image_from_buffer({static_cast<uint8_t *>(nullptr), 4}, &im), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(DefaultImage, EmptySlotGivesNoImage) {
  firmware_ops entry{};
  zqupdate_image_t im{};
  im.format = IMAGE_FORMAT_INVALID;
  // A zeroed entry has an empty default_image, which gives success and no image.
  EXPECT_EQ(init_image_from_fw_ops(&entry, &im), 0);
  EXPECT_EQ(im.format, IMAGE_FORMAT_NO_IMAGE);
  EXPECT_TRUE(version_is_null(get_image_version(&im)));
}

TEST(DefaultImage, FilledSlotIsParsed) {
  bytes good = make_reflash_image();
  firmware_ops entry{};
  entry.default_image = {good.data(), good.size()};
  zqupdate_image_t im{};
  EXPECT_EQ(init_image_from_fw_ops(&entry, &im), 0);
  EXPECT_EQ(im.format, IMAGE_FORMAT_UNSIGNED);

  bytes bad = make_reflash_image();
  // One flipped code byte turns success into -1 with EINVAL.
  bad[44] ^= 1;
  entry.default_image = {bad.data(), bad.size()};
  errno = 0;
  EXPECT_EQ(init_image_from_fw_ops(&entry, &im), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
