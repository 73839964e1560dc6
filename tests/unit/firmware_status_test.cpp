// The verdict for one firmware kind, and the one verdict only a filled
// built-in slot can give, which no image file of this edition reaches.
#include "firmware_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/firmware_types.h"
#include "firmware_catalogue.h"
#include "image_builder.h"
#include "image_matching.h"
#include "nv_test_host.h"
#include "zqupdate_options.h"

namespace {

// kWriteHint follows a more-recent line. kForceHint follows the up-to-date line when a status is
// forced.
const char kWriteHint[] = "   - run \"zqupdate --write\" to perform an update\n";
const char kForceHint[] = "   - run \"zqupdate --force --write\" to perform an update\n";

// Runs check_image with stdout captured and returns what it printed, so each verdict is compared
// as exact text.
std::string verdict_of(const image_status &st, bool have_user_image) {
  testing::internal::CaptureStdout();
  check_image(st, have_user_image);
  return testing::internal::GetCapturedStdout();
}

TEST(CheckImage, VerdictsInTheirOrderOfPrecedence) {
  const firmware_version installed = {7, 6, 1, 1006};
  const firmware_version newer = {7, 6, 2, 0};
  struct row {
    const char *what;
    image_status st;
    bool have_user_image;
    std::string want;
  };
  // Each status holds three flags, then the installed version, the candidate version and the
  // firmware's name. A false first flag prints nothing. A set third flag prints the up-to-date
  // line with the force hint, even with a newer candidate. A false second flag gives the
  // no-firmware line. Otherwise a newer candidate is offered, worded for a user file when
  // have_user_image is true and for the utility's own image when it is false.
  const std::vector<row> rows = {
      {"not matched", {false, true, false, installed, newer, "controller firmware"}, true, ""},
      // Forced wins even over a newer version a later entry left behind.
      {"forced", {true, true, true, installed, newer, "controller firmware"}, true,
       std::string("The controller firmware is up to date\n") + kForceHint},
      {"equal", {true, true, false, installed, FIRMWARE_VERSION_NULL, "controller firmware"}, true,
       "The controller firmware is up to date\n"},
      {"no image", {true, false, false, installed, FIRMWARE_VERSION_NULL, "Boot ROM firmware"}, false,
       "This utility does not contain Boot ROM firmware for this adapter\n"},
      {"newer file", {true, true, false, installed, newer, "controller firmware"}, true,
       std::string("This is more recent controller firmware [v7.6.2.0]\n") + kWriteHint},
      {"newer built-in", {true, true, false, installed, newer, "controller firmware"}, false,
       std::string("This utility contains more recent controller firmware [v7.6.2.0]\n") + kWriteHint},
  };
  for (const row &r : rows) EXPECT_EQ(verdict_of(r.st, r.have_user_image), r.want) << r.what;
}

// Linear search of the catalogue by type and subtype. A miss is recorded as a non-fatal failure
// and yields entry 0, so the test goes on instead of stopping.
size_t catalogue_index(uint32_t type, uint32_t subtype) {
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i)
    if (all_firmware_ops[i]->type == type && all_firmware_ops[i]->subtype == subtype) return i;
  ADD_FAILURE() << "no entry " << type << ":" << subtype;
  return 0;
}

// Fills one built-in slot for the test's length; every slot is empty again
// afterwards, as this edition ships them.
class filled_slot {
 public:
  // Resets every built-in slot first, so only the slot at index holds an image. That image is a
  // reflash file with the entry's type and subtype and the given version. bytes_ keeps the file
  // for as long as the slot object exists.
  filled_slot(size_t index, firmware_version version) {
    for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) init_image_from_fw_ops(all_firmware_ops[i], &default_images[i]);
    image_builder::reflash_shape shape;
    shape.type = all_firmware_ops[index]->type;
    shape.subtype = all_firmware_ops[index]->subtype;
    shape.version = version;
    bytes_ = image_builder::make_reflash_image(shape);
    EXPECT_EQ(init_image_from_buffer(bytes_, &default_images[index]), 0);
  }
  // Returns each slot to its empty state, so a filled slot never carries over into a later test or
  // loop row.
  ~filled_slot() {
    for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) init_image_from_fw_ops(all_firmware_ops[i], &default_images[i]);
  }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(ShowStatus, FilledBuiltInSlotIsOfferedByTheUtility) {
  nv_test_host host("demo");
  host.start();
  // eth0 records controller firmware 7.6.1.1006.
  filled_slot slot(catalogue_index(IMAGE_TYPE_MCFW, 37), {7, 6, 2, 0});
  testing::internal::CaptureStdout();
  int rc = show_status(host.port("eth0"), nullptr, OPTION_ALL_FIRMWARE_TYPES);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  // The version listing comes first, then a blank line, then the verdicts. Every kind other than
  // the controller has an empty slot and prints the no-firmware line.
  EXPECT_EQ(out,
            "\neth0 - MAC: 02-5A-51-00-00-40\n"
            "    Firmware version:   v7.6.1.1006\n"
            "    Controller type:    Korvane KM450 family\n"
            "    Controller version: v7.6.1.1006\n"
            "    Boot ROM version:   v5.1.0.1004\n"
            "    MUM type:           Micro-controller\n"
            "    MUM version:        v2.1.0.5\n"
            "    UEFI ROM version:   v2.7.1.0\n"
            "    Bundle type:        Q520 Ulvo\n"
            "    Bundle version:     v7.6.1.1006\n\n"
            "This utility does not contain Boot ROM firmware for this adapter\n"
            "This utility does not contain UEFI ROM firmware for this adapter\n"
            "This utility contains more recent controller firmware [v7.6.2.0]\n" +
                std::string(kWriteHint) +
                "This utility does not contain MUM firmware for this adapter\n"
                "This utility does not contain Bundle firmware for this adapter\n");
}

TEST(ShowStatus, BuiltInImagesServeOnlyTheKindsAskedFor) {
  nv_test_host host("demo");
  host.start();
  // eth3 records controller firmware 4.2.2.1003 and boot ROM 4.2.2.1002.
  struct row {
    // slot is the version put in the controller slot, kinds the option bits passed, rc the
    // expected return, and tail the expected output after the firmware version line.
    firmware_version slot;
    uint32_t kinds;
    int rc;
    std::string tail;
  } rows[] = {
      {{4, 2, 3, 0}, OPTION_MC, 1,
       "    Controller type:    Korvane KM300 family\n"
       "    Controller version: v4.2.2.1003\n\n"
       "This utility contains more recent controller firmware [v4.2.3.0]\n" +
           std::string(kWriteHint)},
      {{4, 2, 2, 1003}, OPTION_MC | OPTION_FORCE, 1,
       "    Controller type:    Korvane KM300 family\n"
       "    Controller version: v4.2.2.1003\n\n"
       "The controller firmware is up to date\n" +
           std::string(kForceHint)},
      // The boot ROM slot is empty: its entry shows the installed version
      // but offers nothing.
      {{4, 2, 3, 0}, OPTION_BOOTROM, 1,
       "    Controller type:    Korvane KL221\n"
       "    Boot ROM version:   v4.2.2.1002\n\n"
       "This utility does not contain Boot ROM firmware for this adapter\n"},
      {{4, 2, 3, 0}, OPTION_PHY, 0, "\n"},
  };
  // Row one: a newer slot is offered with the write hint. Row two: an equal slot under
  // OPTION_FORCE gives the up-to-date line with the force hint. Row three: asking only for the
  // boot ROM lists it but offers nothing. Row four: OPTION_PHY prints only the blank line and
  // returns 0.
  for (const auto &r : rows) {
    // A fresh slot for each row, built for the subtype-20 controller entry and emptied again when
    // the row ends.
    filled_slot slot(catalogue_index(IMAGE_TYPE_MCFW, 20), r.slot);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_status(host.port("eth3"), nullptr, r.kinds), r.rc) << std::hex << r.kinds;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\neth3 - MAC: 02-5A-51-00-00-31\n    Firmware version:   v4.2.2.1003\n" + r.tail)
        << std::hex << r.kinds;
  }
}

}  // namespace
