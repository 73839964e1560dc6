// What a stop under the power-loss model leaves of the state directory: only
// what was flushed, file data and directory entries each on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim.h"
#include "sim_host_fixture.h"

namespace sim_power_loss {
namespace {

namespace fs = std::filesystem;

using SimPowerLoss = SimDemoHostTest;

// The host-side path of the state directory, which the kernel maps onto h.state_dir.
const std::string kState = "/var/lib/zqutils";

// Creates or opens kState/path with the extra flags, writes all of data, fsyncs it when flush is
// set, and returns close's result; a failed open, a short or failed write or a failed fsync
// returns -1.
int write_file(sys::os &os, const std::string &path, const std::string &data, int flags, bool flush) {
  int fd = os.open((kState + "/" + path).c_str(), O_WRONLY | O_CREAT | flags, 0600);
  if (fd < 0 || os.write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return -1;
  if (flush && os.fsync(fd) < 0) return -1;
  return os.close(fd);
}

// Makes a directory's entries durable by fsyncing a descriptor opened on it with O_DIRECTORY.
int flush_dir(sys::os &os, const std::string &path) {
  int fd = os.open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0 || os.fsync(fd) < 0) return -1;
  return os.close(fd);
}

// The state directory as lines: "dir/", "file=bytes", "node (node)"; none
// at all when it is gone.
std::vector<std::string> listing(const sim::host &h) {
  std::vector<std::string> out;
  // The root shows as "/" only while the state directory exists, so a lost directory gives an
  // empty listing.
  if (fs::exists(h.state_dir)) out.push_back("/");
  if (fs::exists(h.state_dir))
    for (const auto &e : fs::recursive_directory_iterator(h.state_dir)) {
      // Paths are relative to the state directory and files carry their whole contents after '=',
      // so an empty file shows as "a=".
      std::string rel = fs::relative(e.path(), h.state_dir).string();
      if (e.is_directory()) {
        out.push_back(rel + "/");
      } else {
        std::ifstream in(e.path());
        out.push_back(rel + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
      }
    }
  // Model nodes live in h.nodes, not on disk, so they are listed from there with the kState prefix
  // and its slash removed.
  for (const sim::device_node &n : h.nodes)
    if (n.path.rfind(kState + "/", 0) == 0) out.push_back(n.path.substr(kState.size() + 1) + " (node)");
  // Sorting makes the result independent of the directory iteration order.
  std::sort(out.begin(), out.end());
  return out;
}

// Rows give the files there at the start, whether the state directory is missing, the calls to
// make and the listing left after the stop; file data outlasts the stop only after an fsync of the
// file, and a name made, renamed or removed only after an fsync of its parent directory.
TEST_F(SimPowerLoss, OnlyWhatWasFlushedOutlastsTheStop) {
  struct row {
    const char *name;
    std::map<std::string, std::string> before;  // files in the state directory at the start
    bool no_state_directory;
    std::function<int(sys::os &)> calls;
    std::vector<std::string> left;
  };
  const row table[] = {
      {"a new file, its directory not flushed", {}, false,
       [](sys::os &os) { return write_file(os, "a", "new", O_EXCL, true); }, {"/"}},
      {"a new file, its data not flushed", {}, false,
       [](sys::os &os) { return write_file(os, "a", "new", O_EXCL, false) | flush_dir(os, kState); },
       {"/", "a="}},
      {"a new file, flushed and its directory too", {}, false,
       [](sys::os &os) { return write_file(os, "a", "new", O_EXCL, true) | flush_dir(os, kState); },
       {"/", "a=new"}},
      {"old data written over, not flushed", {{"a", "old"}}, false,
       [](sys::os &os) { return write_file(os, "a", "new", O_TRUNC, false); }, {"/", "a=old"}},
      {"written on after a flush", {{"a", "old"}}, false,
       [](sys::os &os) {
         // The append after the flush is never fsynced, so the stop leaves "new", not "newest".
         return write_file(os, "a", "new", O_TRUNC, true) | write_file(os, "a", "est", O_APPEND, false);
       },
       {"/", "a=new"}},
      {"a rename over a file, its directory not flushed", {{"a", "old"}}, false,
       [](sys::os &os) {
         // The temporary file is fsynced, but the rename only changes a directory entry;
         // unflushed, it is lost and "a" keeps "old".
         return write_file(os, "a.tmp", "new", O_EXCL, true) |
                os.rename((kState + "/a.tmp").c_str(), (kState + "/a").c_str());
       },
       {"/", "a=old"}},
      {"the same rename, its directory flushed", {{"a", "old"}}, false,
       [](sys::os &os) {
         return write_file(os, "a.tmp", "new", O_EXCL, true) |
                os.rename((kState + "/a.tmp").c_str(), (kState + "/a").c_str()) | flush_dir(os, kState);
       },
       {"/", "a=new"}},
      {"a removal, its directory not flushed", {{"a", "old"}}, false,
       [](sys::os &os) { return os.unlink((kState + "/a").c_str()); }, {"/", "a=old"}},
      {"a removal, its directory flushed", {{"a", "old"}}, false,
       [](sys::os &os) { return os.unlink((kState + "/a").c_str()) | flush_dir(os, kState); }, {"/"}},
      {"a directory made, its parent not flushed", {}, false,
       [](sys::os &os) {
         // Flushing journal keeps x's entry inside it, but journal itself was never made durable
         // in its parent, so the stop leaves neither.
         return os.mkdir((kState + "/journal").c_str(), 0700) | write_file(os, "journal/x", "e", O_EXCL, true) |
                flush_dir(os, kState + "/journal");
       },
       {"/"}},
      {"a directory made, its parent flushed", {}, false,
       [](sys::os &os) {
         return os.mkdir((kState + "/journal").c_str(), 0700) | flush_dir(os, kState) |
                write_file(os, "journal/x", "e", O_EXCL, true) | flush_dir(os, kState + "/journal");
       },
       {"/", "journal/", "journal/x=e"}},
      {"the state directory made, /var/lib not flushed", {}, true,
       [](sys::os &os) {
         // With no state directory at the start, a mkdir without a flush of /var/lib loses the
         // whole directory, so the listing is empty.
         return os.mkdir(kState.c_str(), 0755) | write_file(os, "a", "new", O_EXCL, true) | flush_dir(os, kState);
       },
       {}},
      {"the state directory made, /var/lib flushed", {}, true,
       [](sys::os &os) {
         return os.mkdir(kState.c_str(), 0755) | flush_dir(os, "/var/lib") | write_file(os, "a", "new", O_EXCL, true) |
                flush_dir(os, kState);
       },
       {"/", "a=new"}},
      {"a device node made, its directory not flushed", {}, false,
       [](sys::os &os) { return os.mknod((kState + "/dev_mtd3").c_str(), S_IFCHR | 0600, makedev(90, 6)); },
       {"/"}},
      {"a device node made and removed, its directory flushed between", {}, false,
       [](sys::os &os) {
         // The unlink after the flush is never flushed, so the node entry the flush made durable
         // comes back.
         return os.mknod((kState + "/dev_mtd3").c_str(), S_IFCHR | 0600, makedev(90, 6)) | flush_dir(os, kState) |
                os.unlink((kState + "/dev_mtd3").c_str());
       },
       {"/", "dev_mtd3 (node)"}},
  };
  // Calls are joined with | rather than ||, so every call runs even after one fails, and any -1
  // makes the result non-zero and fails the ASSERT.
  for (const row &r : table) {
    SCOPED_TRACE(r.name);
    // Each row starts clean: directory and model nodes removed, then the starting files written
    // straight to disk, outside the kernel.
    fs::remove_all(h.state_dir);
    h.nodes.clear();
    if (!r.no_state_directory) fs::create_directories(h.state_dir);
    for (const auto &[name, bytes] : r.before) std::ofstream(h.state_dir + "/" + name) << bytes;
    sim::kernel k(h);
    // Tracking starts after the starting files exist, so they count as already on disk, which is
    // why rows with "old" keep it.
    k.track_power_loss();
    ASSERT_EQ(r.calls(k), 0) << std::strerror(errno);
    std::string err;
    // lose_unflushed brings the state directory and nodes back to what was flushed, and explains
    // any failure in err.
    ASSERT_TRUE(k.lose_unflushed(&err)) << err;
    EXPECT_EQ(listing(h), r.left);
  }
}

// A crash-point sweep stops after every change; under the model a flush
// changes what a stop leaves, once.
TEST_F(SimPowerLoss, AFlushThatPutsSomethingOnDiskIsAChange) {
  // With no state directory at the start, its mkdir is the first change.
  fs::remove_all(h.state_dir);
  sim::kernel k(h);
  k.track_power_loss();
  // The kernel serves directly as the sys::os, with no seam installed.
  sys::os &os = k;
  int fd = -1;
  const std::string file = kState + "/a";
  struct step {
    const char *name;
    std::function<int()> run;
    bool changes;
  };
  // A step is a change when it alters what a stop would leave: the mkdir, the create, the write
  // and the first fsync of a file or directory are changes; a repeated flush or the close adds
  // nothing.
  const step steps[] = {
      {"make the state directory", [&] { return os.mkdir(kState.c_str(), 0755); }, true},
      {"flush /var/lib", [&] { return flush_dir(os, "/var/lib"); }, true},
      {"flush /var/lib again", [&] { return flush_dir(os, "/var/lib"); }, false},
      {"make a file", [&] { return fd = os.open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600); }, true},
      {"write it", [&] { return static_cast<int>(os.write(fd, "x", 1)); }, true},
      {"flush it", [&] { return os.fsync(fd); }, true},
      {"flush it again", [&] { return os.fsync(fd); }, false},
      {"close it", [&] { return os.close(fd); }, false},
      {"flush its directory", [&] { return flush_dir(os, kState); }, true},
      {"flush its directory again", [&] { return flush_dir(os, kState); }, false},
  };
  for (const step &s : steps) {
    uint64_t before = k.changes();
    EXPECT_GE(s.run(), 0) << s.name << ": " << std::strerror(errno);
    // changes() is a running count, so its rise over one step must be exactly 1 or 0.
    EXPECT_EQ(k.changes() - before, s.changes ? 1u : 0u) << s.name;
  }
}

}  // namespace
}  // namespace sim_power_loss
