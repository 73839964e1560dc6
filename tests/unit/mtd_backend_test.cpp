// MTD backend against the simulated kernel: names, "/proc/mtd" parsing,
// the character and block phases with their waits and own nodes, the
// faulty-kernel advice, and erase and write extents.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "nv/mcdi.h"
#include "nv/mtd.h"
#include "nv/mtd_table.h"
#include "nv_test_host.h"

namespace {


// Partition names are the port name, a space, then "zqc_" with the kind, a colon and the subtype
// as two lowercase hexadecimal digits, so subtype 0x1f ends in ":1f"; FPGA_BACKUP takes the kind
// name "fpgadiag".
TEST(MtdPartName, KindsSubtypesAndTheTwoSpecialDevices) {
  zqu_device d{};
  std::strcpy(d.netif_name, "eth2");
  d.pci_device_id = 0x19240803;
  char name[MTD_PART_NAME_SIZE];
  ASSERT_TRUE(mtd_part_name(name, &d, NV_PART_MCFW, 0));
  EXPECT_STREQ(name, "eth2 zqc_mcfw:00");
  ASSERT_TRUE(mtd_part_name(name, &d, NV_PART_BUNDLE_METADATA, 0x1f));
  EXPECT_STREQ(name, "eth2 zqc_bundle_metadata:1f");
  ASSERT_TRUE(mtd_part_name(name, &d, NV_PART_FPGA_BACKUP, 1));
  EXPECT_STREQ(name, "eth2 zqc_fpgadiag:01");

  // With this device id the boot ROM and its configuration take fixed names that carry no subtype.
  d.pci_device_id = 0x19240710;
  ASSERT_TRUE(mtd_part_name(name, &d, NV_PART_BOOTROM, 0));
  EXPECT_STREQ(name, "eth2 zqc_flash_bootrom");
  ASSERT_TRUE(mtd_part_name(name, &d, NV_PART_BOOTROM_CFG, 0));
  EXPECT_STREQ(name, "eth2 zqc_bootconfig");
  errno = 0;
  // A nonzero subtype on those fixed names fails with ENOENT, so only subtype 0 is named.
  EXPECT_FALSE(mtd_part_name(name, &d, NV_PART_BOOTROM, 1));
  EXPECT_EQ(errno, ENOENT);
  // Controller firmware has no MTD name on this device.
  EXPECT_FALSE(mtd_part_name(name, &d, NV_PART_MCFW, 0));

  d.pci_device_id = 0x19240703;
  // errno is cleared so the check below shows this failure sets none, unlike the ENOENT case
  // above.
  errno = 0;
  EXPECT_FALSE(mtd_part_name(name, &d, NV_PART_BOOTROM, 0));
  EXPECT_EQ(errno, 0);
}

// Each test builds the "demo" host but calls start itself, so it can change the layout, faults or
// listing in t.h first.
class MtdFind : public ::testing::Test {
 protected:
  MtdFind() : t("demo") {}
  nv_test_host t;
};

TEST_F(MtdFind, FindsSizesAndDeviceNumbers) {
  // holds first confirms the demo layout: eth0's 64K dynamic configuration with 4K sectors and
  // eth3's partition 0x9 are published on MTD, and eth0's partition 0xD00 is not.
  ASSERT_TRUE(t.holds({{.port = "eth0", .adapter = 1, .mcdi_type = 0x500, .size = 65536, .erase_size = 4096, .mtd = 1},
                       {.port = "eth3", .adapter = 0, .mcdi_type = 0x9, .mtd = 1},
                       {.port = "eth0", .adapter = 1, .mcdi_type = 0xD00, .mtd = 0}}));
  t.start();
  unsigned num = 99;
  nv_context nv{};
  // mtd_find fills the device number, partition size and erase size from the matching line; the
  // number is checked both against the helper and as the literal 9.
  ASSERT_EQ(mtd_find("eth0 zqc_dynamic_cfg:00", &num, &nv), 0);
  EXPECT_EQ(num, t.mtd_number(1, 0x500));
  EXPECT_EQ(num, 9u);
  EXPECT_EQ(nv.part_size, 65536u);
  EXPECT_EQ(nv.u.mtd.erase_size, 4096u);
  EXPECT_FALSE(nv.u.mtd.is_eeprom);
  // Null outputs are allowed, and a name the listing lacks gives -1 with ENOENT.
  EXPECT_EQ(mtd_find("eth0 zqc_uefi:00", nullptr, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(mtd_find("eth3 zqc_exp_rom_cfg:00", nullptr, nullptr), 0);

  // Without "/proc/mtd" the lookup reads as a missing partition, ENOENT, rather than as an I/O
  // failure.
  t.h.mtd.proc_mtd = false;
  EXPECT_EQ(mtd_find("eth0 zqc_dynamic_cfg:00", nullptr, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MtdFind, MalformedLinesEndTheSearch) {
  const std::string header = "dev:    size   erasesize  name\n";
  // The erase size of 1 on this line is what the check below sees as an EEPROM; its size 0x1000
  // reads back as 4096.
  const std::string target = "mtd7: 00001000 00000001 \"eth0 zqc_status:00\"\n";
  const char *const malformed[] = {
      "mtd0 00010000 00001000 \"eth2 zqc_mcfw:14\"\n",     // no colon
      "mtd0:00010000\n",                                     // nothing after the size
      "mtd0: 00010000\t00001000 \"x\"\n",                   // tab after the size
      "mtd0: 00010000 00001000\n",                          // no name
      "mtd0: 00010000 00001000 x\"y\"\n",                    // no quote
      "mtd0: 00010000 00001000 \"unterminated\n",           // no closing quote
      "mtd0: zz 00001000 \"x\"\n",                           // size not hexadecimal
      "\n",                                                  // empty line
      "garbage\n",
      "spare: 00010000 00001000 \"x\"\n",                    // not an mtd device
  };
  t.start();
  t.h.mtd.proc_mtd_text = header + target;
  unsigned num = 0;
  nv_context nv{};
  ASSERT_EQ(mtd_find("eth0 zqc_status:00", &num, &nv), 0);
  EXPECT_EQ(num, 7u);
  EXPECT_EQ(nv.part_size, 4096u);
  EXPECT_TRUE(nv.u.mtd.is_eeprom);
  // Each bad line sits before the target, and the search stops at it with -1 and ENOENT instead of
  // skipping it, so the target is never reached.
  for (const char *bad : malformed) {
    t.h.mtd.proc_mtd_text = header + bad + target;
    errno = 0;
    EXPECT_EQ(mtd_find("eth0 zqc_status:00", nullptr, nullptr), -1) << bad;
    EXPECT_EQ(errno, ENOENT) << bad;
  }
  // A line longer than the reader's buffer is cut and so malformed.
  t.h.mtd.proc_mtd_text = header + "mtd0: 1 1 \"" + std::string(300, 'n') + "\"\n" + target;
  EXPECT_EQ(mtd_find("eth0 zqc_status:00", nullptr, nullptr), -1);
  t.h.mtd.proc_mtd_text = "dev:    size   erasesize  name";  // header only, no line end
  EXPECT_EQ(mtd_find("eth0 zqc_status:00", nullptr, nullptr), -1);
  t.h.mtd.proc_mtd_text.clear();
  t.h.faults.push_back({"read", "/proc/mtd", 1, 1, 0, 0});
  // errno is set first so the check shows the lookup replaces it; -2 marks a listing without a
  // header line, apart from -1 for a name not found.
  errno = EACCES;
  EXPECT_EQ(mtd_find("eth0 zqc_status:00", nullptr, nullptr), -2) << "no header line";
  EXPECT_EQ(errno, ENOENT) << "an empty list names no partition";
}

// A run that keeps host facts (a tool run) reads the listing once: lookups
// answer from it as first read, until the run loads a module or makes a
// node; a run that keeps none reads afresh at every lookup.
TEST_F(MtdFind, ARunReadsTheListingOnceUntilItChangesTheSystem) {
  const std::string header = "dev:    size   erasesize  name\n";
  auto listing = [&](const char *dev) { return header + dev + ": 00001000 00001000 \"eth0 zqc_status:00\"\n"; };
  t.start();
  t.h.mtd.proc_mtd_text = listing("mtd7");
  unsigned num = 0;
  {
    // A run that keeps facts caches the parsed listing at its first lookup, misses included, until
    // mtd_table_forget drops it.
    run_context run(run_facts::kept);
    ASSERT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", &num, nullptr), 0);
    EXPECT_EQ(num, 7u);
    errno = 0;
    EXPECT_EQ(mtd_table_find(&run, "eth0 zqc_mcfw:00", nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    // The listing now names mtd3, but the kept copy still answers 7.
    t.h.mtd.proc_mtd_text = listing("mtd3");
    ASSERT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", &num, nullptr), 0);
    EXPECT_EQ(num, 7u) << "kept for the run";
    mtd_table_forget(&run);  // as a module load or a node of our own does
    ASSERT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", &num, nullptr), 0);
    EXPECT_EQ(num, 3u);

    // An unreadable listing is kept too, with its errno.
    t.h.mtd.proc_mtd = false;
    mtd_table_forget(&run);
    EXPECT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", nullptr, nullptr), -1);
    t.h.mtd.proc_mtd = true;
    errno = 0;
    // The listing is readable again, yet the kept failure still answers, with ENOENT.
    EXPECT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);

    // A read that failed is no answer: the next lookup reads again.
    mtd_table_forget(&run);
    // The open fault makes the first lookup fail with -1, the read fault the second with -2, both
    // EIO; the third reads the listing still naming mtd3.
    t.h.faults.push_back({"open", "/proc/mtd", 1, 1, EIO});
    t.h.faults.push_back({"read", "/proc/mtd", 1, 1, EIO});
    EXPECT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", nullptr, nullptr), -1);
    EXPECT_EQ(errno, EIO) << "not opened";
    EXPECT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", nullptr, nullptr), -2);
    EXPECT_EQ(errno, EIO) << "not read";
    ASSERT_EQ(mtd_table_find(&run, "eth0 zqc_status:00", &num, nullptr), 0);
    EXPECT_EQ(num, 3u);
    t.h.faults.clear();
  }
  {
    // A fresh run_context starts with nothing kept, so it sees mtd5 at once.
    run_context next(run_facts::kept);
    t.h.mtd.proc_mtd_text = listing("mtd5");
    ASSERT_EQ(mtd_table_find(&next, "eth0 zqc_status:00", &num, nullptr), 0);
    EXPECT_EQ(num, 5u) << "a new run reads afresh";
  }
  t.h.mtd.proc_mtd_text = listing("mtd6");
  // The host's own run keeps nothing, so each lookup rereads and follows the text from mtd6 to
  // mtd4.
  ASSERT_EQ(mtd_table_find(t.run.get(), "eth0 zqc_status:00", &num, nullptr), 0);
  EXPECT_EQ(num, 6u) << "a run that keeps nothing reads afresh";
  t.h.mtd.proc_mtd_text = listing("mtd4");
  ASSERT_EQ(mtd_table_find(t.run.get(), "eth0 zqc_status:00", &num, nullptr), 0);
  EXPECT_EQ(num, 4u);
}

// Opens go through nv_open on the host's ports; sleeps counts the logged sleep events, the waits
// an open makes.
class MtdOpen : public ::testing::Test {
 protected:
  MtdOpen() : t("demo") {}
  nv_context *open(const char *port, nv_part_type type, unsigned subtype = 0) {
    return nv_open(t.port(port), type, subtype);
  }
  size_t sleeps() const { return t.events("sleep").size(); }
  nv_test_host t;
};

// A partition published on MTD opens with the MTD backend and sends no MCDI; one absent from the
// listing, such as UEFI here, opens over MCDI.
TEST_F(MtdOpen, PublishedPartitionsPreferMtdOthersFallToMcdi) {
  t.start();
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->ops, &nv_ops_mtd);
  EXPECT_FALSE(nv->u.mtd.is_block);
  EXPECT_STREQ(nv->u.mtd.part_name, "eth0 zqc_dynamic_cfg:00");
  EXPECT_TRUE(t.events("mcdi").empty()) << "MTD is preferred even where MCDI would work";
  nv_close(nv);
  nv = open("eth0", NV_PART_UEFI);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->ops, &nv_ops_mcdi_sock);
  nv_close(nv);
  // The second port reaches the shared partition only through MCDI.
  nv = open("eth1", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->ops, &nv_ops_mcdi_sock);
  nv_close(nv);
}

// mtd9 is eth0's dynamic configuration; EACCES on opening it ends the open with that errno and no
// fallback to MCDI.
TEST_F(MtdOpen, AccessDeniedIsFinal) {
  t.h.faults.push_back({"open", "/dev/mtd9", 1, 1, EACCES, -1});
  t.start();
  EXPECT_EQ(open("eth0", NV_PART_DYNAMIC_CFG), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(t.events("mcdi").empty());
}

// With no device nodes and mtdchar not loaded, the first open loads mtdchar, spends its budget of
// five sleeps waiting, then makes its own character node under /var/lib/zqutils.
TEST_F(MtdOpen, OwnNodesAfterTheWaitBudgetAndNoWaitAfterwards) {
  t.h.mtd.dev_nodes = false;
  t.h.mtd.mtdchar_loaded = false;  // loadable: modprobe succeeds
  t.start();
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr) << std::strerror(errno);
  EXPECT_EQ(sleeps(), 5u);
  EXPECT_EQ(t.events("shell"), std::vector<std::string>{"modprobe mtdchar >/dev/null 2>&1 -> 0"});
  EXPECT_EQ(t.events("mknod"), std::vector<std::string>{"/var/lib/zqutils/dev_mtd9 char 90:18 0600"});
  nv_close(nv);
  t.k->log().clear();
  // Once own nodes are made, the next open makes its node straight away, with no further waits.
  nv = open("eth2", NV_PART_MCFW, 20);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(sleeps(), 0u);
  EXPECT_EQ(t.events("mknod"), std::vector<std::string>{"/var/lib/zqutils/dev_mtd0 char 90:0 0600"});
  // Writing reopens the device: the node made before is taken as it is.
  std::vector<uint8_t> image(100, 0);
  // The write reopens the device through the node already made, so there is no second mknod and
  // still no sleep.
  ASSERT_EQ(nv_write_all(nv, {image.data(), 100}, false, quiet), 0);
  EXPECT_EQ(t.events("mknod").size(), 1u);
  EXPECT_EQ(sleeps(), 0u);
  nv_close(nv);
}

TEST_F(MtdOpen, AnUnexpectedFileInPlaceOfAnOwnNodeIsReplaced) {
  t.h.mtd.dev_nodes = false;
  // A block node stands where the character node should be; with create_dev_nodes set after start,
  // the open unlinks it and makes a character node in its place.
  t.h.nodes.push_back({"/var/lib/zqutils/dev_mtd9", S_IFBLK | 0600, 90, 18});  // block, not character
  t.start();
  t.run->mtd.create_dev_nodes = true;
  nv_context *nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(t.events("unlink"), std::vector<std::string>{"/var/lib/zqutils/dev_mtd9"});
  ASSERT_EQ(t.h.nodes.size(), 1u);
  EXPECT_TRUE(S_ISCHR(t.h.nodes[0].mode));
  nv_close(nv);

  // The expected node is used as it stands.
  t.k->log().clear();
  // The second open finds a node of the right kind and uses it, with no unlink.
  nv = open("eth0", NV_PART_DYNAMIC_CFG);
  ASSERT_NE(nv, nullptr);
  EXPECT_TRUE(t.events("unlink").empty());
  nv_close(nv);
}

TEST_F(MtdOpen, FaultyBlockDriverAdviceIsPrintedOnce) {
  // The backend treats this kernel release as having a faulty block driver: with mtdchar
  // unavailable and only mtdblock present, both opens fail.
  t.h.kernel_release = "2.6.26-2-amd64";
  t.h.mtd.mtdchar_loaded = t.h.mtd.mtdchar_available = false;
  t.h.mtd.mtdblock_available = true;
  t.start();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(open("eth0", NV_PART_DYNAMIC_CFG), nullptr);
  EXPECT_EQ(open("eth2", NV_PART_MCFW, 20), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The advice starts the captured error output and appears once across the two failed opens.
  EXPECT_EQ(err.find("This command requires either the 'mtdchar' or 'mtdblock' driver for\n"), 0u);
  EXPECT_EQ(err.find("This command", 1), std::string::npos) << "printed once";
  EXPECT_EQ(t.count("shell", {"mtdblock"}), 0u) << "the faulty block driver is never loaded by us";
  EXPECT_TRUE(t.events("mcdi").empty()) << "an MTD open failing on ENXIO does not fall back";
  EXPECT_EQ(sleeps(), 0u);
}

TEST_F(MtdOpen, BlockDeviceWhenTheCharacterDriverIsMissing) {
  // With no character driver the open loads mtdblock once and uses the block device.
  t.h.mtd.mtdchar_loaded = t.h.mtd.mtdchar_available = false;
  t.start();
  nv_context *nv = open("eth2", NV_PART_BOOTROM, 2);
  ASSERT_NE(nv, nullptr);
  EXPECT_TRUE(nv->u.mtd.is_block);
  EXPECT_EQ(t.count("shell", {"modprobe mtdblock"}), 1u);
  t.k->log().clear();
  std::vector<uint8_t> image(70000, 0x3C);
  // 70000 bytes go in 4096-byte block writes with no erase: (70000 + 4095) / 4096 = 18 writes, the
  // last partial.
  ASSERT_EQ(nv_write_all(nv, {image.data(), 70000}, false, quiet), 0);
  EXPECT_EQ(t.count("mtd", {"erase"}), 0u) << "the block layer erases for us";
  EXPECT_EQ(t.count("mtd", {"write mtdblock1"}), (70000 + 4095) / 4096);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), t.h.adapters[0].partitions[1].contents.begin()));
  nv_close(nv);
}

TEST_F(MtdOpen, EraseExtentsAndChunks) {
  struct row {
    uint32_t length;
    bool full;
    size_t erases;
  };
  // The extent erased is length + erase size - 1, rounded up to 64K sectors and capped by the
  // partition: 65536 bytes take 2 sectors, 1 byte takes 1, a full rewrite or 524288 bytes take all
  // 8.
  const row rows[] = {{65536, false, 2}, {1, false, 1}, {1, true, 8}, {524288, false, 8}};
  ASSERT_TRUE(t.holds({{.port = "eth2", .adapter = 0, .mcdi_type = 0x1, .subtype = 20, .size = 524288,
                        .erase_size = 65536, .mtd = 1},
                       {.port = "eth2", .adapter = 0, .mcdi_type = 0x8, .size = 4096, .erase_size = 4096, .mtd = 1}}));
  // The erases below are counted on mtd0, so that must be this 512K partition.
  ASSERT_EQ(t.mtd_number(0, 0x1), 0u) << "the erases counted are mtd0's";
  t.start();
  // Over flash that holds zeros everywhere, every sector in reach must be
  // erased for the new bytes.
  std::vector<uint8_t> image(524288, 0xA5);
  // Flash is reset to zeros for every row, so each sector in the extent differs and must really be
  // erased.
  for (const auto &r : rows) {
    t.part(0, 0x1).contents.assign(524288, 0);
    nv_context *nv = open("eth2", NV_PART_MCFW, 20);
    ASSERT_NE(nv, nullptr);
    t.k->log().clear();
    ASSERT_EQ(nv_write_all(nv, {image.data(), r.length}, r.full, quiet), 0);
    EXPECT_EQ(t.count("mtd", {"erase mtd0"}), r.erases) << r.length;
    auto writes = t.events("mtd");
    size_t nwrites = 0;
    for (const auto &w : writes)
      if (w.rfind("write", 0) == 0) {
        nwrites++;
        // Writes go in (length + 4095) / 4096 chunks; when the length divides evenly, every chunk
        // is a full 4096 bytes.
        if (r.length % 4096 == 0) {
          EXPECT_NE(w.find(" 4096"), std::string::npos) << w;
        }
      }
    EXPECT_EQ(nwrites, (r.length + 4095) / 4096);
    nv_close(nv);
  }
  // Exactly one sector's worth into a partition of that size erases one.
  t.part(0, 0x8).contents.assign(4096, 0);
  nv_context *nv = open("eth2", NV_PART_BOOTROM_CFG);
  ASSERT_NE(nv, nullptr);
  t.k->log().clear();
  ASSERT_EQ(nv_write_all(nv, {image.data(), 4096}, false, quiet), 0);
  EXPECT_EQ(t.count("mtd", {"erase"}), 1u);
  // One byte past the 4096-byte partition fails with ENOSPC.
  EXPECT_EQ(nv_write_all(nv, {image.data(), 4097}, false, quiet), -1);
  EXPECT_EQ(errno, ENOSPC);
  nv_close(nv);
}

// The last sector in reach is erased whole, so its tail past the data's
// reach must end erased too, as a full erase of it leaves it.
TEST_F(MtdOpen, TheLastSectorErasedEndsAsAWholeEraseLeavesIt) {
  ASSERT_TRUE(t.holds({{.port = "eth2", .adapter = 0, .mcdi_type = 0x1, .subtype = 20, .size = 524288,
                        .erase_size = 65536, .mtd = 1}}));
  t.start();
  std::vector<uint8_t> &flash = t.part(0, 0x1).contents;
  flash.assign(524288, 0xFF);
  // 70000 bytes need sectors 0 and 1, but the rule takes ceil((70000 + 65535) / 65536) = 3, so
  // sector 2 is erased whole and the zero planted in it must end as 0xFF.
  flash[131072 + 10000] = 0;  // sector 2 is erased for 70000 bytes, past where they reach
  std::vector<uint8_t> image(70000, 0xA5);
  nv_context *nv = open("eth2", NV_PART_MCFW, 20);
  ASSERT_NE(nv, nullptr);
  ASSERT_EQ(nv_write_all(nv, image, false, quiet), 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 70000, flash.end(), [](uint8_t b) { return b == 0xFF; }));
  nv_close(nv);
}

TEST_F(MtdOpen, EepromAndZeroEraseSize) {
  ASSERT_TRUE(t.holds({{.port = "eth2", .adapter = 0, .mcdi_type = 0x8, .size = 4096, .mtd = 1},
                       {.port = "eth3", .adapter = 0, .mcdi_type = 0x9, .mtd = 1}}));
  // An erase size of 1 makes eth2's partition an EEPROM, written with no erase; eth3's erase size
  // of 0 is refused with EINVAL.
  t.part(0, 8).erase_size = 1;  // eth2 exp_rom_cfg
  t.part(0, 9).erase_size = 0;  // eth3 exp_rom_cfg
  t.start();
  nv_context *nv = open("eth2", NV_PART_BOOTROM_CFG);
  ASSERT_NE(nv, nullptr);
  EXPECT_TRUE(nv->u.mtd.is_eeprom);
  std::vector<uint8_t> image(4096, 0x42);
  t.k->log().clear();
  ASSERT_EQ(nv_write_all(nv, {image.data(), 4096}, false, quiet), 0);
  EXPECT_EQ(t.count("mtd", {"erase"}), 0u);
  EXPECT_EQ(t.part(0, 8).contents, image);
  nv_close(nv);

  nv = open("eth3", NV_PART_BOOTROM_CFG);
  ASSERT_NE(nv, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_write_all(nv, {image.data(), 4096}, false, quiet), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("erase size of 0"), std::string::npos);
  nv_close(nv);
}

TEST_F(MtdOpen, ProgressAndFailures) {
  // The second ioctl with this request number fails with EIO, so the first write stops with the
  // erase message naming the partition.
  t.h.faults.push_back({"ioctl", "0x40084d02", 2, 1, EIO, -1});
  t.part(0, 0x1).contents.assign(524288, 0);  // every sector in reach to erase
  t.start();
  nv_context *nv = open("eth2", NV_PART_MCFW, 20);
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> image(200000, 0xA5);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_write_all(nv, {image.data(), 200000}, false, quiet), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to erase partition eth2 zqc_mcfw:14\n");
  EXPECT_EQ(errno, EIO);

  // The same handle then succeeds once the fault is spent, and its progress calls are checked.
  progress_log::calls().clear();
  ASSERT_EQ(nv_write_all(nv, {image.data(), 200000}, false, progress_log::record), 0);
  const auto &calls = progress_log::calls();
  // The data needs four sectors; the erase rule (erase size + length - 1)
  // takes five: 0, 6, 12, 18, 24. Writing runs from 25 up.
  EXPECT_EQ(calls[0], (std::pair<std::string, int>("Erasing", 0)));
  EXPECT_EQ(calls[4], (std::pair<std::string, int>("Erasing", 24)));
  EXPECT_EQ(calls[5], (std::pair<std::string, int>("Writing", 25)));
  EXPECT_EQ(calls.back(), (std::pair<std::string, int>("Validating", 0)));
  // The last Writing value stays below 100 before Validating follows.
  EXPECT_LT(calls[calls.size() - 2].second, 100);

  // A faulted write to /dev/mtd0 fails the whole call with the write message naming the partition.
  t.h.faults.push_back({"write", "/dev/mtd0", 1, 1, 0, 100});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_write_all(nv, {image.data(), 5000}, false, quiet), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to write partition eth2 zqc_mcfw:14\n");
  nv_close(nv);
}

// The device is opened again after each write. When that fails, the data
// is on flash all the same, and the handle says so; the next write opens
// the device first, so that it fails, if at all, for its own reason.
TEST_F(MtdOpen, WriteWhoseReopenFailsIsOnFlashAndTheNextWriteOpensAgain) {
  t.start();
  nv_context *nv = open("eth2", NV_PART_MCFW, 20);
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> image(5000, 0x5A);
  // The reopen after the write fails: the call returns -1 with EIO, yet the data is on flash, the
  // handle holds no descriptor and written_before_failure says so.
  t.h.faults.push_back({"open", "/dev/mtd0", 1, 1, EIO, -1});
  EXPECT_EQ(nv_write_all(nv, {image.data(), 5000}, false, quiet), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(nv->written_before_failure);
  EXPECT_LT(nv->fd, 0);
  EXPECT_EQ(t.part(0, 0x1).contents[4999], 0x5A);

  // The next write opens first, so its EACCES is the open's own and the flag is cleared; a third
  // write without faults opens and succeeds.
  t.h.faults.push_back({"open", "/dev/mtd0", 1, 1, EACCES, -1});
  EXPECT_EQ(nv_write_all(nv, {image.data(), 5000}, false, quiet), -1);
  EXPECT_EQ(errno, EACCES) << "the open's reason, not a missing descriptor's";
  EXPECT_FALSE(nv->written_before_failure);
  EXPECT_EQ(nv_write_all(nv, {image.data(), 5000}, false, quiet), 0);
  EXPECT_GE(nv->fd, 0);
  nv_close(nv);
}

TEST_F(MtdOpen, ReadFailuresAreReportedExceptForTheStatusPartition) {
  // The second read of mtd0 fails, so the message names the second 4K chunk at offset 4096, which
  // is read just once, without retry.
  t.h.faults.push_back({"read", "/dev/mtd0", 2, 1, EIO, -1});
  t.h.adapters[1].partitions[6].mtd = true;  // publish the Q520's status partition
  t.start();
  nv_context *nv = open("eth2", NV_PART_MCFW, 20);
  ASSERT_NE(nv, nullptr);
  std::vector<uint8_t> buf(524288);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_read_all(nv, buf), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to read partition eth2 zqc_mcfw:14 offset 4096 size 4096\n");
  EXPECT_EQ(t.count("mtd", {"read mtd0", " 4096"}), 1u);
  nv_close(nv);

  nv = open("eth0", NV_PART_STATUS);
  ASSERT_NE(nv, nullptr);
  ASSERT_EQ(nv->ops, &nv_ops_mtd);
  // On the status partition a failed read returns -1 but prints nothing.
  t.h.faults.push_back({"read", "", 1, 0, EIO, -1});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_read(nv, {buf.data(), 4096}, 0), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  nv_close(nv);
}

}  // namespace
