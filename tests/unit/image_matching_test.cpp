// Which image a catalogue entry gets on a port.
#include "image_matching.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/dynamic_cfg.h"
#include "firmware/firmware_types.h"
#include "image_builder.h"
#include "nv_test_host.h"
#include "zqupdate_options.h"

namespace {

// Catalogue indices of every entry with this type, in catalogue order; the result is empty when no
// entry has it.
std::vector<size_t> entries_of_type(uint32_t type) {
  std::vector<size_t> out;
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i)
    if (all_firmware_ops[i]->type == type) out.push_back(i);
  return out;
}

// The same search, matching subtype as well. A miss adds a non-fatal failure and yields 0.
size_t entry(uint32_t type, uint32_t subtype) {
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i)
    if (all_firmware_ops[i]->type == type && all_firmware_ops[i]->subtype == subtype) return i;
  ADD_FAILURE() << "no entry " << type << ":" << subtype;
  return 0;
}

// bytes is declared before image, so the file is built before the constructor body parses it into
// image.
struct parsed_image {
  std::vector<uint8_t> bytes;
  zqupdate_image_t image{};
  explicit parsed_image(const image_builder::reflash_shape &shape) : bytes(image_builder::make_reflash_image(shape)) {
    EXPECT_EQ(init_image_from_buffer(bytes, &image), 0);
  }
};

TEST(ImageMatching, BuiltInImagesFollowTheKindBits) {
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) ASSERT_EQ(init_image_from_fw_ops(all_firmware_ops[i], &default_images[i]), 0);
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) {
    // A non-null sentinel shows that match_firmware writes nullptr back on a miss instead of
    // leaving the old value.
    zqupdate_image_t *got = reinterpret_cast<zqupdate_image_t *>(1);
    bool mc = all_firmware_ops[i]->type == IMAGE_TYPE_MCFW;
    // With no user image and OPTION_MC, only controller-firmware entries match. Each gets its own
    // built-in slot, which is empty here.
    EXPECT_EQ(match_firmware(nullptr, i, nullptr, OPTION_MC, &got), mc) << i;
    EXPECT_EQ(got, mc ? &default_images[i] : nullptr) << i;
    if (mc) {
      EXPECT_EQ(got->format, IMAGE_FORMAT_NO_IMAGE);
    }
  }
}

TEST(ImageMatching, UserImageMatchesTypeAndSubtypeOnly) {
  image_builder::reflash_shape shape;
  shape.type = IMAGE_TYPE_MCFW;
  shape.subtype = 18;
  parsed_image user(shape);
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) {
    zqupdate_image_t *got = nullptr;
    bool want = all_firmware_ops[i]->type == IMAGE_TYPE_MCFW && all_firmware_ops[i]->subtype == 18;
    // The kind bits play no part with a user image.
    EXPECT_EQ(match_firmware(nullptr, i, &user.image, 0, &got), want) << i;
    EXPECT_EQ(got, want ? &user.image : nullptr);
  }
}

TEST(ImageMatching, IpxeImageServesBothLaterBootRomsAndKeepsTheNewSubtype) {
  // A 4096-byte buffer with the 0x55 0xAA option ROM signature and a length byte of 8 (8 × 512 =
  // 4096).
  std::vector<uint8_t> rom(4096, 0);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[2] = 8;
  zqupdate_image_t ipxe{};
  ASSERT_EQ(init_ipxe_image_from_buffer(rom, &ipxe), 0);
  zqupdate_image_t *got = nullptr;
  EXPECT_TRUE(match_firmware(nullptr, entry(IMAGE_TYPE_BOOTROM, 6), &ipxe, 0, &got));
  EXPECT_TRUE(match_firmware(nullptr, entry(IMAGE_TYPE_BOOTROM, 7), &ipxe, 0, &got));
  EXPECT_EQ(got, &ipxe);
  // A match rewrites the image's subtype to the entry it was last matched to, so it now reads 7.
  image_header_t h;
  ASSERT_TRUE(image_get_header(&ipxe, &h));
  EXPECT_EQ(h.ih_subtype, 7u);
  // Rewritten, it still serves the earlier board, and says so in turn.
  EXPECT_TRUE(match_firmware(nullptr, entry(IMAGE_TYPE_BOOTROM, 6), &ipxe, 0, &got));
  ASSERT_TRUE(image_get_header(&ipxe, &h));
  EXPECT_EQ(h.ih_subtype, 6u);
  // Subtype 5 is not served.
  EXPECT_FALSE(match_firmware(nullptr, entry(IMAGE_TYPE_BOOTROM, 5), &ipxe, 0, &got));
  image_release(&ipxe);

  image_builder::reflash_shape shape;
  shape.type = IMAGE_TYPE_BOOTROM;
  shape.subtype = 6;
  shape.version = {9, 9, 9, 9998};
  parsed_image regular(shape);
  // A regular boot ROM image does not cross subtypes, even at a version one short of the iPXE
  // marker, and got is cleared.
  EXPECT_FALSE(match_firmware(nullptr, entry(IMAGE_TYPE_BOOTROM, 7), &regular.image, 0, &got));
  EXPECT_EQ(got, nullptr);
}

TEST(ImageMatching, RestoringTheBootRomUsesTheBundleRecordedVersion) {
  nv_test_host host("demo");
  host.start();
  const uint32_t restore = OPTION_RESTORE_BOOTROM_BITS;
  zqupdate_image_t *got = nullptr;
  firmware_version recorded;
  ASSERT_TRUE(bundle_meta_get_version(host.port("eth0"), IMAGE_TYPE_BOOTROM, &recorded));
  for (size_t i : entries_of_type(IMAGE_TYPE_BOOTROM)) {
    // The restore bits ask for the bundle-recorded boot ROM version. Each boot ROM entry gets an
    // image with its own subtype and that version, header magic 0 and only 4 raw bytes.
    ASSERT_TRUE(match_firmware(host.port("eth0"), i, nullptr, restore, &got));
    image_header_t h;
    ASSERT_TRUE(image_get_header(got, &h));
    EXPECT_EQ(h.ih_subtype, all_firmware_ops[i]->subtype);
    EXPECT_EQ(compare_versions(get_image_version(got), recorded), 0);
    EXPECT_EQ(h.ih_magic, 0u);
    EXPECT_EQ(got->raw_image_len, 4u);
  }
  // Restoring the boot ROM serves no controller entry.
  EXPECT_FALSE(match_firmware(host.port("eth0"), entry(IMAGE_TYPE_MCFW, 37), nullptr, restore, &got));
  // Without recorded bundle metadata the built-in image serves.
  size_t brena_rom = entries_of_type(IMAGE_TYPE_BOOTROM)[0];
  ASSERT_TRUE(match_firmware(host.port("eth2"), brena_rom, nullptr, restore, &got));
  EXPECT_EQ(got, &default_images[brena_rom]);
}

}  // namespace
