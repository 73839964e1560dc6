// A host directory's state/ swapped for a link while a tool runs as root:
// whoever may write the host directory can do it between the tool's check
// of the state directory and its next call. Each row swaps a directory for
// a link to one outside at the worst moment, right before a call of the
// tool's routine; nothing outside is written, removed or read.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim.h"
#include "sim_host_fixture.h"
#include "state/durable_file.h"
#include "state/state_dir.h"
#include "state/update_journal.h"
#include "unit/forwarding_os.h"

namespace sim_state_links {
namespace {

namespace fs = std::filesystem;

// Swaps host/<swapped> for a link to `outside` right before the first call
// of `op` on `path` reaches the kernel.
class swapping_os : public forwarding_os {
 public:
  swapping_os(sys::os &to, std::string op, std::string path, std::function<void()> swap)
      : forwarding_os(to), op_(std::move(op)), path_(std::move(path)), swap_(std::move(swap)) {}
  int open(const char *path, int flags, mode_t mode) override {
    before("open", path);
    return forwarding_os::open(path, flags, mode);
  }
  int mkdir(const char *path, mode_t mode) override {
    before("mkdir", path);
    return forwarding_os::mkdir(path, mode);
  }
  int list_dir(const char *path, std::vector<std::string> *names) override {
    before("list_dir", path);
    return forwarding_os::list_dir(path, names);
  }
  int unlink(const char *path) override {
    before("unlink", path);
    return forwarding_os::unlink(path);
  }
  bool swapped = false;

 private:
  void before(const char *op, const char *path) {
    if (swapped || op_ != op || path_ != path) return;
    swapped = true;
    swap_();
  }
  std::string op_, path_;
  std::function<void()> swap_;
};

// Every file below dir, with its bytes.
std::map<std::string, std::string> files_below(const std::string &dir) {
  std::map<std::string, std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), dir).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

update_journal_entry entry() {
  update_journal_entry e{};
  e.pci_addr = "0000:04:00.0";
  e.netif_name = "eth0";
  e.if_flags = 0x1043;
  e.started = 1767225605;
  e.action = UPDATE_JOURNAL_WRITE;
  e.image_path = "/tmp/mc.img";
  e.kinds = {{3, 37, {7, 8, 0, 1000}, {0, 0, 0, 0}, UPDATE_JOURNAL_KIND_STARTED}};
  e.copies = {{"0000:04:00.0", 1, std::vector<uint8_t>(64, 0xA5), false, 0}};
  return e;
}

using SimStateLinks = SimDemoHostTest;

TEST_F(SimStateLinks, ADirectorySwappedForALinkLeadsNowhere) {
  struct row {
    const char *name;
    const char *swapped;  // below the host directory
    const char *op, *path;
    std::function<bool()> routine;  // true when it did what it was asked
  };
  const std::string journal = UPDATE_JOURNAL_DIR;
  const row table[] = {
      {"the state directory, once checked, as the journal entry is saved", "state", "mkdir", UPDATE_JOURNAL_DIR,
       [] { return update_journal_save(entry()) == 0; }},
      {"the journal directory, once checked, as its entry is saved", "state/journal", "open",
       "/var/lib/zqutils/journal/0000:04:00.0.tmp", [] { return update_journal_save(entry()) == 0; }},
      {"the state directory, once checked, as a backup is saved", "state", "open",
       "/var/lib/zqutils/MCPU_3_37_v7.8.0.1000.dat.tmp",
       [] {
         return state_dir_ready(ZQ_STATE_DIR, 0755) >= 0 &&
                durable_save("/var/lib/zqutils/MCPU_3_37_v7.8.0.1000.dat", 0644, {{"image", 5}}) == 0;
       }},
      {"the journal directory, once checked, as it is read", "state/journal", "list_dir", UPDATE_JOURNAL_DIR,
       [] {
         std::vector<update_journal_file> files;
         return update_journal_list(&files) == 0 && !files.empty();
       }},
      {"the journal directory, as an entry is removed", "state/journal", "unlink",
       "/var/lib/zqutils/journal/0000:04:00.0", [] { return update_journal_remove("0000:04:00.0") == 0; }},
  };
  // Outside, an entry of another update, which a reader must not see and a
  // save must not replace.
  update_journal_entry theirs = entry();
  theirs.started++;
  std::vector<uint8_t> planted = update_journal_encode(theirs);
  for (const row &r : table) {
    SCOPED_TRACE(r.name);
    fs::remove_all(dir);
    std::string outside = dir + "/outside";
    fs::create_directories(outside + "/journal");
    fs::create_directories(h.state_dir + "/journal");
    for (const std::string &at : {h.state_dir + "/journal/0000:04:00.0", outside + "/journal/0000:04:00.0"})
      std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char *>(planted.data()), planted.size());
    const auto before = files_below(outside);
    sim::kernel k(h);
    swapping_os os(k, r.op, r.path, [&] {
      std::string swapped = dir + "/" + r.swapped;
      fs::rename(swapped, swapped + ".real");
      fs::create_symlink(r.swapped == std::string("state") ? outside : outside + "/journal", swapped);
    });
    sys::install(os);
    ::testing::internal::CaptureStderr();
    bool done = r.routine();
    std::string said = ::testing::internal::GetCapturedStderr();
    sys::install(sys::real_os());
    ASSERT_TRUE(os.swapped) << said;
    EXPECT_FALSE(done) << said;
    EXPECT_EQ(files_below(outside), before);
  }
}

}  // namespace
}  // namespace sim_state_links
