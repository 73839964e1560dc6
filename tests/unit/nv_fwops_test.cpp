// The NV firmware operations on simulated hosts: which ports have a kind,
// where its version comes from, the read-back image, what each kind of image
// puts on flash, the controller's verdict afterwards and the follow-up
// actions the entry's flags ask for.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "firmware_catalogue.h"
#include "image/firmware_signed_layout.h"
#include "nv_fwops.h"
#include "nv_fwops_steps.h"
#include "nv_test_host.h"
#include "sys/os.h"
#include "unit/image_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Scans the catalogue for an exact type and subtype pair; on a miss it records a non-fatal failure
// and returns the first entry, so the test goes on with a valid pointer instead of crashing on
// null.
const firmware_ops *catalogue_entry(uint32_t type, uint32_t subtype) {
  for (const firmware_ops *e : all_firmware_ops)
    if (e->type == type && e->subtype == subtype) return e;
  ADD_FAILURE() << "no catalogue entry " << type << "/" << subtype;
  return all_firmware_ops[0];
}

// A catalogue entry with other flags, to choose the follow-ups a test sees.
firmware_ops with_flags(uint32_t type, uint32_t subtype, uint32_t flags) {
  // A copy: the catalogue entry itself stays as it is, and the caller must keep the copy alive
  // while a context opened on it is in use.
  firmware_ops op = *catalogue_entry(type, subtype);
  op.flags = flags;
  return op;
}

// A parsed image over a buffer the holder keeps alive.
struct held_image {
  // Declared before image, so it is built before the constructor body parses it.
  bytes file;
  zqupdate_image_t image{};
  explicit held_image(bytes f, bool ipxe = false) : file(std::move(f)) {
    // OtherImagesGoToFlashAsTheirFiles uses the iPXE parser for its bare ROM buffer; every other
    // image goes through the usual parser.
    int rc = ipxe ? init_ipxe_image_from_buffer(file, &image) : init_image_from_buffer(file, &image);
    EXPECT_EQ(rc, 0);
  }
  ~held_image() { image_release(&image); }
};

bytes unsigned_file(uint32_t type, uint32_t subtype, size_t code_len) {
  image_builder::reflash_shape s;
  s.type = type;
  s.subtype = subtype;
  s.code = image_builder::code_of_length(code_len);
  return image_builder::make_reflash_image(s);
}

bytes signed_file(uint32_t type, uint32_t subtype, size_t code_len) {
  // The signed file wraps the whole unsigned file built with the same type, subtype and code.
  return image_builder::make_signed_image(unsigned_file(type, subtype, code_len));
}

// Whether every simulated descriptor opened along the way was closed again.
// The kernel hands out the lowest free number, so one left open shows as a
// gap in a run of fresh sockets.
bool no_descriptor_held() {
  // Eight probes: if first_fd + 1 were still held, the probes would get first_fd, first_fd + 2 and
  // so on, and the second comparison would fail.
  constexpr int probes = 8;
  int fds[probes];
  bool gapless = true;
  for (int i = 0; i < probes; i++) {
    fds[i] = sys::host().socket(AF_INET, SOCK_STREAM, 0);
    // Once false it stays false, but the loop keeps opening so that every probe it opened can be
    // closed below.
    gapless = gapless && fds[i] == sim::kernel::first_fd + i;
  }
  for (int fd : fds)
    if (fd >= 0) sys::host().close(fd);
  return gapless;
}

// Runs one operation with standard error captured.
struct write_result {
  int rc;
  // errno as it stood straight after the write, before capturing and closing could change it.
  int err;
  std::string stderr_text;
  std::string after;  // the step that failed once the image was on flash, or empty
};

write_result write_through(const firmware_ops *op, zqu_device *dev, const zqupdate_image_t *image,
                           bool full_erase = true) {
  // Opened before standard error is captured, so only the write's own messages land in
  // stderr_text.
  nv_fw_context *h = nv_fw_open(op, dev);
  EXPECT_NE(h, nullptr);
  // -2 tells a failed open apart from the write's own -1.
  if (!h) return {-2, errno, "", ""};
  // Cleared so the progress calls a test inspects afterwards belong to this write only.
  progress_log::calls().clear();
  testing::internal::CaptureStderr();
  // Zeroed so err cannot carry a value left behind by an earlier call.
  errno = 0;
  int rc = nv_fw_write_image(h, image, full_erase, progress_log::record);
  int err = errno;
  std::string text = testing::internal::GetCapturedStderr();
  // Read while the context is still open; null means no step after the write failed, and it
  // becomes an empty string.
  const char *after = nv_fw_failed_after_write(h);
  nv_fw_close(h);
  // Checked after the close, so descriptors the context kept until then count as released.
  EXPECT_TRUE(no_descriptor_held()) << "a partition, socket or control device left open";
  return {rc, err, text, after ? after : ""};
}

// A start at or past the end gives true.
bool all_ff(const bytes &b, size_t from) {
  for (size_t i = from; i < b.size(); i++)
    if (b[i] != 0xFF) return false;
  return true;
}

// holds() sets the partitions each port reports; reaches = false marks one the port cannot reach
// itself. The rows check that matching and opening agree for each port and kind, and that neither
// falls back on another port of the same adapter.
TEST(NvFwOps, MatchAsksThisPortOnly) {
  nv_test_host t("demo");
  ASSERT_TRUE(t.holds({
      {.port = "eth0", .adapter = 1, .mcdi_type = 0x100, .subtype = 37},
      {.port = "eth1", .adapter = 1, .mcdi_type = 0x100},
      {.port = "eth2", .adapter = 0, .mcdi_type = 0x1, .subtype = 20},
      {.port = "eth2", .adapter = 0, .mcdi_type = 0x7, .subtype = 2},
      {.port = "eth0", .adapter = 1, .mcdi_type = 0x300, .subtype = 7},
      {.port = "eth0", .adapter = 1, .mcdi_type = 0xD00, .subtype = 0},
      {.port = "eth0", .adapter = 1, .mcdi_type = 0xC00, .subtype = 2},
      {.port = "eth1", .adapter = 1, .mcdi_type = 0xC00, .reaches = false},
      {.port = "eth0", .adapter = 1, .mcdi_type = 0x1E00, .subtype = 1},
      {.port = "eth1", .adapter = 1, .mcdi_type = 0x1E00, .reaches = false},
  }));
  t.start();
  struct row {
    const char *port;
    uint32_t type, subtype;
    bool has;
  } rows[] = {
      {"eth0", IMAGE_TYPE_MCFW, 37, true},    {"eth1", IMAGE_TYPE_MCFW, 37, true},
      {"eth0", IMAGE_TYPE_MCFW, 38, false},   {"eth2", IMAGE_TYPE_MCFW, 20, true},
      {"eth2", IMAGE_TYPE_MCFW, 37, false},   {"eth2", IMAGE_TYPE_BOOTROM, 2, true},
      {"eth0", IMAGE_TYPE_BOOTROM, 7, true},  {"eth0", IMAGE_TYPE_UEFIROM, 0, true},
      {"eth2", IMAGE_TYPE_UEFIROM, 0, false}, {"eth0", IMAGE_TYPE_MUMFW, 2, true},
      {"eth1", IMAGE_TYPE_MUMFW, 2, false},  // reachable through eth0 only: no search
      {"eth0", IMAGE_TYPE_BUNDLE, 1, true},   {"eth1", IMAGE_TYPE_BUNDLE, 1, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.port) + " " + std::to_string(r.type) + "/" + std::to_string(r.subtype));
    const firmware_ops *op = catalogue_entry(r.type, r.subtype);
    EXPECT_EQ(nv_fw_match_device(op, t.port(r.port)), r.has);
    nv_fw_context *h = nv_fw_open(op, t.port(r.port));
    // Opening must succeed exactly where matching does.
    EXPECT_EQ(h != nullptr, r.has);
    if (!h) continue;
    // The context keeps the very port and entry it was opened with.
    EXPECT_EQ(h->dev, t.port(r.port));
    EXPECT_EQ(h->ops, op);
    nv_fw_close(h);
  }
  errno = 0;
  // A subtype the port does not hold makes the open fail with ENOENT.
  EXPECT_EQ(nv_fw_open(catalogue_entry(IMAGE_TYPE_MCFW, 38), t.port("eth0")), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(NvFwOps, VersionIsTheOneRecordedInTheDynamicConfiguration) {
  nv_test_host t("demo");
  t.start();
  struct row {
    const char *port;
    uint32_t type, subtype;
    firmware_version want;
  } rows[] = {
      {"eth0", IMAGE_TYPE_MCFW, 37, {7, 6, 1, 1006}},
      {"eth0", IMAGE_TYPE_BOOTROM, 7, {5, 1, 0, 1004}},  // from the bundle metadata
      {"eth0", IMAGE_TYPE_MUMFW, 2, {2, 1, 0, 5}},
      {"eth2", IMAGE_TYPE_MCFW, 20, {4, 2, 2, 1003}},
      {"eth2", IMAGE_TYPE_BOOTROM, 2, {4, 2, 2, 1002}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.port) + " " + std::to_string(r.type));
    // Each row opens the dynamic configuration of its own port and closes it only after the
    // context.
    dynamic_cfg_context *cfg = dynamic_cfg_open(t.port(r.port), NV_PART_DYNAMIC_CFG);
    ASSERT_NE(cfg, nullptr);
    nv_fw_context *h = nv_fw_open(catalogue_entry(r.type, r.subtype), t.port(r.port));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(compare_versions(nv_fw_get_version(h, cfg), r.want), 0);
    EXPECT_EQ(compare_versions(nv_fw_get_version(h, nullptr), FIRMWARE_VERSION_NULL), 0)
        << "no dynamic configuration: unknown";
    nv_fw_close(h);
    dynamic_cfg_close(cfg);
  }
}

TEST(NvFwOps, ReadBackIsAnUnsignedImageOfTheWholePartition) {
  nv_test_host t("demo");
  sim::partition &p = t.part(0, 1);  // Brena controller firmware, subtype 20
  // i * 13 alone repeats every 4096 bytes, since 4096 * 13 is a multiple of 256; adding i / 4096
  // makes byte 4096 read 1 where byte 0 reads 0, so a block read from the wrong offset shows.
  for (size_t i = 0; i < p.contents.size(); i++) p.contents[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  t.start();
  nv_fw_context *h = nv_fw_open(catalogue_entry(IMAGE_TYPE_MCFW, 20), t.port("eth2"));
  ASSERT_NE(h, nullptr);
  zqupdate_image_t *img = nv_fw_read_image(h, progress_log::record);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->format, IMAGE_FORMAT_UNSIGNED);
  // 44 bytes over the partition: a 40-byte header, as ih_size says, then a 4-byte CRC after the
  // code.
  ASSERT_EQ(img->raw_image_len, p.size + 44u);
  image_header_t hdr = image_header_decode(img->raw_image);
  EXPECT_EQ(hdr.ih_magic, 0x0106F1A5u);
  EXPECT_EQ(hdr.ih_version, 4u);
  EXPECT_EQ(hdr.ih_type, 3u);
  EXPECT_EQ(hdr.ih_subtype, 20u);
  EXPECT_EQ(hdr.ih_code_size, p.size);
  EXPECT_EQ(hdr.ih_size, 40u);
  // A read-back image places no bounds on the controller version.
  EXPECT_EQ(hdr.ih_controller_version_min | hdr.ih_controller_version_max, 0u);
  EXPECT_EQ(compare_versions(get_image_version(img), FIRMWARE_VERSION_NULL), 0);
  EXPECT_EQ(bytes(img->image_code, img->image_code + img->image_code_len), p.contents);
  // The trailer is the CRC of the header and code together, stored little-endian right after the
  // code.
  EXPECT_EQ(get_le32(img->raw_image + 40 + p.size), crc32_partial({img->raw_image, 40 + p.size}, 0));
  EXPECT_TRUE(t.events("sleep").empty()) << "this kind needs no wait";
  // The caller owns both the raw buffer and the image struct and frees each with free().
  std::free(img->raw_image);
  std::free(img);

  // A failing read gives nothing, with the read's reason.
  t.h.faults.push_back({"read", "", 1, 0, EIO, -1});
  // The same context is used again after the successful read; the queued fault hits its next read.
  errno = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nv_fw_read_image(h, progress_log::record), nullptr);
  EXPECT_EQ(errno, EIO);
  // The captured text is dropped; capturing only keeps the failure message out of the test output.
  testing::internal::GetCapturedStderr();
  nv_fw_close(h);
}

TEST(NvFwOps, WaitPlatformKindsWaitBeforeReadAndWrite) {
  nv_test_host t("demo");
  t.start();
  // The MCFW 20 entry with the wait flag alone.
  firmware_ops op = with_flags(IMAGE_TYPE_MCFW, 20, firmware_w_req_wait_platform);
  nv_fw_context *h = nv_fw_open(&op, t.port("eth2"));
  ASSERT_NE(h, nullptr);
  zqupdate_image_t *img = nv_fw_read_image(h, progress_log::record);
  ASSERT_NE(img, nullptr);
  std::free(img->raw_image);
  std::free(img);
  ASSERT_EQ(t.events("sleep"), std::vector<std::string>{"5000000"});
  EXPECT_EQ(t.k->events()[0].kind, "sleep") << "before the partition is touched";
  // Cleared so the write's events are counted from zero, without the read's sleep.
  t.k->log().clear();
  held_image img2(unsigned_file(3, 20, 100));
  ASSERT_EQ(nv_fw_write_image(h, &img2.image, true, progress_log::record), 0);
  EXPECT_EQ(t.events("sleep"), std::vector<std::string>{"5000000"});
  EXPECT_EQ(t.k->events()[0].kind, "sleep");
  nv_fw_close(h);
}

// What reaches the flash for each kind of image.
TEST(NvFwOps, UnsignedImageWritesItsCodeOnly) {
  nv_test_host t("demo");
  sim::partition &p = t.part(1, 0x100);
  // Zeroed first, so 0xFF after the code shows that the full erase ran rather than that the bytes
  // were left alone.
  std::fill(p.contents.begin(), p.contents.end(), 0x00);
  t.start();
  held_image img(unsigned_file(3, 37, 3000));
  write_result r = write_through(catalogue_entry(IMAGE_TYPE_MCFW, 37), t.port("eth0"), &img.image);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(bytes(p.contents.begin(), p.contents.begin() + 3000), image_builder::code_of_length(3000));
  EXPECT_TRUE(all_ff(p.contents, 3000)) << "header and trailer stay off the flash; the rest was erased";
  // This entry's own catalogue flags bring a status check and an ethtool reset; the unsigned image
  // reports verify 0, where the signed case below reports verify 1.
  EXPECT_EQ(t.events("status"), std::vector<std::string>{"eth0 mcfw:25 update_err 0 verify 0"});
  EXPECT_EQ(t.events("reset"), std::vector<std::string>{"eth0 ethtool 0xffffffff"});
}

TEST(NvFwOps, SignedControllerFirmwareIsLaidOutOverThePartition) {
  nv_test_host t("demo");
  sim::partition &p = t.part(1, 0x100);
  t.start();
  held_image img(signed_file(3, 37, 5000));
  ASSERT_EQ(img.image.format, IMAGE_FORMAT_SIGNED);
  write_result r = write_through(catalogue_entry(IMAGE_TYPE_MCFW, 37), t.port("eth0"), &img.image);
  EXPECT_EQ(r.rc, 0) << r.stderr_text;
  bytes want(p.size);
  // The expected partition comes from the same layout function, so this checks that the write lays
  // the image out just as that function does.
  ASSERT_EQ(signed_image_build_partition(&img.image, want), 0);
  EXPECT_EQ(p.contents, want);
  // The last 32 bytes hold the trailer's chunk header, with id 0 and offset 5032, the code length
  // plus 32.
  signed_image_chunk_hdr_t last = signed_image_chunk_hdr_decode(&p.contents[p.size - 32]);
  EXPECT_EQ(last.magic, 0xC7A25161u);
  EXPECT_EQ(last.id, 0u);
  EXPECT_EQ(last.offset, 5000u + 32);
  size_t written = 0;
  // Adds up the byte count that ends each write event on the MTD device.
  for (const auto &e : t.events("mtd"))
    if (e.rfind("write ", 0) == 0) written += std::stoul(e.substr(e.rfind(' ') + 1));
  // The partition was just erased: a chunk of 0xFF alone would change no bit.
  size_t carrying = 0;
  // Counts the 4096-byte chunks of the expected layout that hold any byte other than 0xFF.
  for (size_t at = 0; at < want.size(); at += 4096)
    if (!all_ff(bytes(want.begin() + static_cast<long>(at), want.begin() + static_cast<long>(at) + 4096), 0))
      carrying += 4096;
  EXPECT_EQ(written, carrying) << "each chunk that carries data, in whole chunks, and no other";
  EXPECT_EQ(carrying, 3u * 4096) << "two chunks of code and chunk headers, one for the trailer at the end";
  EXPECT_EQ(t.events("status"), std::vector<std::string>{"eth0 mcfw:25 update_err 0 verify 1"});
}

TEST(NvFwOps, SignedControllerFirmwareThatDoesNotFitIsRefusedUntouched) {
  nv_test_host t("demo");
  sim::partition &p = t.part(1, 0x100);
  t.start();
  // With code 100 bytes short of the partition, the code plus the signed layout's headers cannot
  // fit.
  held_image img(signed_file(3, 37, p.size - 100));
  write_result r = write_through(catalogue_entry(IMAGE_TYPE_MCFW, 37), t.port("eth0"), &img.image);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, EFBIG);
  // The simulated partition starts all 0xFF, so this shows that nothing was erased or written.
  EXPECT_TRUE(all_ff(p.contents, 0));
  // Only reads reach the MTD device: the size is refused before any erase.
  for (const auto &e : t.events("mtd")) EXPECT_EQ(e.rfind("read ", 0), 0u) << e;
  // Refused before the write, so there is neither a status check nor a reset.
  EXPECT_TRUE(t.events("status").empty());
  EXPECT_TRUE(t.events("reset").empty());
}

TEST(NvFwOps, OtherImagesGoToFlashAsTheirFiles) {
  nv_test_host t("demo");
  sim::partition &rom = t.part(1, 0x300);
  t.start();
  const firmware_ops *bootrom = catalogue_entry(IMAGE_TYPE_BOOTROM, 7);

  // Boot ROM images, signed or not, go on flash byte for byte as the whole file, and the rest of
  // the partition is left erased.
  held_image signed_rom(signed_file(2, 7, 2000));
  EXPECT_EQ(write_through(bootrom, t.port("eth0"), &signed_rom.image).rc, 0);
  EXPECT_EQ(bytes(rom.contents.begin(), rom.contents.begin() + signed_rom.file.size()), signed_rom.file);
  EXPECT_TRUE(all_ff(rom.contents, signed_rom.file.size()));

  // 3072 bytes of filler behind the two option ROM signature bytes, parsed with the iPXE parser.
  bytes pxe(3072, 0x11);
  pxe[0] = 0x55;
  pxe[1] = 0xAA;
  held_image ipxe(pxe, true);
  EXPECT_EQ(write_through(bootrom, t.port("eth0"), &ipxe.image).rc, 0);
  EXPECT_EQ(bytes(rom.contents.begin(), rom.contents.begin() + pxe.size()), pxe);
  EXPECT_TRUE(all_ff(rom.contents, pxe.size()));

  // The erase image: nothing but a full erase.
  zqupdate_image_t erase{};
  // Zero-initialised apart from the format: no code and no buffer.
  erase.format = IMAGE_FORMAT_UNSIGNED;
  EXPECT_EQ(write_through(bootrom, t.port("eth0"), &erase).rc, 0);
  EXPECT_TRUE(all_ff(rom.contents, 0));
}

// The controller's verdict, read from the status partition after the write.
TEST(NvFwOps, StatusVerdictsAndTheirMessages) {
  // Each row sets the status the controller leaves after the write, namely its length, update
  // error and verdict, and the outcome expected from it.
  struct row {
    uint32_t verdict, update_err, length;
    int rc, err;
    const char *text;
  } rows[] = {
      {1, 0, 20, 0, 0, ""},
      {7, 0, 12, 0, 0, ""},  // too short to hold a verdict: ignored
      {1, 0, 13, 0, 0, ""},
      {2, 0, 20, -1, EINVAL, "ERROR: The adapter failed to verify the format of the image\n"},
      {3, 0, 20, -1, EINVAL, "ERROR: The adapter rejected the image because the format is invalid\n"},
      {4, 0, 20, -1, EINVAL, "ERROR: The adapter failed to calculate the message digest for the image\n"},
      {5, 0, 20, -1, EINVAL, "ERROR: The adapter rejected the image because the message digest was not valid\n"},
      {6, 0, 20, -1, EINVAL, "ERROR: The adapter failed to check the signature for the image\n"},
      {7, 0, 20, -1, EINVAL, "ERROR: The adapter rejected the image because no valid signatures were found\n"},
      {8, 0, 20, -1, EINVAL, "ERROR: The adapter failed to check for trusted approvers\n"},
      {9, 0, 20, -1, EINVAL, "ERROR: The adapter rejected the image because no trusted approvers were found\n"},
      {10, 0, 20, -1, EINVAL, "ERROR: The adapter failed to check the signature chain\n"},
      {11, 0, 20, -1, EINVAL,
       "ERROR: The adapter rejected the image because the signers of the image were not\n"
       "       found in the trusted approvers list\n"},
      {12, 0, 20, -1, EINVAL,
       "ERROR: The adapter rejected the image because it contains a test-signed\n"
       "       certificate but the adapter only accepts production-signed images\n"},
      {13, 0, 20, -1, EINVAL,
       "ERROR: The adapter rejected the image because it has a lower security level than\n"
       "       the current firmware.\n"},
      {20, 0, 20, -1, EINVAL, "The adapter gave an unrecognised error when verifying image: 20\n"},
      {1, 1, 20, -1, EPERM,
       "ERROR: Adapter may require a signed update. Please check that a signed image is\nbeing used.\n"},
      // Written through eth1; the status partition answers through eth0. The
      // controller's code is its own: as an errno, 3 would read ESRCH.
      {1, 3, 20, -1, EIO,
       "eth0: An error occurred when finishing the update\n"
       "eth0: The adapter reports update error 3, a code whose meaning this tool does not know\n"},
      {9, 3, 20, -1, EIO,
       "eth0: An error occurred when finishing the update\n"
       "eth0: The adapter reports update error 3, a code whose meaning this tool does not know\n"},
  };
  // Length 12 is too short, so verdict 7 is ignored and the write succeeds, while length 13 is
  // read; with verdict 9 and update error 3 the message is the update error's, so a nonzero update
  // error wins over the verdict, and update error 1 alone gives EPERM with the signed-image hint.
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "verdict " << r.verdict << " update_err " << r.update_err << " length "
                                    << r.length);
    nv_test_host t("demo");
    // The status partition is reachable through eth0 only, so a write through eth1 reads its
    // verdict through the other port of the same adapter, and the messages name eth0.
    ASSERT_TRUE(t.holds({{.port = "eth1", .adapter = 1, .mcdi_type = 0x300, .subtype = 7},
                         {.port = "eth1", .adapter = 1, .mcdi_type = 0x1600, .reaches = false},
                         {.port = "eth0", .adapter = 1, .mcdi_type = 0x1600}}));
    t.h.adapters[1].controller.status = {r.length, r.update_err, r.verdict, false};
    t.start();
    // The reset flag makes the follow-ups visible: a reset event appears only when the verdict
    // accepted the image.
    firmware_ops op = with_flags(IMAGE_TYPE_BOOTROM, 7, firmware_w_req_mc_reset);
    held_image img(signed_file(2, 7, 2000));
    write_result w = write_through(&op, t.port("eth1"), &img.image);
    EXPECT_EQ(w.rc, r.rc);
    if (r.rc < 0) {
      EXPECT_EQ(w.err, r.err);
    }
    EXPECT_EQ(w.stderr_text, r.text);
    EXPECT_EQ(w.after, "") << "a refused image is no written one";
    EXPECT_EQ(t.events("reset").size(), r.rc == 0 ? 1u : 0u) << "follow-ups only after an accepted write";
  }
}

TEST(NvFwOps, StatusCountsEvenWhenTheWriteFailed) {
  // 5 is an update error the controller reports after the failed write; 0 leaves the controller
  // with nothing to report.
  for (uint32_t update_err : {5u, 0u}) {
    SCOPED_TRACE(update_err);
    nv_test_host t("demo");
    ASSERT_TRUE(t.holds({{.port = "eth0", .adapter = 1, .mcdi_type = 0xD00, .subtype = 0, .mtd = 0},
                         {.port = "eth0", .adapter = 1, .mcdi_type = 0x1600}}));
    t.h.adapters[1].controller.status.next_update_err = update_err;
    // The queued MCDI fault makes the write itself fail with EIO.
    t.h.faults.push_back({"mcdi", "0x3a", 1, 1, EIO, -1});
    t.start();
    held_image img(unsigned_file(12, 0, 2000));  // UEFI ROM: MCDI, so the controller finishes the failed update
    write_result w = write_through(catalogue_entry(IMAGE_TYPE_UEFIROM, 0), t.port("eth0"), &img.image);
    EXPECT_EQ(w.rc, -1);
    // Whether or not the controller adds its reason, the run ends with the write's errno.
    EXPECT_EQ(w.err, EIO);
    // The controller's reason is told, over the write's.
    EXPECT_EQ(w.stderr_text.find("eth0: An error occurred when finishing the update\n") != std::string::npos,
              update_err != 0);
    // The image never reached the flash, so no step is named as failing after the write.
    EXPECT_EQ(w.after, "");
  }
}

// A write that failed, then a status that could not be read either: the
// write's error is the one the run ends with.
TEST(NvFwOps, AFailedWriteKeepsItsErrorWhenTheStatusCannotBeReadEither) {
  nv_test_host t("demo");
  ASSERT_TRUE(t.holds({{.port = "eth0", .adapter = 1, .mcdi_type = 0x100, .subtype = 37, .mtd = 1},
                       {.port = "eth0", .adapter = 1, .mcdi_type = 0x1600}}));
  // The device path comes from mtd_number, so the fault hits the controller firmware partition's
  // own MTD device.
  t.h.faults.push_back({"write", "/dev/mtd" + std::to_string(t.mtd_number(1, 0x100)), 1, 1, EIO, -1});
  // The status read fails too, with EBUSY.
  t.h.faults.push_back({"mcdi", "eth0:0x39", 1, 1, EBUSY, -1});
  t.start();
  held_image img(unsigned_file(3, 37, 2000));  // through MTD: no MCDI before the status check
  write_result w = write_through(catalogue_entry(IMAGE_TYPE_MCFW, 37), t.port("eth0"), &img.image);
  EXPECT_EQ(w.rc, -1);
  EXPECT_EQ(w.err, EIO);
  // Both faults fired: the status was still read after the failed write.
  EXPECT_EQ(t.events("fault").size(), 2u);
}

TEST(NvFwOps, StatusPartitionThatCannotBeRead) {
  struct row {
    const char *what;
    sim::fault fault;
    int rc, err;
    const char *text;
    // Whether the status partition is read through MTD rather than MCDI.
    bool status_mtd = false;
  } rows[] = {
      {"read fails", {"mcdi", "eth0:0x39", 1, 1, EIO, -1}, -1, EIO,
       "eth0: Could not read status from status partition\n"},
      {"read refused as invalid", {"mcdi", "eth0:0x39", 1, 1, EINVAL, -1}, 0, 0, ""},
      {"open fails", {"mcdi", "eth0:0x37", 2, 1, EIO, -1}, -1, -1,
       "eth0: Could not open status partition for reading\n"},
      // A short read is no EINVAL, whatever errno was left from before.
      {"short read", {"read", "/dev/mtd13", 1, 1, EIO, 8}, -1, EIO,
       "eth0: Could not read status from status partition\n", true},
  };
  // An EINVAL from the status read counts as no status, and the write succeeds; an EIO from the
  // read or from the open fails the run and names the status read as the step that failed after
  // the write.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("demo");
    ASSERT_TRUE(t.holds({{.port = "eth0", .adapter = 1, .mcdi_type = 0x100, .subtype = 37, .mtd = 1},
                         {.port = "eth0", .adapter = 1, .mcdi_type = 0x1600}}));
    t.h.faults.push_back(r.fault);
    t.part(1, 0x1600).mtd = r.status_mtd;
    if (r.status_mtd) {
      ASSERT_EQ(t.mtd_number(1, 0x1600), 13u) << "the fault names /dev/mtd13";
    }
    t.start();
    held_image img(unsigned_file(3, 37, 2000));  // through MTD: no MCDI before the status check
    write_result w = write_through(catalogue_entry(IMAGE_TYPE_MCFW, 37), t.port("eth0"), &img.image);
    EXPECT_EQ(w.rc, r.rc);
    // The open row gives -1 here, so its errno is not checked.
    if (r.err > 0) {
      EXPECT_EQ(w.err, r.err);
    }
    // After what the NV backend says about its own failure.
    EXPECT_TRUE(w.stderr_text.ends_with(r.text)) << w.stderr_text;
    // Only the failing rows mention the status partition at all.
    EXPECT_EQ(w.stderr_text.find("status partition") != std::string::npos, r.rc < 0);
    EXPECT_EQ(w.after, r.rc < 0 ? "reading the adapter's update status" : "") << "the image is on flash all the same";
    // The short read's row is left out of this count.
    if (r.fault.short_len < 0) {
      EXPECT_EQ(t.events("fault").size(), 1u);
    }
    // The reset runs only when the status check passed.
    EXPECT_EQ(t.events("reset").size(), r.rc == 0 ? 1u : 0u);
  }
}

// The follow-up actions, on the Brena adapter (no status partition).
TEST(NvFwOps, FollowUpsFollowTheFlags) {
  // Printed when no reset reached the adapter, so the new firmware is not running yet.
  const std::string still_old =
      "eth2: adapter is still running the old firmware version.\nTo complete this firmware upgrade, you must "
      "power-off and then power-on the\nsystem or the network adapter.\n";
  struct row {
    const char *what;
    uint32_t flags;
    std::function<void(sim::host &)> setup;
    int rc, err;
    std::string text;
    std::vector<std::string> events;  // "KIND TEXT" of the actions and of the requests for them
    std::string after = "";           // the step named as failed after the write
  } rows[] = {
      {"nothing asked", firmware_shared, nullptr, 0, 0, "", {}},
      {"CPLD, then reset", firmware_w_req_cpld_program | firmware_w_req_mc_reset, nullptr, 0, 0, "",
       {"cpld eth2 update 0x0", "ioctl SIOCZQX 0xc71e eth2", "reset eth2 ethtool 0xffffffff",
        "ioctl SIOCETHTOOL 0x34 eth2"}},
      {"CPLD unsupported, reset still runs", firmware_w_req_cpld_program | firmware_w_req_mc_reset,
       [](sim::host &h) { h.faults.push_back({"ioctl", "0x89f3:0xc71e", 1, 1, EOPNOTSUPP, -1}); }, 0, 0,
       "eth2: CPLD not updated - operation unsupported by this OS\n",
       {"reset eth2 ethtool 0xffffffff", "ioctl SIOCETHTOOL 0x34 eth2"}},
      {"CPLD fails", firmware_w_req_cpld_program | firmware_w_req_mc_reset,
       [](sim::host &h) { h.faults.push_back({"ioctl", "0x89f3:0xc71e", 1, 1, EIO, -1}); }, -1, EIO, "", {},
       "programming the CPLD"},
      {"HXE", firmware_w_req_hxe_reset, nullptr, 0, 0, "", {"hxe eth2 flags 0x0", "ioctl SIOCZQX 0xc720 eth2"}},
      {"HXE unsupported", firmware_w_req_hxe_reset | firmware_w_req_mc_reset,
       [](sim::host &h) { h.faults.push_back({"ioctl", "0x89f3:0xc720", 1, 1, EOPNOTSUPP, -1}); }, 0, 0,
       "eth2: HXE is still running the old firmware version.\nTo complete this firmware upgrade, you must reload "
       "the HXE.\n",
       {"reset eth2 ethtool 0xffffffff", "ioctl SIOCETHTOOL 0x34 eth2"}},
      {"HXE fails", firmware_w_req_hxe_reset,
       [](sim::host &h) { h.faults.push_back({"ioctl", "0x89f3:0xc720", 1, 1, ENXIO, -1}); }, -1, ENXIO, "", {},
       "resetting the HXE"},
      {"driver without ethtool reset", firmware_w_req_mc_reset,
       [](sim::host &h) { h.driver_ethtool_reset = false; }, 0, 0, "",
       {"ioctl SIOCETHTOOL 0x34 eth2 EOPNOTSUPP", "reset eth2 private 0xffffffff", "ioctl SIOCZQX 0xc70d eth2"}},
      {"ethtool reset ENOSYS", firmware_w_req_mc_reset,
       [](sim::host &h) { h.faults.push_back({"ioctl", "0x8946:0x34", 1, 1, ENOSYS, -1}); }, 0, 0, "",
       {"reset eth2 private 0xffffffff", "ioctl SIOCZQX 0xc70d eth2"}},
      {"ethtool reset ENODEV", firmware_w_req_mc_reset,
       [](sim::host &h) { h.faults.push_back({"ioctl", "0x8946:0x34", 1, 1, ENODEV, -1}); }, 0, 0, "",
       {"reset eth2 private 0xffffffff", "ioctl SIOCZQX 0xc70d eth2"}},
      {"ethtool reset EIO: no fallback", firmware_w_req_mc_reset,
       [](sim::host &h) { h.faults.push_back({"ioctl", "0x8946:0x34", 1, 1, EIO, -1}); }, -1, EIO, "", {},
       "resetting the adapter"},
      {"no reset at all", firmware_w_req_mc_reset,
       [](sim::host &h) {
         h.driver_ethtool_reset = false;
         h.faults.push_back({"ioctl", "0x89f3:0xc70d", 1, 1, EOPNOTSUPP, -1});
       },
       0, 0, still_old, {"ioctl SIOCETHTOOL 0x34 eth2 EOPNOTSUPP"}},
      {"private reset fails", firmware_w_req_mc_reset,
       [](sim::host &h) {
         h.driver_ethtool_reset = false;
         h.faults.push_back({"ioctl", "0x89f3:0xc70d", 1, 1, EBUSY, -1});
       },
       -1, EBUSY, "", {"ioctl SIOCETHTOOL 0x34 eth2 EOPNOTSUPP"}, "resetting the adapter"},
  };
  // A request failed by an injected fault leaves neither its action event nor its ioctl event, so
  // such requests are absent from the expected lists; a request the driver itself refuses, as in
  // the rows without an ethtool reset, shows with its errno.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("demo");
    // An unsupported CPLD or HXE step prints a message and lets the reset run; a CPLD error of any
    // other kind stops the follow-ups, ends the run with its errno and names the step.
    if (r.setup) r.setup(t.h);
    t.start();
    // The reset falls back to the private request when the ethtool reset gives EOPNOTSUPP, ENOSYS
    // or ENODEV, but not on EIO; if the private request is unsupported as well, the still_old
    // message is printed and the run still succeeds.
    firmware_ops op = with_flags(IMAGE_TYPE_MCFW, 20, r.flags);
    held_image img(unsigned_file(3, 20, 1000));
    write_result w = write_through(&op, t.port("eth2"), &img.image);
    EXPECT_EQ(w.rc, r.rc);
    if (r.rc < 0) {
      EXPECT_EQ(w.err, r.err);
    }
    EXPECT_EQ(w.stderr_text, r.text);
    EXPECT_EQ(w.after, r.after);
    std::vector<std::string> got;
    for (const auto &e : t.k->events()) {
      // Keeps only the actions and the ioctl requests that start them; status, MTD and sleep
      // events are ignored.
      bool action = e.kind == "reset" || e.kind == "cpld" || e.kind == "hxe";
      // The ethtool match is anchored at the start of the text, while the private request codes
      // may appear anywhere in it.
      bool request = e.kind == "ioctl" && (e.text.find("SIOCETHTOOL 0x34 ") == 0 || e.text.find("0xc70d") != std::string::npos ||
                                           e.text.find("0xc71e") != std::string::npos ||
                                           e.text.find("0xc720") != std::string::npos);
      if (action || request) got.push_back(e.kind + " " + e.text);
    }
    EXPECT_EQ(got, r.events);
  }
}

// Without a socket no request goes out; the reset says what it is doing
// before it looks for one, the CPLD and HXE steps only once they have it.
TEST(NvFwOps, FollowUpsWithoutASocket) {
  struct row {
    const char *what;
    int (*step)(nv_fw_context *, progress_fn);
    std::vector<std::pair<std::string, int>> progress;
  } rows[] = {
      {"CPLD", mc_cpld_program, {}},
      {"HXE", mc_hxe_reset, {}},
      {"adapter reset", mc_reset, {{"Resetting adapter", 0}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    nv_test_host t("demo");
    t.start();
    nv_fw_context *h = nv_fw_open(catalogue_entry(IMAGE_TYPE_MCFW, 20), t.port("eth2"));
    ASSERT_NE(h, nullptr);
    // Cleared after the open, so only the events of the step itself are seen.
    t.k->log().clear();
    progress_log::calls().clear();
    // The queued fault makes the step's socket fail with EMFILE.
    t.h.faults.push_back({"socket", "", 1, 1, EMFILE, -1});
    errno = 0;
    EXPECT_EQ(r.step(h, progress_log::record), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(progress_log::calls(), r.progress);
    EXPECT_TRUE(t.events("ioctl").empty());
    EXPECT_TRUE(t.events("sleep").empty());
    nv_fw_close(h);
    // Checked after the close, as in write_through.
    EXPECT_TRUE(no_descriptor_held());
  }
}

// The progress a CPLD entry shows after its write, and its waits.
TEST(NvFwOps, CpldProgressAndWaits) {
  nv_test_host t("demo");
  t.start();
  const firmware_ops *cpld = catalogue_entry(IMAGE_TYPE_CPLD, 1);
  // The CPLD entry's flags, copied onto the MCFW 20 entry, so its follow-ups run after a write
  // that needs no CPLD image.
  ASSERT_EQ(cpld->flags, 0x01Du);
  firmware_ops op = with_flags(IMAGE_TYPE_MCFW, 20, cpld->flags);
  held_image img(unsigned_file(3, 20, 1000));
  ASSERT_EQ(write_through(&op, t.port("eth2"), &img.image).rc, 0);
  const auto &calls = progress_log::calls();
  ASSERT_GE(calls.size(), 5u);
  // Safe after the assertion above: the last five calls are the write's completion, the CPLD
  // step's start and finish, a second completion and the reset's start.
  std::vector<std::pair<std::string, int>> tail(calls.end() - 5, calls.end());
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, int>>{{"Complete", 100},
                                                            {"Programming CPLD", 0},
                                                            {"Programming CPLD", 100},
                                                            {"Complete", 100},
                                                            {"Resetting adapter", 0}}));
  // Exactly two sleeps, the longer one first.
  EXPECT_EQ(t.events("sleep"), (std::vector<std::string>{"1000000", "10000"}));
}

TEST(NvFwOps, EsxiResetsThroughTheControlDevice) {
  nv_test_host t("esxi");
  t.start();
  held_image img(unsigned_file(3, 20, 1000));
  // On ESXi the reset goes to the control device as the private request, and no ethtool request is
  // tried.
  write_result w = write_through(catalogue_entry(IMAGE_TYPE_MCFW, 20), t.port("vmnic0"), &img.image);
  EXPECT_EQ(w.rc, 0) << w.stderr_text;
  EXPECT_EQ(t.events("reset"), std::vector<std::string>{"vmnic0 private 0xffffffff"});
  EXPECT_EQ(t.count("ioctl", {"SIOCZQX 0xc70d vmnic0 control"}), 1u);
  EXPECT_EQ(t.count("ioctl", {"SIOCETHTOOL"}), 0u);

  // An unsupported private reset ends in the still-old message, and the write still succeeds.
  t.h.faults.push_back({"ioctl", "0x89f3:0xc70d", 1, 1, EOPNOTSUPP, -1});
  w = write_through(catalogue_entry(IMAGE_TYPE_MCFW, 20), t.port("vmnic0"), &img.image);
  EXPECT_EQ(w.rc, 0);
  EXPECT_EQ(w.stderr_text,
            "vmnic0: adapter is still running the old firmware version.\nTo complete this firmware upgrade, you "
            "must power-off and then power-on the\nsystem or the network adapter.\n");

  // Without the control device there is no reset and no fallback: the
  // failure is the open's.
  nv_fw_context *h = nv_fw_open(catalogue_entry(IMAGE_TYPE_MCFW, 20), t.port("vmnic0"));
  ASSERT_NE(h, nullptr);
  // Cleared so the ioctl check sees only what mc_reset sent.
  t.k->log().clear();
  t.h.faults.push_back({"open", "/dev/zqc_control", 1, 1, EACCES, -1});
  errno = 0;
  EXPECT_EQ(mc_reset(h, progress_log::record), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(t.events("ioctl").empty());
  nv_fw_close(h);
  EXPECT_TRUE(no_descriptor_held());
}

}  // namespace
