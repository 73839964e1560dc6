// Host directories: a saved host loads back as it was, flash contents
// included, and hand-written files need state only what they care about.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include "device/zqu_device_shared.h"
#include "model/dynamic_cfg_image.h"
#include "sim.h"

namespace {

namespace fs = std::filesystem;

class SimHostFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sim-host-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The default open mode truncates, so each call replaces the previous host file.
  void write_host_json(const std::string &text) { std::ofstream(dir + "/host.json") << text; }
  std::string dir;
};

TEST_F(SimHostFile, EveryTemplateRoundTrips) {
  // Every template is saved and loaded back. Values are first set away from the template's own, so
  // a field saved or loaded wrongly shows up.
  for (const auto &name : sim::template_names()) {
    SCOPED_TRACE(name);
    sim::host h, back;
    ASSERT_TRUE(sim::make_template(name, &h));
    h.euid = 7;
    h.clock.elapsed_us = 1234567;
    // A character-device node whose last field, checked below as minor, is 2.
    h.nodes.push_back({"/var/lib/zqutils/dev_mtd1", S_IFCHR | 0600, 90, 2});
    sim::fault f;
    f.op = "ioctl";
    f.target = "0x89f3:0xc722";
    f.nth = 3;
    // times of 0 is checked to come back as 0, not replaced by a default.
    f.times = 0;
    f.error = ENODEV;
    h.faults.push_back(f);
    // Templates with adapters are indexed at partition 1 and port 0, so each such template must
    // have both; templates without adapters skip the edits.
    if (!h.adapters.empty()) {
      // With one changed byte, partition 1 must be saved to and loaded from a flash file.
      h.adapters[0].partitions[1].contents[10] = 0x5A;
      h.adapters[0].vpd_opts.ready_polls = 9;
      h.adapters[0].ports[0].flags = 0x1002;
    }
    std::string err;
    // Each template goes to its own subdirectory, so the templates' files never meet.
    ASSERT_TRUE(sim::save_host(dir + "/" + name, h, &err)) << err;
    ASSERT_TRUE(sim::load_host(dir + "/" + name, &back, &err)) << err;
    // describe is compared first; the checks after it name fields one by one.
    EXPECT_EQ(sim::describe(back), sim::describe(h));
    EXPECT_EQ(back.kind, h.kind);
    EXPECT_EQ(back.euid, 7u);
    EXPECT_EQ(back.module_listing, h.module_listing);
    EXPECT_EQ(back.clock.elapsed_us, 1234567u);
    ASSERT_EQ(back.nodes.size(), 1u);
    EXPECT_EQ(back.nodes[0].minor, 2u);
    ASSERT_EQ(back.faults.size(), 1u);
    EXPECT_EQ(back.faults[0].target, "0x89f3:0xc722");
    EXPECT_EQ(back.faults[0].error, ENODEV);
    EXPECT_EQ(back.faults[0].times, 0u);
    // state_dir comes from the directory loaded: <dir>/<name>/state.
    EXPECT_EQ(back.state_dir, dir + "/" + name + "/state");
    ASSERT_EQ(back.adapters.size(), h.adapters.size());
    for (size_t a = 0; a < h.adapters.size(); a++) {
      EXPECT_EQ(back.adapters[a].vpd, h.adapters[a].vpd);
      EXPECT_EQ(back.adapters[a].vpd_opts.ready_polls, h.adapters[a].vpd_opts.ready_polls);
      EXPECT_EQ(back.adapters[a].ports[0].flags, h.adapters[a].ports[0].flags);
      for (size_t p = 0; p < h.adapters[a].partitions.size(); p++) {
        EXPECT_EQ(back.adapters[a].partitions[p].contents, h.adapters[a].partitions[p].contents);
        EXPECT_EQ(back.adapters[a].partitions[p].ports, h.adapters[a].partitions[p].ports);
      }
    }
  }
}

TEST_F(SimHostFile, MinimalHandWrittenHost) {
  write_host_json(R"({"format": 1, "kind": "esx",
    "adapters": [{"bus": "0x81", "device_id": "0x0803",
      "ports": [{"name": "vmnic0", "mac": "02:00:00:00:00:09"}],
      "partitions": [{"kind": "mcfw", "size": 4096, "mcdi_type": 1}]}]})");
  sim::host h;
  std::string err;
  ASSERT_TRUE(sim::load_host(dir, &h, &err)) << err;
  EXPECT_EQ(h.kind, sim::host_kind::esx);
  EXPECT_TRUE(h.driver_loaded);
  ASSERT_EQ(h.adapters.size(), 1u);
  // The bus, given as the string "0x81", reads as hexadecimal.
  EXPECT_EQ(h.adapters[0].bus, 0x81u);
  // vendor_id is not in the file, so 0x1924 is its default; phy_type likewise defaults to -1.
  EXPECT_EQ(h.adapters[0].vendor_id, 0x1924);
  EXPECT_EQ(h.adapters[0].ports[0].phy_type, -1);
  // The MAC's last byte, 09, reads as 9.
  EXPECT_EQ(h.adapters[0].ports[0].mac[5], 9);
  // No flash file yet: the partition starts erased. A save of what was
  // loaded unchanged writes nothing; once the flash changes, saving names a
  // file for it.
  ASSERT_EQ(h.adapters[0].partitions[0].contents, std::vector<uint8_t>(4096, 0xFF));
  // Nothing changed since the load, so the save sets no file name and makes no state directory.
  ASSERT_TRUE(sim::save_host(dir, h, &err)) << err;
  EXPECT_EQ(h.adapters[0].partitions[0].file, "");
  EXPECT_FALSE(fs::exists(dir + "/state"));
  // One byte changed, so the next save must create both the flash file and the state directory.
  h.adapters[0].partitions[0].contents[7] = 0;
  ASSERT_TRUE(sim::save_host(dir, h, &err)) << err;
  EXPECT_TRUE(fs::exists(dir + "/" + h.adapters[0].partitions[0].file));
  EXPECT_TRUE(fs::is_directory(dir + "/state"));
}

// For each device id, a host naming only bus, ids and ports must equal a reference adapter built
// from the same ids. The 0x0803 and 0x0903 ids get one serial form, 0x0a03 and 0x0b03 another.
TEST_F(SimHostFile, AdapterNamedByIdsAddressAndPortsIsWhole) {
  // Each generation's adapter gets the partitions, configurations and VPD
  // of a template adapter, with a serial the tools accept.
  struct row {
    const char *device_id;
    const char *serial;
  } rows[] = {
      {"0x0803", "SZQ00R001024"},
      {"0x0903", "SZQ00R001024"},
      {"0x0a03", "202601010000000000001024"},
      {"0x0b03", "202601010000000000001024"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.device_id);
    write_host_json(std::string(R"({"format": 1, "adapters": [{"bus": "0x4", "device_id": ")") + r.device_id +
                    R"(", "subsys_device_id": "0x8000", "ports": [{"name": "eth0"}, {"name": "eth1", "function": 1}]}]})");
    sim::host h;
    std::string err;
    ASSERT_TRUE(sim::load_host(dir, &h, &err)) << err;
    const sim::adapter &a = h.adapters[0];
    // Bus 4 matches the file's "0x4". Ports and VPD are copied from the loaded adapter, so only
    // the partitions and their contents are compared.
    sim::adapter like = sim::make_adapter(4, a.device_id, 0x8000);
    like.ports = a.ports;
    like.vpd = a.vpd;
    sim::add_partitions(&like);
    sim::add_configurations(&like);
    ASSERT_EQ(a.partitions.size(), like.partitions.size());
    for (size_t i = 0; i < a.partitions.size(); i++) {
      EXPECT_EQ(a.partitions[i].mcdi_type, like.partitions[i].mcdi_type);
      EXPECT_EQ(a.partitions[i].contents, like.partitions[i].contents);
    }
    // vpd_serial reads the serial from the VPD built at load, and zqu_is_korvane_serial must
    // accept it.
    EXPECT_EQ(sim::vpd_serial(a.vpd), r.serial);
    EXPECT_TRUE(zqu_is_korvane_serial(r.serial));
    EXPECT_NE(sim::recorded_text(a, 1), "none");
  }
  // Written out, even empty, a member stays as written.
  write_host_json(R"({"format": 1, "adapters": [{"device_id": "0x0b03", "vpd": "", "partitions": [],
                      "ports": [{"name": "eth0"}]}]})");
  sim::host h;
  std::string err;
  ASSERT_TRUE(sim::load_host(dir, &h, &err)) << err;
  EXPECT_TRUE(h.adapters[0].vpd.empty());
  EXPECT_TRUE(h.adapters[0].partitions.empty());
}

// Flash files stay on disk until something looks at them, and a save
// writes only the files whose bytes changed: erased flash needs no file and
// a short file reads as padded, so neither is written for its own sake.
TEST_F(SimHostFile, FlashIsReadWhenUsedAndWrittenWhenChanged) {
  sim::host h;
  // Adapter 1 of the demo template is checked below. Its partitions, in made, stay as first saved
  // and are what the later steps compare against.
  ASSERT_TRUE(sim::make_template("demo", &h));
  std::string err;
  ASSERT_TRUE(sim::save_host(dir, h, &err)) << err;
  const std::vector<sim::partition> &made = h.adapters[1].partitions;
  // The path is built from the file name h's partition holds after the save.
  auto file_of = [&](size_t i) { return dir + "/" + made[i].file; };
  // A file that cannot be stat'ed gets inode 0, so a missing file compares as 0.
  auto inode_of = [&](size_t i) {
    struct stat st {};
    return ::stat(file_of(i).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // 0 mcfw: erased, no file; 1 dynamic_cfg, 2 static_cfg: configurations.
  EXPECT_FALSE(fs::exists(file_of(0)));
  std::vector<ino_t> before;
  // Inodes before the second save: an equal inode after it shows the file was not replaced.
  for (size_t i = 0; i < made.size(); i++) before.push_back(inode_of(i));
  // static_cfg's file is cut to 100 bytes; it must load as those bytes followed by 0xFF.
  fs::resize_file(file_of(2), 100);

  sim::host back;
  // Loading reads no flash file: every partition's contents start unloaded.
  ASSERT_TRUE(sim::load_host(dir, &back, &err)) << err;
  std::vector<sim::partition> &parts = back.adapters[1].partitions;
  for (const auto &p : parts) EXPECT_FALSE(p.contents.loaded());
  {
    // A tool's read leaves the flash as it was.
    sim::kernel k(back);
    sim::scoped_install seam(k);
    int fd = k.open("/dev/mtd9", O_RDONLY, 0);  // the Q520's dynamic configuration
    char buf[64];
    // This 64-byte read must load parts[1], the partition behind /dev/mtd9, from its file and
    // leave it equal to what was saved.
    ASSERT_EQ(k.read(fd, buf, sizeof buf), 64);
    k.close(fd);
  }
  EXPECT_TRUE(parts[1].contents.loaded());
  EXPECT_EQ(parts[1].contents, made[1].contents);
  // Touched but not changed, then changed.
  const uint8_t same = std::as_const(parts[3].contents)[0];
  parts[3].contents[0] = same;
  // mcfw had no file; flipping a bit means this save must write one at full size.
  parts[0].contents[0] ^= 1;
  ASSERT_TRUE(sim::save_host(dir, back, &err)) << err;

  // From 1 on, every file keeps its inode: partition 1 was read, 2 is short, 3 was touched, and
  // none was replaced.
  for (size_t i = 1; i < parts.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inode_of(i), before[i]);
  }
  EXPECT_EQ(fs::file_size(file_of(0)), made[0].size);
  // Still 100 bytes: its contents never changed, so the short file is not padded out on save.
  EXPECT_EQ(fs::file_size(file_of(2)), 100u);
  sim::host again;
  ASSERT_TRUE(sim::load_host(dir, &again, &err)) << err;
  EXPECT_EQ(again.adapters[1].partitions[0].contents, parts[0].contents);
  std::vector<uint8_t> padded = made[2].contents;
  // Bytes past the file's 100 read as erased flash.
  std::fill(padded.begin() + 100, padded.end(), 0xFF);
  EXPECT_EQ(again.adapters[1].partitions[2].contents, padded);
}

// A host loaded from one directory and saved into another is saved whole,
// changed or not: the other directory is a copy.
TEST_F(SimHostFile, LoadedHostSavedElsewhereIsACopy) {
  sim::host h, back, copy;
  ASSERT_TRUE(sim::make_template("demo", &h));
  std::string err;
  ASSERT_TRUE(sim::save_host(dir + "/a", h, &err)) << err;
  ASSERT_TRUE(sim::load_host(dir + "/a", &back, &err)) << err;
  ASSERT_TRUE(sim::save_host(dir + "/b", back, &err)) << err;
  ASSERT_TRUE(sim::load_host(dir + "/b", &copy, &err)) << err;
  EXPECT_EQ(sim::describe(copy), sim::describe(h));
  for (size_t a = 0; a < h.adapters.size(); a++)
    for (size_t p = 0; p < h.adapters[a].partitions.size(); p++)
      EXPECT_EQ(copy.adapters[a].partitions[p].contents, h.adapters[a].partitions[p].contents);
}

TEST_F(SimHostFile, BadFilesAreReported) {
  // A host file may come from anyone: each refusal names the member by its
  // place and says what it must be.
  auto many = [](const std::string &each, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; i++) {
      std::string one = each;
      // The digits put in contain no "#", so the search ends once every "#" is replaced.
      for (size_t at; (at = one.find("#")) != std::string::npos;) one.replace(at, 1, std::to_string(i));
      out += (i ? ", " : "") + one;
    }
    return out;
  };
  // Each message is the start of the error after the host.json path, so a row may give only the
  // opening of a long one. 1025 adapters or ports and 257 partitions are each one over their
  // limit. The two ports on bus 4 that give no function both take 0000:04:00.0.
  struct row {
    std::string json, message;
  } rows[] = {
      {"{", "not JSON: parse error at line 1, column 2"},
      {"[]", "the host file: must be an object, not []"},
      {"{}", "the host file: member \"format\" is required"},
      {R"({"format": 2})", "format: unsupported format 2 (this zqsim reads format 1)"},
      {R"({"format": 1, "kind": "bsd"})", "kind: unknown host kind \"bsd\""},
      {R"({"format": 1, "interfaces": [{"name": "br0", "kind": "bridge"}]})",
       "interfaces[0].kind: unknown interface kind \"bridge\""},
      {R"({"format": 1, "faults": [{"op": "open", "errno": "EWHAT"}]})",
       "faults[0].errno: must be an errno name (EPERM, ENOENT, "},
      {R"({"format": 1, "faults": [{"op": "open", "errno": "5000"}]})",
       "faults[0].errno: must be an errno name (EPERM, ENOENT, "},
      {R"({"format": 1, "adapters": [{"controller": {"reject_rc": "EOK"}}]})",
       "adapters[0].controller.reject_rc: must be an errno name (EPERM, "},
      // Faults that no call could fire.
      {R"({"format": 1, "faults": [{"op": "opne", "target": "/dev/mtd0"}]})",
       "faults[0].op: must be one of open, stat, list_dir, mkdir, mknod, unlink, read, write, lseek, flock, close, "
       "reopen_stream, rename, fsync, lstat, ioctl, socket, uname, mcdi, shell, not \"opne\""},
      {R"({"format": 1, "faults": [{"op": "open"}, {"op": "uname", "target": "x"}]})",
       "faults[1].target: must be empty for op uname, not \"x\""},
      {R"({"format": 1, "faults": [{"op": "socket", "target": "eth0"}]})",
       "faults[0].target: must be \"socket\" or empty for op socket, not \"eth0\""},
      {R"({"format": 1, "faults": [{"op": "open", "target": "/dev//mtd0"}]})",
       "faults[0].target: must be a normalised path for op open (no \"//\", \".\" or \"..\" part, no \"/\" at the "
       "end), not \"/dev//mtd0\""},
      {R"({"format": 1, "faults": [{"op": "read", "target": "/var/lib/zqutils/"}]})",
       "faults[0].target: must be a normalised path for op read "},
      {R"({"format": 1, "faults": [{"op": "ioctl", "target": "eth0:0x8946:0x03"}]})",
       "faults[0].target: must be an ioctl request in hexadecimal as the kernel writes it (\"0x8946\", "
       "\"0x8946:0x3\", \"eth0:0x8946:0x3\": lower case, no leading zeros) or an MTD device's normalised path, not "
       "\"eth0:0x8946:0x03\""},
      {R"({"format": 1, "faults": [{"op": "ioctl", "target": "0x40084D02"}]})",
       "faults[0].target: must be an ioctl request in hexadecimal"},
      {R"({"format": 1, "faults": [{"op": "ioctl", "target": "eth0"}]})",
       "faults[0].target: must be an ioctl request in hexadecimal"},
      {R"({"format": 1, "faults": [{"op": "mcdi", "target": "eth0:0x3A"}]})",
       "faults[0].target: must be an MCDI command in hexadecimal as the controller writes it (\"0x3a\", "
       "\"eth0:0x3a\": lower case, two digits at least, no further leading zeros), not \"eth0:0x3A\""},
      {R"({"format": 1, "faults": [{"op": "mcdi", "target": "0x5"}]})",
       "faults[0].target: must be an MCDI command in hexadecimal"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "nope"}]}]})",
       "adapters[0].partitions[0].kind: unknown partition kind \"nope\""},
      {R"({"format": 1, "adaptors": []})", "unknown member \"adaptors\" (known here: adapters, clock, "},
      {R"({"format": 1, "adapters": [{"device_id": "0x0b03", "devce_id": 1}]})",
       "adapters[0]: unknown member \"devce_id\" (known here: "},
      {R"({"format": 1, "mtd": {"proc_mdt": true}})", "mtd: unknown member \"proc_mdt\""},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "size": 4096.5}]}]})",
       "adapters[0].partitions[0].size: must be a whole number (written as a number or in C notation, \"0x1924\"), "
       "not 4096.5"},
      {R"({"format": 1, "adapters": [{"bus": "0x1g"}]})", "adapters[0].bus: must be a whole number"},
      {R"({"format": 1, "adapters": [{"bus": 256}]})", "adapters[0].bus: must be from 0 to 255, not 256"},
      {R"({"format": 1, "adapters": [{"ports": [{"name": "eth0", "function": 8}]}]})",
       "adapters[0].ports[0].function: must be from 0 to 7, not 8"},
      {R"({"format": 1, "adapters": [{"device_id": "70000"}]})", "adapters[0].device_id: must be from 0 to 65535"},
      {R"({"format": 1, "euid": -1})", "euid: must be from 0 to 4294967294, not -1"},
      {R"({"format": 1, "interfaces": [{"name": 5}]})", "interfaces[0].name: must be a string, not 5"},
      {R"({"format": 1, "interfaces": [{"name": "../x"}]})", "interfaces[0].name: must be an interface name"},
      {R"({"format": 1, "driver_loaded": "yes"})", "driver_loaded: must be true or false, not \"yes\""},
      {R"({"format": 1, "adapters": [{"vpd": "8g"}]})", "adapters[0].vpd: must be hexadecimal digits"},
      {R"({"format": 1, "adapters": [{"ports": [{"name": "eth0", "mac": "02:00"}]}]})",
       "adapters[0].ports[0].mac: must be six hexadecimal bytes separated by ':' or '-', not \"02:00\""},
      {R"({"format": 1, "adapters": [{"device_id": "0x0b03", "ports": [{"name": "eth0",
          "recorded": {"versions": {"mcfw": 7}}}]}]})",
       "adapters[0].ports[0].recorded.versions.mcfw: must be a string, not 7"},
      {R"({"format": 1, "adapters": [{"device_id": "0x0b03", "ports": [{"name": "eth0",
          "recorded": {"versions": {"nonsense": "1.2.3.4"}}}]}]})",
       "adapters[0].ports[0].recorded: cannot record nonsense 1.2.3.4"},
      {R"({"format": 1, "adapters": [{"device_id": "0x0b03", "recorded_bundle": {"nonsense": "1.2.3.4"}}]})",
       "adapters[0].recorded_bundle: "},
      // Names and PCI functions the virtual kernel could not tell apart.
      {R"({"format": 1, "adapters": [{"bus": 3, "ports": [{"name": "eth0"}]}, {"bus": 4, "ports": [{"name": "eth0"}]}]})",
       "adapters[1].ports[0]: the name eth0 is taken by adapters[0].ports[0]"},
      {R"({"format": 1, "interfaces": [{"name": "eth0"}], "adapters": [{"ports": [{"name": "eth0"}]}]})",
       "adapters[0].ports[0]: the name eth0 is taken by interfaces[0]"},
      {R"({"format": 1, "adapters": [{"bus": 4, "ports": [{"name": "eth0"}, {"name": "eth1"}]}]})",
       "adapters[0].ports[1] (eth1): PCI function 0000:04:00.0 is taken by adapters[0].ports[0] (eth0)"},
      // The documented limits.
      {R"({"format": 1, "adapters": [)" + many("{}", 1025) + "]}",
       "adapters: more than 1024 adapters; a host may have at most that many"},
      {R"({"format": 1, "adapters": [{"partitions": [], "ports": [)" +
           many(R"({"name": "p#"})", 1025) + "]}]}",
       "adapters[0].ports: more than 1024 ports; an adapter may have at most that many"},
      {R"({"format": 1, "adapters": [{"partitions": [)" + many(R"({"kind": "mcfw"})", 257) + "]}]}",
       "adapters[0].partitions: more than 256 partitions; an adapter may have at most that many"},
      {R"({"format": 1, "adapters": [{"partitions": [{"kind": "mcfw", "file": "flash/.zqsim-save-1-0"}]}]})",
       "adapters[0].partitions[0].file: flash/.zqsim-save-1-0: names starting with \".zqsim\" are zqsim's own"},
  };
  for (const auto &r : rows) {
    write_host_json(r.json);
    sim::host h;
    std::string err;
    EXPECT_FALSE(sim::load_host(dir, &h, &err)) << r.json;
    // rfind from position 0 matches only at the start, so err must begin with the path and then
    // the message.
    EXPECT_EQ(err.rfind(dir + "/host.json: " + r.message, 0), 0u) << err;
  }
  sim::host h;
  std::string err;
  // A directory without host.json fails with the file's path and the system's text for the open
  // error.
  EXPECT_FALSE(sim::load_host(dir + "/missing", &h, &err));
  EXPECT_EQ(err, dir + "/missing/host.json: cannot open (No such file or directory)");
}

TEST_F(SimHostFile, LimitsAreReachable) {
  // 1,024 ports on one adapter, on distinct PCI functions, load.
  std::string ports;
  // Device i / 8 and function i % 8 give each port its own function; port 1023 is device 127
  // (0x7f), function 7.
  for (int i = 0; i < 1024; i++)
    ports += std::string(i ? ", " : "") + R"({"name": "p)" + std::to_string(i) + R"(", "device": )" +
             std::to_string(i / 8) + R"(, "function": )" + std::to_string(i % 8) + "}";
  write_host_json(R"({"format": 1, "adapters": [{"bus": 4, "device_id": "0x0b03", "ports": [)" + ports + "]}]}");
  sim::host h;
  std::string err;
  ASSERT_TRUE(sim::load_host(dir, &h, &err)) << err;
  EXPECT_EQ(h.adapters[0].ports.size(), 1024u);
  EXPECT_EQ(sim::pci_address(h.adapters[0], h.adapters[0].ports[1023]), "0000:04:7f.7");
}

}  // namespace
