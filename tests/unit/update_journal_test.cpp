// The update journal's record, its files in the state directory and the
// durable saves they are made with, what the tools say of an entry, and the
// finish of an entry that does not match the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/utils.h"
#include "firmware_catalogue.h"
#include "nv_test_host.h"
#include "sim.h"
#include "state/durable_file.h"
#include "state/state_dir.h"
#include "state/update_journal.h"
#include "state/update_journal_report.h"
#include "unfinished_updates.h"
#include "unit/forwarding_os.h"

namespace update_journal_unit {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// An entry with every field set: two kinds in different states and two copies, the first 4093
// bytes long, which is not a whole number of words, and the second with no next CRC. The default
// address is the first copy's address.
update_journal_entry sample(const std::string &pci = "0000:04:00.0") {
  update_journal_entry e;
  e.pci_addr = pci;
  e.netif_name = "eth0";
  e.if_flags = 0x1043;
  e.started = 1767225605;
  e.action = UPDATE_JOURNAL_WRITE;
  e.options = UPDATE_JOURNAL_FORCE;
  e.image_path = "/tmp/mc 1.img";
  e.kinds = {{3, 37, {7, 8, 0, 1000}, {0, 0, 0, 0}, UPDATE_JOURNAL_KIND_WRITTEN},
             {12, 0, {2, 8, 0, 0}, {1, 2, 3, 4}, UPDATE_JOURNAL_KIND_STARTED}};
  e.copies = {{pci, 1, bytes(4093, 0xA5), true, 0x12345678}, {"0000:04:00.1", 1, bytes(16, 0x5A), false, 0}};
  return e;
}

// Compares field by field, versions through compare_versions, so a failure names the field; the
// vector sizes are asserted first because the loops index both entries by a's size.
void expect_same(const update_journal_entry &a, const update_journal_entry &b) {
  EXPECT_EQ(a.pci_addr, b.pci_addr);
  EXPECT_EQ(a.netif_name, b.netif_name);
  EXPECT_EQ(a.if_flags, b.if_flags);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.action, b.action);
  EXPECT_EQ(a.options, b.options);
  EXPECT_EQ(a.image_path, b.image_path);
  ASSERT_EQ(a.kinds.size(), b.kinds.size());
  for (size_t i = 0; i < a.kinds.size(); i++) {
    EXPECT_EQ(a.kinds[i].type, b.kinds[i].type);
    EXPECT_EQ(a.kinds[i].subtype, b.kinds[i].subtype);
    EXPECT_EQ(compare_versions(a.kinds[i].version, b.kinds[i].version), 0);
    EXPECT_EQ(compare_versions(a.kinds[i].extra, b.kinds[i].extra), 0);
    EXPECT_EQ(a.kinds[i].state, b.kinds[i].state);
  }
  ASSERT_EQ(a.copies.size(), b.copies.size());
  for (size_t i = 0; i < a.copies.size(); i++) {
    EXPECT_EQ(a.copies[i].pci_addr, b.copies[i].pci_addr);
    EXPECT_EQ(a.copies[i].part_type, b.copies[i].part_type);
    EXPECT_EQ(a.copies[i].bytes, b.copies[i].bytes);
    EXPECT_EQ(a.copies[i].has_next, b.copies[i].has_next);
    EXPECT_EQ(a.copies[i].next_crc, b.copies[i].next_crc);
  }
}

TEST(UpdateJournalRecord, EveryFieldComesBackAsItWasSaved) {
  // Three entries must round trip: the full sample, a bare one with no kinds, copies or image
  // path, if_flags of -1 and no options, and one whose interface name is not ASCII.
  for (update_journal_entry e : {sample(), [] {
         update_journal_entry bare = sample("0000:03:00.1");
         bare.if_flags = -1;
         bare.image_path = "";
         bare.kinds.clear();
         bare.copies.clear();
         bare.action = UPDATE_JOURNAL_RESTORE_BOOTROM;
         bare.options = 0;
         return bare;
       }(), [] {
         // Interface names may be UTF-8.
         update_journal_entry named = sample();
         // The literal is split in two so that the 0 is not read as part of the \xa9 hex escape.
         named.netif_name = "lan\xc3\xa9" "0";
         return named;
       }()}) {
    SCOPED_TRACE(e.pci_addr);
    bytes file = update_journal_encode(e);
    // The encoded file is whole 32-bit words even though the sample's first copy holds 4093 bytes.
    EXPECT_EQ(file.size() % 4, 0u);
    update_journal_entry back;
    ASSERT_EQ(update_journal_decode(file, &back), UPDATE_JOURNAL_OK);
    expect_same(back, e);
  }
}

// The meta checksum made right again after an edit, so that the check
// behind it is the one seen.
void reseal(bytes *file) {
  size_t kinds = get_le16(file->data() + offsetof(update_journal_header_t, kind_count));
  size_t path = get_le16(file->data() + offsetof(update_journal_header_t, path_len));
  // The metadata ends after the kind records and the image path padded to a word; the sample's
  // 13-character path takes (13 + 3) & ~3 = 16 bytes.
  size_t meta_end = sizeof(update_journal_header_t) + kinds * sizeof(update_journal_kind_t) + ((path + 3) & ~3u);
  // The meta checksum covers the bytes from started_lo to the end of the metadata, with a
  // crc32_partial seed of 0, and is stored at meta_crc.
  size_t from = offsetof(update_journal_header_t, started_lo);
  put_le32(file->data() + offsetof(update_journal_header_t, meta_crc),
           crc32_partial({file->data() + from, meta_end - from}, 0));
}

// Byte offset of the first copy record, valid only for an entry with the sample's two kind
// records; the path is padded as in reseal.
size_t first_copy(const bytes &file) {
  size_t path = get_le16(file.data() + offsetof(update_journal_header_t, path_len));
  return sizeof(update_journal_header_t) + 2 * sizeof(update_journal_kind_t) + ((path + 3) & ~3u);
}

TEST(UpdateJournalRecord, EachDamageIsRefusedWithItsReason) {
  struct damage {
    const char *name;
    std::function<void(bytes *)> edit;
    update_journal_problem problem;
  };
  // Each row damages its own copy of one good encoding. Rows that change a field the meta checksum
  // covers call reseal, so the expected problem is the field check; the rows that expect
  // BAD_CHECKSUM leave the checksum stale.
  const damage table[] = {
      {"empty", [](bytes *f) { f->clear(); }, UPDATE_JOURNAL_NOT_AN_ENTRY},
      {"another magic", [](bytes *f) { (*f)[0] ^= 1; }, UPDATE_JOURNAL_NOT_AN_ENTRY},
      {"a later format", [](bytes *f) { put_le16(f->data() + 4, 2); }, UPDATE_JOURNAL_UNKNOWN_FORMAT},
      {"cut short", [](bytes *f) { f->pop_back(); }, UPDATE_JOURNAL_WRONG_SIZE},
      {"a byte more", [](bytes *f) { f->push_back(0); }, UPDATE_JOURNAL_WRONG_SIZE},
      {"the start time flipped", [](bytes *f) { (*f)[16] ^= 0x10; }, UPDATE_JOURNAL_BAD_CHECKSUM},
      {"a kind in no known state",
       [](bytes *f) {
         // The state of the first kind record, which directly follows the header, is set to 3,
         // which is neither of the states the sample uses.
         put_le32(f->data() + sizeof(update_journal_header_t) + offsetof(update_journal_kind_t, state), 3);
         reseal(f);
       },
       UPDATE_JOURNAL_BAD_FIELD},
      {"more kinds than an update writes",
       [](bytes *f) {
         // The count is changed alone, so the file no longer holds 65 kind records, yet the
         // expected result is BAD_FIELD and not WRONG_SIZE.
         put_le16(f->data() + offsetof(update_journal_header_t, kind_count), 65);
         reseal(f);
       },
       UPDATE_JOURNAL_BAD_FIELD},
      {"an unknown option", [](bytes *f) { put_le32(f->data() + 28, 0x100); reseal(f); }, UPDATE_JOURNAL_BAD_FIELD},
      {"a start after the year 9999",
       [](bytes *f) {
         // A high word of 0x40 puts the start at 0x40 × 2^32 seconds or later.
         put_le32(f->data() + offsetof(update_journal_header_t, started_hi), 0x40);
         reseal(f);
       },
       UPDATE_JOURNAL_BAD_FIELD},
      {"interface flags beyond 16 bits",
       [](bytes *f) {
         // 0x10000 is the smallest value that does not fit in 16 bits.
         put_le32(f->data() + offsetof(update_journal_header_t, if_flags), 0x10000);
         reseal(f);
       },
       UPDATE_JOURNAL_BAD_FIELD},
      {"a copy's byte flipped", [](bytes *f) { (*f)[first_copy(*f) + 40 + 7] ^= 1; }, UPDATE_JOURNAL_BAD_CHECKSUM},
      {"a copy's size changed", [](bytes *f) { put_le32(f->data() + first_copy(*f) + 20, 4097); },
       UPDATE_JOURNAL_BAD_CHECKSUM},
      {"a copy's size changed and sealed",
       [](bytes *f) {
         // Inside a copy record this test relies on the size word at +20, the record's own
         // checksum at +36 over its first 36 bytes, and the copy's bytes from +40, which the
         // byte-flip row uses.
         size_t at = first_copy(*f);
         // A size of 1 << 30 with a matching record checksum is believed, and the file is then far
         // too short for it, so WRONG_SIZE is reported and not BAD_CHECKSUM.
         put_le32(f->data() + at + 20, 1u << 30);
         put_le32(f->data() + at + 36, crc32_partial({f->data() + at, 36}, 0));
       },
       UPDATE_JOURNAL_WRONG_SIZE},
  };
  // Every row starts from this one encoding, so no edit carries over into the next row.
  const bytes good = update_journal_encode(sample());
  for (const damage &d : table) {
    SCOPED_TRACE(d.name);
    bytes file = good;
    d.edit(&file);
    update_journal_entry out;
    EXPECT_EQ(update_journal_decode(file, &out), d.problem);
  }
  // What the tools would print back or name a file after must be plain text.
  for (auto edit : std::vector<std::function<void(update_journal_entry *)>>{
           [](update_journal_entry *e) { e->image_path = "mc\x1b[2J.img"; },
           [](update_journal_entry *e) { e->netif_name = ""; },
           [](update_journal_entry *e) { e->pci_addr = "0000:04:00.0 "; }}) {
    // The encoder still writes an escape character in the image path, an empty interface name and
    // an address with a trailing space; only decoding refuses them.
    update_journal_entry e = sample();
    edit(&e);
    bytes file = update_journal_encode(e);
    update_journal_entry out;
    EXPECT_EQ(update_journal_decode(file, &out), UPDATE_JOURNAL_BAD_FIELD);
  }
}

// A simulated host whose state directory is a scratch directory.
class UpdateJournalFiles : public ::testing::Test {
 protected:
  // Each test gets a fresh mkdtemp directory with state/ inside it, which the simulated host
  // serves as its state directory, so the saved path /var/lib/zqutils/saved below is found at
  // h.state_dir + "/saved".
  void SetUp() override {
    ASSERT_TRUE(sim::make_template("demo", &h));
    char tmpl[] = "/tmp/update-journal-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    h.state_dir = dir + "/state";
    fs::create_directories(h.state_dir);
  }
  // Removing the whole scratch tree also clears anything a failed test left behind.
  void TearDown() override { fs::remove_all(dir); }
  // The tests build this path to reach the journal's files directly, not through the simulated
  // kernel.
  std::string journal() const { return h.state_dir + "/journal"; }
  sim::host h;
  std::string dir;
};

TEST_F(UpdateJournalFiles, TheListingNamesEveryEntryAndWhatIsWrongWithTheOthers) {
  sim::kernel k(h);
  // Makes k the system seam for the code under test until the end of the scope.
  sim::scoped_install seam(k);
  std::vector<update_journal_file> files;
  ASSERT_EQ(update_journal_list(&files), 0);
  EXPECT_TRUE(files.empty()) << "no journal yet";

  ASSERT_EQ(update_journal_save(sample("0000:04:00.0")), 0);
  ASSERT_EQ(update_journal_save(sample("0000:03:00.0")), 0);
  bytes other = update_journal_encode(sample("0000:03:00.0"));
  // Valid bytes recorded for 0000:03:00.0 but filed under 0000:06:00.0, which the listing reports
  // as WRONG_NAME.
  std::ofstream(journal() + "/0000:06:00.0", std::ios::binary).write(reinterpret_cast<char *>(other.data()),
                                                                   static_cast<std::streamsize>(other.size()));
  std::ofstream(journal() + "/0000:05:00.0") << "not an entry";
  std::ofstream(journal() + "/0000:04:00.0.tmp") << "a save a power loss cut";
  // A symlink to a good entry; the listing reports it as NOT_ROOTS instead of reading through it.
  fs::create_symlink(journal() + "/0000:03:00.0", journal() + "/0000:07:00.0");

  // The listing comes back sorted by name and leaves out the .tmp leftover, so five names remain
  // out of the six files.
  ASSERT_EQ(update_journal_list(&files), 0);
  const std::pair<const char *, update_journal_problem> want[] = {
      {"0000:03:00.0", UPDATE_JOURNAL_OK},         {"0000:04:00.0", UPDATE_JOURNAL_OK},
      {"0000:05:00.0", UPDATE_JOURNAL_NOT_AN_ENTRY}, {"0000:06:00.0", UPDATE_JOURNAL_WRONG_NAME},
      {"0000:07:00.0", UPDATE_JOURNAL_NOT_ROOTS}};
  ASSERT_EQ(files.size(), std::size(want));
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_EQ(files[i].name, want[i].first);
    EXPECT_EQ(files[i].problem, want[i].second) << files[i].name;
  }
  // In the sorted listing files[1] is 0000:04:00.0, decoded back to what was saved.
  expect_same(files[1].entry, sample("0000:04:00.0"));

  EXPECT_EQ(update_journal_remove("0000:04:00.0"), 0);
  EXPECT_EQ(update_journal_remove("0000:04:00.0"), 0) << "nothing to remove is no failure";
  EXPECT_FALSE(fs::exists(journal() + "/0000:04:00.0"));
  // A name that climbs out of the journal directory also returns 0.
  EXPECT_EQ(update_journal_remove("../host.json"), 0);
}

// Each look is the owner, mode and link state the simulated host reports for the state directory.
// It is used only when owned by root and writable by neither group nor others; a link fails with
// ENOTDIR, anything else with EPERM, and listing and saving then fail as well, a failed save with
// one line on stderr.
TEST_F(UpdateJournalFiles, OnlyADirectoryOfRootsThatNoOneElseWritesIsUsed) {
  struct look {
    uid_t owner;
    unsigned mode;
    bool link;
    int err;  // 0: used
  };
  for (const look &l : {look{0, 0755, false, 0}, look{0, 0700, false, 0}, look{1000, 0755, false, EPERM},
                        look{0, 0775, false, EPERM}, look{0, 0757, false, EPERM}, look{0, 0755, true, ENOTDIR}}) {
    SCOPED_TRACE(std::to_string(l.owner) + " " + std::to_string(l.mode) + (l.link ? " link" : ""));
    h.state_look = {l.owner, l.mode, l.link};
    sim::kernel k(h);
    sim::scoped_install seam(k);
    // errno is cleared so that a 0 expected for a usable directory shows that nothing set it.
    errno = 0;
    EXPECT_EQ(state_dir_check(ZQ_STATE_DIR), l.err ? -1 : 0);
    EXPECT_EQ(errno, l.err);
    std::vector<update_journal_file> files;
    EXPECT_EQ(update_journal_list(&files), l.err ? -1 : 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(update_journal_save(sample()), l.err ? -1 : 0);
    std::string said = testing::internal::GetCapturedStderr();
    if (l.err) {
      EXPECT_EQ(said, "/var/lib/zqutils is not a directory owned by root that only root may write; not using it\n");
    }
    // Entries saved while the directory was usable are removed, so the next look starts with an
    // empty journal.
    fs::remove_all(journal());
  }
}

// Records the seam calls a durable save makes, by operation and path.
class call_log : public forwarding_os {
 public:
  // Forwards every call to the seam it wraps and records it; names maps each descriptor that open
  // returned to its path, so later calls on the descriptor are logged by path.
  explicit call_log(sys::os &to) : forwarding_os(to) {}
  std::vector<std::string> calls;
  int open(const char *path, int flags, mode_t mode) override {
    int fd = forwarding_os::open(path, flags, mode);
    names[fd] = path;
    // An open is tagged dir for O_DIRECTORY, or new for O_EXCL together with O_NOFOLLOW, the two
    // tags the expected log below relies on.
    std::string how = (flags & O_DIRECTORY) ? " dir" : (flags & O_EXCL) && (flags & O_NOFOLLOW) ? " new" : "";
    calls.push_back("open " + std::string(path) + how);
    return fd;
  }
  ssize_t write(int fd, const void *buf, size_t len) override {
    calls.push_back("write " + names[fd]);
    return forwarding_os::write(fd, buf, len);
  }
  int fsync(int fd) override {
    calls.push_back("fsync " + names[fd]);
    return forwarding_os::fsync(fd);
  }
  int close(int fd) override {
    calls.push_back("close " + names[fd]);
    return forwarding_os::close(fd);
  }
  int rename(const char *from, const char *to) override {
    calls.push_back("rename " + std::string(from) + " " + to);
    return forwarding_os::rename(from, to);
  }
  int unlink(const char *path) override {
    calls.push_back("unlink " + std::string(path));
    return forwarding_os::unlink(path);
  }
  std::map<int, std::string> names;
};

// The expected order: the temporary file is written and fsynced before it is renamed over the
// name, and the directory is fsynced after the rename, so the new name is itself on disk when
// durable_save returns.
TEST_F(UpdateJournalFiles, ASaveIsOnDiskBeforeItsNameAndItsNameBeforeTheCallReturns) {
  sim::kernel k(h);
  call_log log(k);
  // This install is not scoped, so real_os is put back at the end of the test.
  sys::install(log);
  const char *path = "/var/lib/zqutils/saved";
  // The contents are one buffer of three bytes.
  ASSERT_EQ(durable_save(path, 0600, {{"new", 3}}), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{
                           "open /var/lib/zqutils/saved.tmp new", "write /var/lib/zqutils/saved.tmp",
                           "fsync /var/lib/zqutils/saved.tmp", "close /var/lib/zqutils/saved.tmp",
                           "rename /var/lib/zqutils/saved.tmp /var/lib/zqutils/saved", "open /var/lib/zqutils dir",
                           "fsync /var/lib/zqutils", "close /var/lib/zqutils"}));

  // What a power loss left under the temporary name is replaced, and a link
  // planted there is removed rather than written through.
  std::string target = dir + "/elsewhere";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, h.state_dir + "/saved.tmp");
  ASSERT_EQ(durable_save(path, 0600, {{"newer", 5}}), 0);
  std::ifstream in(h.state_dir + "/saved");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "newer");
  std::ifstream kept(target);
  // The link's target still holds its old text, so the save did not write through the link.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  // A file that does not reach the disk does not replace the old one.
  h.faults.push_back({"fsync", "/var/lib/zqutils/saved.tmp", 1, 0, EIO});
  EXPECT_EQ(durable_save(path, 0600, {{"lost", 4}}), -1);
  EXPECT_EQ(errno, EIO);
  std::ifstream again(h.state_dir + "/saved");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "newer");
  // The temporary file of the failed save is removed as well.
  EXPECT_FALSE(fs::exists(h.state_dir + "/saved.tmp"));
  sys::install(sys::real_os());
}

TEST(UpdateJournalReport, KindsAreNamedAsTheCatalogueNamesThem) {
  // For every catalogue type, the report names it as the catalogue does, and the two agree on
  // which types have no name.
  for (uint32_t type = 0; type < NUM_FIRMWARE_TYPE_NAMES_USER; type++) {
    const char *ours = firmware_kind_user_name(type), *catalogue = firmware_type_name_user[type];
    EXPECT_EQ(ours == nullptr, catalogue == nullptr) << type;
    if (ours && catalogue) {
      EXPECT_STREQ(ours, catalogue);
    }
  }
  // Kinds are joined with a comma and each name is followed by its four-part version; the second
  // kind's extra version does not appear.
  EXPECT_EQ(update_journal_kinds_text(sample()), "controller firmware 7.8.0.1000, UEFI ROM 2.8.0.0");
  EXPECT_EQ(update_journal_time_text(1767225605), "2026-01-01 00:00:05 UTC");
}

TEST(UpdateJournalReport, TheFinishingCommandIsTheUpdateAShellTakesBack) {
  struct row {
    uint32_t action, options;
    const char *image, *command;
  };
  // The rows show: an empty image path gives no --image; --ipxe-image takes the place of --image
  // and --force is dropped; a path with a quote or a space is single-quoted as one argument, an
  // inner quote written as '\''; --restore-bootrom takes neither image nor force.
  const row table[] = {
      {UPDATE_JOURNAL_WRITE, 0, "/tmp/mc.img", "zqupdate --write --image=/tmp/mc.img -i 0000:04:00.0"},
      {UPDATE_JOURNAL_WRITE, UPDATE_JOURNAL_FORCE, "", "zqupdate --write --force -i 0000:04:00.0"},
      {UPDATE_JOURNAL_WRITE, UPDATE_JOURNAL_IPXE_IMAGE | UPDATE_JOURNAL_FORCE, "ipxe.rom",
       "zqupdate --write --ipxe-image=ipxe.rom -i 0000:04:00.0"},
      {UPDATE_JOURNAL_WRITE, UPDATE_JOURNAL_FAKE_V9, "it's here.img", "zqupdate --write '--image=it'\\''s here.img' "
                                                                      "--fake-v9 -i 0000:04:00.0"},
      {UPDATE_JOURNAL_RESTORE_BOOTROM, UPDATE_JOURNAL_FORCE, "", "zqupdate --restore-bootrom -i 0000:04:00.0"},
  };
  for (const row &r : table) {
    update_journal_entry e = sample();
    e.action = r.action;
    e.options = r.options;
    e.image_path = r.image;
    EXPECT_EQ(update_journal_finishing_command(e), r.command);
  }
  // The port by its PCI address, which outlasts a renamed interface; an
  // entry without a well-formed one names the interface.
  for (const char *pci : {"", "0000:04:00.0/..", "04:00.0"})
    EXPECT_EQ(update_journal_finishing_command(sample(pci)), "zqupdate --write '--image=/tmp/mc 1.img' --force -i eth0")
        << pci;
}

// An entry whose copies do not fit this host is not finished, and nothing
// of it reaches the flash.
TEST(UnfinishedUpdates, AnEntryThatDoesNotMatchTheHostIsKeptAndNothingIsWritten) {
  // The base copy is 65536 zero bytes of part type 1 for 0000:04:00.0; each mismatch changes one
  // of the three: the address, the size or the part type.
  const std::function<void(update_journal_entry *)> mismatches[] = {
      [](update_journal_entry *e) { e->copies[0].pci_addr = "0000:09:00.0"; },
      [](update_journal_entry *e) { e->copies[0].bytes.resize(4096); },
      [](update_journal_entry *e) { e->copies[0].part_type = 2; },
  };
  for (const auto &mismatch : mismatches) {
    nv_test_host t("demo");
    t.start(run_facts::kept);
    update_journal_entry e = sample("0000:04:00.0");
    e.copies.resize(1);
    e.copies[0].bytes.assign(65536, 0);
    mismatch(&e);
    ASSERT_EQ(update_journal_save(e), 0);
    testing::internal::CaptureStderr();
    errno = 0;
    // The run fails with ENODEV, and the entry must still be listed and still decode as OK, so it
    // was neither removed nor rewritten.
    EXPECT_EQ(finish_unfinished_updates(t.port("eth0"), 0), -1);
    EXPECT_EQ(errno, ENODEV);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is kept for inspection"), std::string::npos) << said;
    std::vector<update_journal_file> files;
    ASSERT_EQ(update_journal_list(&files), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].problem, UPDATE_JOURNAL_OK);
    // Any event whose text contains erase or write counts as reaching the flash, whatever its
    // kind.
    for (const auto &ev : t.k->events())
      EXPECT_TRUE(ev.text.find("erase") == std::string::npos && ev.text.find("write") == std::string::npos)
          << ev.kind << " " << ev.text;
  }
}

}  // namespace
}  // namespace update_journal_unit
