// Host directories from strangers: captures are sent with bug reports and
// opened, often as root, by whoever reproduces them. One table of hostile
// directories, each with the refusal or outcome it must end in, and the same
// invariants after every row: no file outside the host directory is
// created, changed or even read (an inotify watch sees every open), the run
// writes nothing in the host directory beyond what it changed, and a tool's
// exit status is the run's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_zqsim.h"

// Named, so that its helpers stay apart from the other files compiled with it.
namespace hostile_hosts_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

json load_json(const std::string &host) { return json::parse(slurp(host + "/host.json")); }
void save_json(const std::string &host, const json &j) { spit(host + "/host.json", j.dump(1)); }

// What a directory tree holds, entry by entry, as far as a write would show:
// the kind of entry, its inode, size, modification time and bytes (or a
// link's target). Links are not followed.
std::map<std::string, std::string> snapshot(const std::string &root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    std::string path = it->path().string();
    ::lstat(path.c_str(), &st);
    // A directory changes with the entries made in it; those are compared
    // on their own.
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
    if (!S_ISDIR(st.st_mode))
      what += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) what += " " + slurp(path);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

// The entries that differ between two snapshots: made, changed or gone.
std::set<std::string> changed(const std::map<std::string, std::string> &before,
                              const std::map<std::string, std::string> &after) {
  std::set<std::string> out;
  for (const auto &[path, what] : after)
    if (!before.count(path) || before.at(path) != what) out.insert(path);
  for (const auto &[path, what] : before)
    if (!after.count(path)) out.insert(path);
  return out;
}

void replace_all(std::string *s, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size()) s->replace(at, from.size(), to);
}

// The paths a test run works with: the host directory, files outside it
// that a link in the host could lead to, and everything else of the test.
struct places {
  std::string dir;      // the test's own directory
  std::string host;     // the hostile host directory
  std::string outside;  // bait outside it: "bait", and "dir/" holding flash files
  std::string image;    // a controller firmware image for the demo's Q520
};

struct hostile_row {
  const char *name;
  std::function<void(const places &)> build;  // makes the host directory
  std::vector<std::string> args;              // after "--host HOST"; HOST and DIR are replaced
  int status;
  std::optional<std::string> err;             // exact standard error, HOST and DIR replaced; unset: not compared
  std::set<std::string> may_change;           // entries of the host directory the run may write; "*": any
  std::function<void(const places &, const run_result &)> check = nullptr;
  bool as_other_user = false;                 // run without root's rights, on a directory made read-only
};

const std::string kQ520Mcfw = "flash/0000-04-00-mcfw-100.bin";
const std::string kQ520Dynamic = "flash/0000-04-01-dynamic_cfg-500.bin";
const std::string kQ520Status = "flash/0000-04-06-status-1600.bin";

void demo(const places &p) { ASSERT_TRUE(ensure_host(p.host)); }

// The demo host, then one entry of it replaced by a link to the bait.
std::function<void(const places &)> demo_with_link(const std::string &entry, const std::string &target = "bait") {
  return [=](const places &p) {
    demo(p);
    fs::remove_all(p.host + "/" + entry);
    fs::create_symlink(p.outside + "/" + target, p.host + "/" + entry);
  };
}

// A hand-written host file.
std::function<void(const places &)> host_file(const std::string &text) {
  return [=](const places &p) {
    fs::create_directories(p.host);
    spit(p.host + "/host.json", text);
  };
}

std::string many(const std::string &each, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) {
    std::string one = each;
    replace_all(&one, "#", std::to_string(i));
    replace_all(&one, "@", std::to_string(i / 8));
    replace_all(&one, "%", std::to_string(i % 8));
    out += (i ? ", " : "") + one;
  }
  return out;
}

size_t count_lines_starting(const std::string &text, const std::string &start) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0;
  return n;
}

const std::string kSerial = "SKA21R000731";  // the demo's Brena

const std::vector<hostile_row> &rows() {
  const std::vector<std::string> update = {"zqupdate", "--write", "-y", "-i", "eth0", "--image=DIR/mc.img"};
  // An update also makes the update journal's directory, where its entry
  // lies while the update lasts.
  const std::set<std::string> updated = {"host.json", kQ520Mcfw, kQ520Dynamic, kQ520Status, "state/journal"};
  static const std::vector<hostile_row> table = {
      // Links where zqsim writes its temporaries: they are no longer its
      // names, and a temporary is never opened if it exists.
      {"links on the old temporaries' names", [](const places &p) {
         demo(p);
         for (const std::string &name : {kQ520Mcfw + ".tmp", kQ520Dynamic + ".tmp", std::string("host.json.tmp")})
           fs::create_symlink(p.outside + "/bait", p.host + "/" + name);
       },
       update, 0, "", updated},
      {"list with a link on a temporary's name", demo_with_link(kQ520Dynamic + ".tmp"), {"zqupdate", "--list"}, 0, "",
       {}},
      // Links and other entries that are not regular files or directories.
      {"host file is a link", demo_with_link("host.json"), {"zqupdate", "--list"}, 2,
       "zqsim: HOST/host.json: a symbolic link, not a host file\n", {}},
      {"flash file is a link", demo_with_link(kQ520Dynamic), {"zqinventory"}, 2,
       "zqsim: HOST/" + kQ520Dynamic + ": a symbolic link, not a flash file\n", {}},
      {"flash file is a named pipe", [](const places &p) {
         demo(p);
         fs::remove(p.host + "/" + kQ520Dynamic);
         ASSERT_EQ(::mkfifo((p.host + "/" + kQ520Dynamic).c_str(), 0600), 0);
       },
       {"zqinventory"}, 2, "zqsim: HOST/" + kQ520Dynamic + ": a named pipe, not a flash file\n", {}},
      {"flash directory is a link", demo_with_link("flash", "dir"), update, 2,
       "zqsim: HOST/flash: a symbolic link, not a directory\n", {}},
      {"state directory is a link", demo_with_link("state", "dir"),
       {"zqupdate", "--write", "-y", "--backup", "-i", "eth0", "--image=DIR/mc.img"}, 2,
       "zqsim: HOST/state: a symbolic link, not a directory\n", {}},
      {"state directory is a file", [](const places &p) {
         demo(p);
         fs::remove_all(p.host + "/state");
         spit(p.host + "/state", "x");
       },
       {"zqinventory"}, 2, "zqsim: HOST/state: a regular file, not a directory\n", {}},
      {"link inside the state directory", [](const places &p) {
         demo(p);
         fs::create_directories(p.host + "/state/old");
         fs::create_symlink(p.outside + "/bait", p.host + "/state/old/backup.bin");
       },
       {"zqinventory"}, 2,
       "zqsim: HOST/state/old/backup.bin: a symbolic link, not a regular file or a directory\n", {}},
      {"event log is a link", [](const places &p) {
         demo(p);
         json j = load_json(p.host);
         j["events_file"] = "events.log";
         save_json(p.host, j);
         fs::create_symlink(p.outside + "/bait", p.host + "/events.log");
       },
       {"zqupdate", "--list"}, 2, "zqsim: HOST/events.log: a symbolic link, not an event log\n", {}},
      {"directory on a flash file's way is a link", [](const places &p) {
         demo(p);
         json j = load_json(p.host);
         j["adapters"][1]["partitions"][1]["file"] = "sub/dynamic.bin";
         save_json(p.host, j);
         fs::create_symlink(p.outside + "/dir", p.host + "/sub");
       },
       {"zqinventory"}, 2, "zqsim: HOST/sub: a symbolic link, not a directory\n", {}},
      // Partition files named like another file's temporary keep their bytes.
      {"partition files on the old temporaries' names", [](const places &p) {
         demo(p);
         json j = load_json(p.host);
         json &parts = j["adapters"][1]["partitions"];
         parts[0]["file"] = "flash/m.bin";
         parts[5]["file"] = "flash/m.bin.tmp";  // uefi
         parts[10]["file"] = "host.json.tmp";    // bundle
         save_json(p.host, j);
         spit(p.host + "/flash/m.bin.tmp", "UEFI ROM bytes");
         spit(p.host + "/host.json.tmp", "bundle bytes");
       },
       update, 0, "", {"host.json", "flash/m.bin", kQ520Dynamic, kQ520Status, "state/journal"},
       [](const places &p, const run_result &) {
         EXPECT_EQ(slurp(p.host + "/flash/m.bin.tmp"), "UEFI ROM bytes");
         EXPECT_EQ(slurp(p.host + "/host.json.tmp"), "bundle bytes");
       }},
      {"partition file on zqsim's own names", host_file(R"({"format": 1, "adapters": [{"partitions": [
           {"kind": "mcfw", "size": 16, "file": "flash/.zqsim-save-1-0"}]}]})"),
       {"--show"}, 2,
       "zqsim: HOST/host.json: adapters[0].partitions[0].file: flash/.zqsim-save-1-0: names starting with \".zqsim\" "
       "are zqsim's own\n",
       {}},
      // Files the host file names where they would overwrite the tools'
      // state or could never be saved.
      {"event log in the state directory", [](const places &p) {
         demo(p);
         json j = load_json(p.host);
         j["events_file"] = "state/zqupdate.journal";
         save_json(p.host, j);
       },
       {"zqupdate", "--list"}, 2,
       "zqsim: HOST/host.json: events_file: state/zqupdate.journal is in the state directory, which is the tools' "
       "own\n",
       {}},
      {"flash file in the state directory", [](const places &p) {
         demo(p);
         json j = load_json(p.host);
         j["adapters"][1]["partitions"][1]["file"] = "./state/journal/0000:04:00.0";
         save_json(p.host, j);
       },
       update, 2,
       "zqsim: HOST/host.json: adapters[1].partitions[1].file: ./state/journal/0000:04:00.0 is in the state "
       "directory, which is the tools' own\n",
       {}},
      {"flash file below the host file", [](const places &p) {
         demo(p);
         json j = load_json(p.host);
         j["adapters"][1]["partitions"][1]["file"] = "host.json/dynamic.bin";
         save_json(p.host, j);
       },
       update, 2, "zqsim: HOST/host.json: adapters[1].partitions[1].file: host.json/dynamic.bin is below the host file\n",
       {}},
      {"flash file larger than its partition", [](const places &p) {
         demo(p);
         std::ofstream(p.host + "/" + kQ520Dynamic, std::ios::binary | std::ios::app) << std::string(0x10000, 'x');
       },
       {"zqinventory"}, 2,
       "zqsim: HOST/" + kQ520Dynamic + ": larger than the 65536 bytes of adapters[1].partitions[1]\n", {}},
      // A run writes only what it changed.
      {"eight 256 MiB partitions without flash files",
       host_file(R"({"format": 1, "adapters": [{"bus": 4, "device_id": "0x0b03", "ports": [{"name": "eth0"}],
           "partitions": [)" + many(R"({"kind": "bundle", "mcdi_type": "0x#", "size": "0x10000000"})", 8) + "]}]}"),
       {"zqupdate", "--list"}, 0, "", {},
       [](const places &, const run_result &r) {
         EXPECT_EQ(r.out.substr(r.out.find('\n', r.out.find('\n') + 1) + 1), "eth0              00-00-00-00-00-00\n");
       }},
      {"read-only run on a read-only directory", demo, {"zqinventory"}, 0, "", {},
       [](const places &, const run_result &r) { EXPECT_NE(r.out.find("eth0 - MAC: 02-5A-51-00-00-40"), std::string::npos); },
       true},
      {"failed save on a read-only directory says why", demo, update, 2, std::nullopt, {"state/journal"},
       [](const places &p, const run_result &r) {
         std::string want = "zqsim: " + p.host + "/" + kQ520Mcfw + ": cannot write (Permission denied)\n";
         EXPECT_GE(r.err.size(), want.size());
         EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), want.size())), want);
       },
       true},
      // Bounds that keep a hostile host cheap.
      {"host file larger than a host file may be", [](const places &p) {
         fs::create_directories(p.host);
         spit(p.host + "/host.json", "{}");
         fs::resize_file(p.host + "/host.json", 2ull << 30);  // sparse: no disk, but read whole it fills memory
       },
       {"--show"}, 2, "zqsim: HOST/host.json: larger than a host file may be (536870912 bytes)\n", {}},
      {"more adapters than a host may have",
       host_file(R"({"format": 1, "adapters": [)" + many(R"({"bus": 1, "device_id": "0x0b03"})", 2000) + "]}"),
       {"zqupdate", "--list"}, 2,
       "zqsim: HOST/host.json: adapters: more than 1024 adapters; a host may have at most that many\n", {}},
      {"more ports than an adapter may have",
       host_file(R"({"format": 1, "adapters": [{"device_id": "0x0b03", "ports": [)" +
                 many(R"({"name": "p#", "device": @, "function": %})", 20000) + "]}]}"),
       {"--show"}, 2,
       "zqsim: HOST/host.json: adapters[0].ports: more than 1024 ports; an adapter may have at most that many\n", {}},
      {"1,000 ports on one adapter",
       host_file(R"({"format": 1, "adapters": [{"bus": 4, "device_id": "0x0b03", "subsys_device_id": "0x802c", "ports": [)" +
                 many(R"({"name": "p#", "device": @, "function": %})", 1000) + "]}]}"),
       {"--show"}, 0, "", {},
       [](const places &, const run_result &r) {
         EXPECT_EQ(count_lines_starting(r.out, "  port p"), 1000u);
         EXPECT_EQ(count_lines_starting(r.out, "  recorded p"), 1000u);
       }},
      // Host files that say something else than their writer meant.
      {"misspelt member", host_file(R"({"format": 1, "adaptors": []})"), {"zqupdate", "--list"}, 2,
       "zqsim: HOST/host.json: unknown member \"adaptors\" (known here: adapters, clock, control_major, "
       "driver_ethtool_reset, driver_loaded, driver_mcdi, euid, events_file, faults, format, interfaces, "
       "kernel_release, kind, module_listing, mtd, nodes, state_dir)\n",
       {}},
      {"two ports on one PCI function",
       host_file(R"({"format": 1, "adapters": [{"bus": 4, "device_id": "0x0b03",
           "ports": [{"name": "eth0"}, {"name": "eth1"}]}]})"),
       {"zqupdate", "--list"}, 2,
       "zqsim: HOST/host.json: adapters[0].ports[1] (eth1): PCI function 0000:04:00.0 is taken by adapters[0].ports[0] "
       "(eth0)\n",
       {}},
      {"misspelt --host", [](const places &) {}, {"zqupdate", "--list"}, 0,
       "zqsim: no host in HOST: made one from template demo\n", {"*"}},
      // Anonymised captures of damaged boards leave no serial behind.
      {"anonymised capture of a board whose VPD checksum is wrong", [](const places &p) {
         demo(p);
         json j = load_json(p.host);
         std::string vpd = j["adapters"][0]["vpd"];
         size_t rv = vpd.find("525601");  // "RV", length 1, then the checksum byte
         ASSERT_NE(rv, std::string::npos);
         vpd[rv + 6] = vpd[rv + 6] == '0' ? '1' : '0';
         j["adapters"][0]["vpd"] = vpd;
         save_json(p.host, j);
       },
       {"--capture", "DIR/new", "--anonymise"}, 0, "", {},
       [](const places &p, const run_result &) {
         std::string lower = kSerial;
         for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         for (const auto &e : fs::recursive_directory_iterator(p.dir + "/new")) {
           if (!e.is_regular_file()) continue;
           std::string bytes = slurp(e.path().string());
           EXPECT_EQ(bytes.find(kSerial), std::string::npos) << e.path();
           EXPECT_EQ(bytes.find(lower), std::string::npos) << e.path();
           EXPECT_EQ(bytes.find("534b41323152303030373331"), std::string::npos) << e.path();  // as hex in host.json
         }
       }},
      {"anonymised capture of firmware that holds a serial", [](const places &p) {
         demo(p);
         std::string mcfw(512 * 1024, '\xff');
         mcfw.replace(4096, kSerial.size(), kSerial);
         spit(p.host + "/flash/0000-03-00-mcfw-1.bin", mcfw);
       },
       {"--capture", "DIR/new", "--capture-flash", "--anonymise"}, 2,
       "zqsim: DIR/new/flash/0000-03-00-mcfw-1.bin: an original MAC address or serial number is left after "
       "anonymising; nothing saved\n",
       {}, [](const places &p, const run_result &) { EXPECT_FALSE(fs::exists(p.dir + "/new/host.json")); }},
  };
  return table;
}

class ZqsimHostileHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zqsim-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    // Another user must reach the read-only rows' hosts.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(run_zqsim({"--make-image", base + "/mc.img", "3", "37", "7.8.0.1000"}).status, 0);
  }
  void TearDown() override {
    for (const auto &e : fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied))
      if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(base);
  }
  std::string base;
};

// Takes every right to write from the host directory's entries but the
// state directory's, which the ordinary user may write instead: the tools
// keep their update journal there before they change anything, and refuse
// to change anything without it. What these rows are about is zqsim's own
// files.
void make_read_only(const std::string &host) {
  const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const fs::path state = fs::path(host) / "state";
  for (const auto &e : fs::recursive_directory_iterator(host))
    if (!e.is_symlink() && e.path() != state) fs::permissions(e.path(), writable, fs::perm_options::remove);
  fs::permissions(host, writable, fs::perm_options::remove);
  if (fs::is_directory(fs::symlink_status(state))) fs::permissions(state, fs::perms::all, fs::perm_options::add);
}

// Runs zqsim as an ordinary user, for whom a read-only directory is one.
run_result run_without_rights(const std::vector<std::string> &args) {
  if (::geteuid() != 0) return run_zqsim(args);
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", ZQSIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", all);
}

TEST_F(ZqsimHostileHosts, EveryRowEndsAsItSaysAndKeepsTheInvariants) {
  int row_number = 0;
  for (const hostile_row &row : rows()) {
    SCOPED_TRACE(row.name);
    places p;
    p.dir = base + "/" + std::to_string(row_number++);
    p.host = p.dir + "/host";
    p.outside = p.dir + "/outside";
    p.image = base + "/mc.img";
    fs::create_directories(p.outside + "/dir");
    fs::copy_file(p.image, p.dir + "/mc.img");
    spit(p.outside + "/bait", "outside the host directory\n");
    row.build(p);
    if (testing::Test::HasFatalFailure()) return;
    // What the real directory of a flash link would hold.
    if (fs::exists(p.host + "/flash") && !fs::is_symlink(p.host + "/flash"))
      for (const auto &e : fs::directory_iterator(p.host + "/flash"))
        if (e.is_regular_file() && !e.is_symlink()) fs::copy_file(e.path(), fs::path(p.outside) / "dir" / e.path().filename());
    spit(p.outside + "/dir/dynamic.bin", "outside the host directory\n");

    if (row.as_other_user) make_read_only(p.host);
    auto outside_before = snapshot(p.outside), host_before = snapshot(p.host);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, p.outside.c_str(), IN_ALL_EVENTS), 0);
    ASSERT_GE(::inotify_add_watch(watch, (p.outside + "/dir").c_str(), IN_ALL_EVENTS), 0);

    std::vector<std::string> args = {"--host", p.host};
    for (std::string a : row.args) {
      replace_all(&a, "DIR", p.dir);
      args.push_back(a);
    }
    run_result r = row.as_other_user ? run_without_rights(args) : run_zqsim(args);

    // Nothing outside the host directory was opened, let alone written.
    char events[4096];
    ssize_t seen = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LE(seen, 0) << "a file outside the host directory was touched";
    EXPECT_EQ(snapshot(p.outside), outside_before);
    // Nothing in it was written beyond what the run changed.
    if (!row.may_change.count("*")) {
      std::set<std::string> written = changed(host_before, snapshot(p.host));
      std::set<std::string> extra;
      for (const auto &path : written)
        if (!row.may_change.count(path)) extra.insert(path);
      EXPECT_TRUE(extra.empty()) << testing::PrintToString(extra);
    }
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.err) {
      std::string want = *row.err;
      replace_all(&want, "HOST", p.host);
      replace_all(&want, "DIR", p.dir);
      EXPECT_EQ(r.err, want);
    }
    if (row.check) row.check(p, r);
  }
}

// A child zqsim whose standard error can be read while it runs.
struct child_run {
  pid_t pid = -1;
  int err = -1;

  child_run(const std::vector<std::string> &args) {
    int pipe_fds[2];
    // Close-on-exec: a sibling run must not hold the other's pipe, nor the
    // test's lock.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(pipe_fds[1], 2);  // dup2 clears close-on-exec
      std::vector<char *> argv = {const_cast<char *>(ZQSIM_PATH)};
      for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(ZQSIM_PATH, argv.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    err = pipe_fds[0];
  }
  // Reads standard error up to the end of its next line.
  std::string line() {
    std::string out;
    char c;
    while (::read(err, &c, 1) == 1) {
      out += c;
      if (c == '\n') break;
    }
    return out;
  }
  int wait() {
    ::close(err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Two runs on one host directory never interleave: one waits for the
// other, says so, and both their changes are kept.
TEST_F(ZqsimHostileHosts, RunsOnOneHostWaitForEachOther) {
  std::string host = base + "/host";
  ASSERT_TRUE(ensure_host(host));
  ASSERT_EQ(run_zqsim({"--make-image", base + "/brena.img", "3", "20", "4.3.0.1000"}).status, 0);
  // The test holds the lock, so that both runs must wait for it.
  int lock = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  child_run q520({"--host", host, "zqupdate", "--write", "-s", "-i", "eth0", "--image=" + base + "/mc.img"});
  child_run brena({"--host", host, "zqupdate", "--write", "-s", "-i", "eth2", "--image=" + base + "/brena.img"});
  const std::string waiting =
      "zqsim: " + host + ": another zqsim run is using this host directory; waiting for it to end\n";
  EXPECT_EQ(q520.line(), waiting);
  EXPECT_EQ(brena.line(), waiting);
  ::close(lock);
  EXPECT_EQ(q520.wait(), 0);
  EXPECT_EQ(brena.wait(), 0);
  run_result shown = run_zqsim({"--host", host, "--show"});
  EXPECT_NE(shown.out.find("recorded eth0: mcfw 7.8.0.1000"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("recorded eth2: mcfw 4.3.0.1000"), std::string::npos) << shown.out;
}

}  // namespace hostile_hosts_test
