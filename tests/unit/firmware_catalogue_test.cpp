/*
 * Checks the firmware catalogue all_firmware_ops, an 81-entry table of firmware kinds, against
 * what the updater expects of it. Spot checks pin the first and last entry of each run, and every
 * one-off entry, by type, subtype, user name and flags. Other tests assert properties across the
 * whole table: the NV operation pointers, no default images, unique type/subtype pairs except one,
 * and the exact erase-on-demand set. The rest cover the type name arrays and the two PHY match
 * routines that divide one board's ports between entries 2 and 3.
 */
#include "firmware_catalogue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "device/zqu_device.h"
#include "nv_fwops.h"

namespace {

// One expected catalogue entry, identified by its index in all_firmware_ops.
struct spot {
  size_t index;
  uint32_t type;
  uint32_t subtype;
  const char *name;
  uint32_t flags;
};

// The ends of every run of entries and each single entry's quirks.
TEST(FirmwareCatalogue, SpotChecksAgainstTheTable) {
  const spot spots[] = {
      {0, IMAGE_TYPE_PHY, 9, "QT2025C", 0x001},
      {1, IMAGE_TYPE_PHY, 17, "QT2025_KR", 0x001},
      {2, IMAGE_TYPE_PHY, 10, "Korvane KL221", 0x001},
      {3, IMAGE_TYPE_PHY, 10, "Korvane KT300B", 0x001},
      {4, IMAGE_TYPE_MCFW, 7, "Korvane KM200 family", 0x00D},
      {7, IMAGE_TYPE_MCFW, 9, "Korvane KM200 family", 0x00D},
      {12, IMAGE_TYPE_MCFW, 10, "Korvane KM200 family", 0x00D},
      {13, IMAGE_TYPE_MCFW, 0, "Korvane KM300 family", 0x00D},
      {22, IMAGE_TYPE_MCFW, 22, "Korvane KM300 family", 0x00D},
      {23, IMAGE_TYPE_MCFW, 29, "Korvane KM300 family", 0x00D},
      {24, IMAGE_TYPE_MCFW, 31, "Korvane KM400 family", 0x00D},
      {29, IMAGE_TYPE_MCFW, 40, "Korvane KM400 family", 0x00D},
      {30, IMAGE_TYPE_MCFW, 37, "Korvane KM450 family", 0x00D},
      {36, IMAGE_TYPE_MCFW, 47, "Korvane KM450 family", 0x00D},
      {39, IMAGE_TYPE_MCFW, 39, "Korvane KM450 family", 0x00D},
      {40, IMAGE_TYPE_BOOTROM, IMAGE_SUBTYPE_BOOTROM_BOSK, "Korvane KM220", 0x004},
      {41, IMAGE_TYPE_BOOTROM, IMAGE_SUBTYPE_BOOTROM_BRENA, "Korvane KL221", 0x004},
      {42, IMAGE_TYPE_BOOTROM, IMAGE_SUBTYPE_BOOTROM_FENN, "Korvane KM320", 0x004},
      {45, IMAGE_TYPE_BOOTROM, IMAGE_SUBTYPE_BOOTROM_DORRAN2, "Korvane KM450", 0x004},
      {46, IMAGE_TYPE_FPGA, 1, "timestamp peripheral", 0x009},
      {47, IMAGE_TYPE_FPGA, 2, "timestamp peripheral", 0x009},
      {50, IMAGE_TYPE_FPGA, 6, "HXE peripheral A5", 0x00D},
      {51, IMAGE_TYPE_FPGA_BACKUP, 4, "HXE peripheral", 0x00D},
      {55, IMAGE_TYPE_FPGA, 9, "HXE peripheral A7", 0x10D},
      {56, IMAGE_TYPE_FPGA, 8, "HXE peripheral A5", 0x10D},
      {59, IMAGE_TYPE_FPGA_BACKUP, 8, "HXE peripheral A5", 0x10D},
      {60, IMAGE_TYPE_FCFW, 1, "HXE controller", 0x065},
      {61, IMAGE_TYPE_FCFW, 2, "HXE controller", 0x165},
      {62, IMAGE_TYPE_CPLD, 1, "A60 CPLD", 0x01D},
      {63, IMAGE_TYPE_MUMFW, 1, "Micro-controller", 0x0A5},
      {64, IMAGE_TYPE_MUMFW, 2, "Micro-controller", 0x00D},
      {67, IMAGE_TYPE_MUMFW, 8, "Micro-controller", 0x00D},
      {77, IMAGE_TYPE_MUMFW, 7, "Micro-controller", 0x00D},
      {78, IMAGE_TYPE_UEFIROM, 0, "UEFI ROM", 0x004},
      {79, IMAGE_TYPE_BUNDLE, 1, "Q520 Ulvo", 0x00D},
      {80, IMAGE_TYPE_BUNDLE, 2, "Q550", 0x00D},
  };
  // The count pins the table size, so the indices used here and in later tests cannot drift
  // silently.
  ASSERT_EQ(all_firmware_ops.size(), 81u);
  for (const spot &s : spots) {
    SCOPED_TRACE(testing::Message() << "entry " << s.index);
    const firmware_ops *e = all_firmware_ops[s.index];
    EXPECT_EQ(e->type, s.type);
    EXPECT_EQ(e->subtype, s.subtype);
    EXPECT_STREQ(e->subtype_name_user, s.name);
    EXPECT_EQ(e->flags, s.flags);
  }
}

TEST(FirmwareCatalogue, EveryEntryUsesTheNvOperationsAndCarriesNoImage) {
  for (size_t i = 0; i < all_firmware_ops.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    const firmware_ops *e = all_firmware_ops[i];
    EXPECT_EQ(e->open, nv_fw_open);
    EXPECT_EQ(e->close, nv_fw_close);
    EXPECT_EQ(e->get_version, nv_fw_get_version);
    EXPECT_EQ(e->read_image, nv_fw_read_image);
    EXPECT_EQ(e->write_image, nv_fw_write_image);
    // Entries 2 and 3 share PHY subtype 10 and so carry their own match routines; every other
    // entry matches through nv_fw_match_device.
    const auto expected_match = i == 2 ? orvik_match_device : i == 3 ? kt300b_match_device : nv_fw_match_device;
    EXPECT_EQ(e->match_device, expected_match);

    zqupdate_image_t im{};
    im.format = IMAGE_FORMAT_INVALID;
    // An entry with no default image gives success and IMAGE_FORMAT_NO_IMAGE, so every entry must
    // come out that way.
    EXPECT_EQ(init_image_from_fw_ops(e, &im), 0);
    EXPECT_EQ(im.format, IMAGE_FORMAT_NO_IMAGE);
  }
}

TEST(FirmwareCatalogue, OnlyThePhyPairSharesTypeAndSubtype) {
  std::set<std::pair<uint32_t, uint32_t>> kinds;
  for (const firmware_ops *e : all_firmware_ops) kinds.insert({e->type, e->subtype});
  // The set drops repeats, so one less than the table size means exactly one repeated type/subtype
  // pair: the PHY pair at entries 2 and 3.
  EXPECT_EQ(kinds.size(), all_firmware_ops.size() - 1);
}

TEST(FirmwareCatalogue, EraseOnDemandEntries) {
  std::set<size_t> found;
  for (size_t i = 0; i < all_firmware_ops.size(); ++i)
    if (all_firmware_ops[i]->flags & firmware_erase_on_demand) found.insert(i);
  // The set must match exactly, so adding the flag to any entry or dropping it from one fails
  // here.
  EXPECT_EQ(found, (std::set<size_t>{54, 55, 56, 57, 58, 59, 61}));
}

TEST(FirmwareCatalogue, TypeNames) {
  EXPECT_STREQ(firmware_type_name_user[IMAGE_TYPE_PHY], "PHY firmware");
  EXPECT_STREQ(firmware_type_name_user[IMAGE_TYPE_MCFW], "controller firmware");
  EXPECT_STREQ(firmware_type_name_user[IMAGE_TYPE_FPGA_BACKUP], "Diagnostic FPGA bitfile");
  EXPECT_STREQ(firmware_type_name_user[IMAGE_TYPE_FCFW], "HXE firmware");
  EXPECT_STREQ(firmware_type_name_user[IMAGE_TYPE_BUNDLE], "Bundle firmware");
  // Type numbers with no name in either array.
  for (uint32_t none : {1u, 4u, 5u, 9u}) {
    EXPECT_EQ(firmware_type_name_user[none], nullptr);
    EXPECT_EQ(firmware_type_names[none], nullptr);
  }
  EXPECT_STREQ(firmware_type_names[IMAGE_TYPE_MCFW], "MCPU");
  EXPECT_STREQ(firmware_type_names[IMAGE_TYPE_FPGA_BACKUP], "FPGADIAG");
  EXPECT_STREQ(firmware_type_names[IMAGE_TYPE_FCFW], "FCPU");
  EXPECT_STREQ(firmware_type_names[IMAGE_TYPE_UEFIROM], "UEFI");
  // Every type an entry carries has a user name for the manifest headings.
  for (const firmware_ops *e : all_firmware_ops) {
    // The bound is checked first so the lookup on the next line cannot index past the array.
    ASSERT_LT(e->type, NUM_FIRMWARE_TYPE_NAMES_USER);
    EXPECT_NE(firmware_type_name_user[e->type], nullptr);
  }
}

// pci_device_id and port_index feed the fake device; orvik is the KL221 routine's expected answer,
// and kt300b_asks_partition says whether the KT300B routine should give the same answer as
// nv_fw_match_device.
struct port_case {
  uint32_t pci_device_id;
  unsigned port_index;
  bool orvik;
  bool kt300b_asks_partition;
};

// The two PHY entries of subtype 10: port 0 of the one board is the KL221,
// and is never asked for a partition; every other port is asked.
TEST(FirmwareCatalogue, PhyMatchRoutinesSplitTheBoard) {
  // Only device 0x19240813 at port 0 matches the KL221; its other ports and port 0 of neighbouring
  // device IDs go to the KT300B check.
  const port_case cases[] = {
      {0x19240813, 0, true, false},
      {0x19240813, 1, false, true},
      {0x19240813, 8, false, true},
      {0x19240803, 0, false, true},
      {0x19250813, 0, false, true},
      {0x19240A03, 1, false, true},
  };
  const firmware_ops *kl221 = all_firmware_ops[2];
  const firmware_ops *kt300b = all_firmware_ops[3];
  for (const port_case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pci_device_id << " port " << c.port_index);
    // The match routines reach this run context through dev.run.
    run_context run(run_facts::read_afresh);
    zqu_device dev{};
    dev.run = &run;
    strcpy(dev.netif_name, "eth0");
    dev.pci_device_id = c.pci_device_id;
    dev.port_index = c.port_index;
    EXPECT_EQ(kl221->match_device(kl221, &dev), c.orvik);
    if (c.kt300b_asks_partition) {
      // Where the partition is asked for, the KT300B routine's answer must equal the NV layer's
      // for the same device.
      EXPECT_EQ(kt300b->match_device(kt300b, &dev), nv_fw_match_device(kt300b, &dev));
    } else {
      errno = 0;
      EXPECT_FALSE(kt300b->match_device(kt300b, &dev));
      EXPECT_EQ(errno, 0) << "the partition was asked for";
    }
  }
}

}  // namespace
