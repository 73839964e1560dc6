// The generated sysfs, procfs and /dev trees per host kind.
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "kernel/vfs.h"
#include "model/host_index.h"
#include "sim.h"

namespace {

// Returns the whole file, or the errno name in angle brackets when open fails, so tables can
// expect errors as strings; a read error ends the loop with what was read so far.
std::string slurp(sys::os &os, const char *path) {
  int fd = os.open(path, O_RDONLY, 0);
  if (fd < 0) return "<" + sim::errno_name(errno) + ">";
  std::string out;
  char buf[7];  // small steps: reads continue where the last one ended
  ssize_t n;
  while ((n = os.read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  os.close(fd);
  return out;
}

bool exists(sys::os &os, const char *path) {
  struct stat st;
  return os.stat(path, &st) == 0;
}

// Sorted so comparisons do not depend on listing order; "." and ".." stay in, and a failed listing
// becomes a single "<ERRNO>" entry.
std::vector<std::string> listing(sys::os &os, const char *path) {
  std::vector<std::string> names;
  if (os.list_dir(path, &names) < 0) return {"<" + sim::errno_name(errno) + ">"};
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SimTree, LinuxSysfs) {
  sim::host h;
  sim::make_template("demo", &h);
  sim::kernel k(h);
  // A trailing slash on the directory path is accepted.
  EXPECT_EQ(listing(k, "/sys/class/net/"),
            (std::vector<std::string>{".", "..", "eno1", "eth0", "eth0.100", "eth1", "eth2", "eth3", "lo"}));
  EXPECT_TRUE(exists(k, "/sys/bus/pci/drivers/zqc"));
  // A Linux host has no control device node.
  EXPECT_FALSE(exists(k, ZQX_CONTROL_DEVICE));
  EXPECT_FALSE(exists(k, "/proc/vmware"));

  // Rows include a path with a doubled slash and a "." component, which must read like the plain
  // path, and eth3's IDs read through its class/net device link.
  struct row {
    const char *path, *want;
  } rows[] = {
      {"/sys/bus/pci/devices/0000:04:00.1/vendor", "0x1924\n"},
      {"/sys/bus/pci/devices/0000:04:00.1/device", "0x0b03\n"},
      {"/sys/bus/pci/devices/0000:04:00.1/subsystem_vendor", "0x1924\n"},
      {"/sys/bus/pci/devices/0000:04:00.1/subsystem_device", "0x802c\n"},
      {"/sys/bus/pci/devices/0000:03:00.0/phy_type", "4\n"},
      {"/sys/bus/pci/devices/0000:04:00.0/phy_type", "<ENOENT>"},
      {"/sys/bus/pci//devices/0000:03:00.0/./device", "0x0803\n"},
      {"/sys/class/net/eth3/device/subsystem_device", "0x8027\n"},
      {"/proc/net/vlan/eth0.100", "eth0.100  VID: 100\t REORDER_HDR: 1  dev->priv_flags: 1\nDevice: eth0\n"},
      {"/proc/net/vlan/eth0", "<ENOENT>"},
  };
  // phy_type exists under 03:00.0 but not 04:00.0, so the attribute follows the function.
  for (const auto &r : rows) EXPECT_EQ(slurp(k, r.path), r.want) << r.path;
}

TEST(SimTree, PhyFlashModeWritesAreLogged) {
  sim::host h;
  sim::make_template("demo", &h);
  sim::kernel k(h);
  const char *path = "/sys/bus/pci/devices/0000:03:00.1/phy_flash_cfg";
  // The attribute is write-only: opening it for reading gives EACCES.
  EXPECT_EQ(k.open(path, O_RDONLY, 0), -1);
  EXPECT_EQ(errno, EACCES);
  int fd = k.open(path, O_WRONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(k.write(fd, "1", 1), 1);
  // "0\n" is accepted and logged as 0 without the newline, while "2" fails with EINVAL and logs
  // nothing.
  EXPECT_EQ(k.write(fd, "0\n", 2), 2);
  EXPECT_EQ(k.write(fd, "2", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  k.close(fd);
  // Only the two accepted writes are logged.
  ASSERT_EQ(k.events().size(), 2u);
  EXPECT_EQ(k.events()[0].kind, "sysfs");
  EXPECT_EQ(k.events()[0].text, "0000:03:00.1 phy_flash_cfg 1");
  EXPECT_EQ(k.events()[1].text, "0000:03:00.1 phy_flash_cfg 0");
}

TEST(SimTree, DriverNotLoaded) {
  sim::host h;
  sim::make_template("no-driver", &h);
  sim::kernel k(h);
  EXPECT_FALSE(exists(k, "/sys/bus/pci/drivers/zqc"));
  // Without the driver, lo is the only net entry.
  EXPECT_EQ(listing(k, "/sys/class/net"), (std::vector<std::string>{".", "..", "lo"}));
  // The PCI function is there without its driver's attributes.
  EXPECT_EQ(slurp(k, "/sys/bus/pci/devices/0000:04:00.0/device"), "0x0b03\n");
  EXPECT_FALSE(exists(k, "/sys/bus/pci/devices/0000:04:00.0/phy_flash_cfg"));
}

TEST(SimTree, EsxiHasDeviceFilesAndProcfsHeaders) {
  sim::host h;
  sim::make_template("esxi", &h);
  // Moving adapter 1 to domain 1 puts its header under 0001:05, so bus 05 without a domain prefix
  // answers ENOENT, while domain-0 bus 06 has no prefix.
  h.adapters[1].domain = 1;  // Calder in domain 1
  sim::kernel k(h);
  struct utsname u;
  ASSERT_EQ(k.uname(&u), 0);
  EXPECT_STREQ(u.sysname, "VMkernel");
  EXPECT_FALSE(exists(k, "/sys/class/net"));
  EXPECT_FALSE(exists(k, "/proc/vmware"));
  EXPECT_TRUE(exists(k, ZQX_CONTROL_DEVICE));
  std::vector<std::string> dev = listing(k, "/dev/");
  for (const char *name : {"vmnic0", "vmnic5", "vmnic6", "zqc_control"})
    EXPECT_NE(std::find(dev.begin(), dev.end(), name), dev.end()) << name;

  std::string hdr = slurp(k, "/proc/bus/pci/0001:05/00.1");
  ASSERT_GE(hdr.size(), 48u);
  // Reads a little-endian 16-bit word; the size check above covers the highest bytes read, 0x2E
  // and 0x2F.
  auto word = [&](size_t at) { return static_cast<uint8_t>(hdr[at]) | (static_cast<uint8_t>(hdr[at + 1]) << 8); };
  // Offsets 0x00, 0x02, 0x2C and 0x2E are the standard PCI config header's vendor, device,
  // subsystem vendor and subsystem ID.
  EXPECT_EQ(word(0x00), 0x1924);
  EXPECT_EQ(word(0x02), 0x0903);
  EXPECT_EQ(word(0x2C), 0x1924);
  EXPECT_EQ(word(0x2E), 0x8019);
  // The domain-0 function gives a full 256-byte header.
  EXPECT_EQ(slurp(k, "/proc/bus/pci/06/00.0").size(), 256u);
  EXPECT_EQ(slurp(k, "/proc/bus/pci/05/00.0"), "<ENOENT>");
}

TEST(SimTree, EsxiControlDeviceGivesDeviceIds) {
  sim::host h;
  sim::make_template("esxi", &h);
  // vmnic3 is port 1 of adapter 1, so this phy_type shows in its answer.
  h.adapters[1].ports[1].phy_type = 9;
  sim::kernel k(h);
  int fd = k.open(ZQX_CONTROL_DEVICE, O_RDWR, 0);
  ASSERT_GE(fd, sim::kernel::first_fd);
  zqx_ioctl req;
  std::memset(&req, 0, sizeof req);
  std::strcpy(req.if_name, "vmnic3");
  req.cmd = ZQX_DEVICE_IDS;
  ASSERT_GE(k.ioctl(fd, SIOCZQX, &req), 0);
  // The record is packed: read its fields by value, never bind references.
  const zqx_device_ids &ids = req.u.device_ids;
  // Unary plus turns each packed field into a temporary value, so EXPECT_EQ never binds a
  // reference to an unaligned member.
  EXPECT_EQ(+ids.vendor_id, 0x1924);
  EXPECT_EQ(+ids.device_id, 0x0903);
  EXPECT_EQ(+ids.subsys_vendor_id, 0x1924);
  EXPECT_EQ(+ids.subsys_device_id, 0x8019);
  EXPECT_EQ(+ids.phy_type, 9u);
  EXPECT_EQ(+ids.port_num, 1);
  EXPECT_EQ(+ids.perm_addr[5], 0x51);

  std::strcpy(req.if_name, "vmnic6");  // another driver's interface
  // Another driver's interface answers ENODEV, and an unknown command on a valid one answers
  // EOPNOTSUPP.
  EXPECT_EQ(k.ioctl(fd, SIOCZQX, &req), -1);
  EXPECT_EQ(errno, ENODEV);
  std::strcpy(req.if_name, "vmnic0");
  req.cmd = 0xC7AA;  // a command the driver does not have
  EXPECT_EQ(k.ioctl(fd, SIOCZQX, &req), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  k.close(fd);
  // Commands are logged in lowercase hex (0xC7AA becomes 0xc7aa) and control-device calls are
  // tagged; the device-ids request is the first event.
  EXPECT_EQ(k.events().front().text, "SIOCZQX 0xc722 vmnic3 control");
  EXPECT_EQ(k.events().back().text, "SIOCZQX 0xc7aa vmnic0 control EOPNOTSUPP");
}

TEST(SimTree, EsxServiceConsole) {
  sim::host h;
  sim::make_template("esx", &h);
  sim::kernel k(h);
  EXPECT_TRUE(exists(k, "/proc/vmware"));
  EXPECT_TRUE(exists(k, "/sys/class/net/vmnic1"));
  EXPECT_FALSE(exists(k, ZQX_CONTROL_DEVICE)) << "until someone makes the node";
  EXPECT_EQ(k.geteuid(), 0u);

  std::string out;
  // /proc/devices lists the control device under major 245, the number mknod uses below.
  EXPECT_EQ(k.run_shell_output("grep zqc_control /proc/devices", &out), 0);
  EXPECT_EQ(out, "245 zqc_control\n");

  // The node made with mknod opens as the control device.
  ASSERT_EQ(k.mknod(ZQX_CONTROL_DEVICE, S_IFCHR | 0600, makedev(245, 1)), 0);
  struct stat st;
  ASSERT_EQ(k.stat(ZQX_CONTROL_DEVICE, &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(major(st.st_rdev), 245u);
  EXPECT_EQ(minor(st.st_rdev), 1u);
  int fd = k.open(ZQX_CONTROL_DEVICE, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  k.close(fd);
  // The test expects the new node in h.nodes, the host the kernel was built from.
  ASSERT_EQ(h.nodes.size(), 1u);
  // A second mknod on the same path gives EEXIST.
  EXPECT_EQ(k.mknod(ZQX_CONTROL_DEVICE, S_IFCHR | 0600, makedev(245, 1)), -1);
  EXPECT_EQ(errno, EEXIST);

  // A stale node with other numbers opens as nothing and can be removed.
  h.nodes[0].minor = 7;
  // With minor 7 the node matches no device, so opening gives ENXIO; unlink still works and
  // empties h.nodes.
  EXPECT_EQ(k.open(ZQX_CONTROL_DEVICE, O_RDWR, 0), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(k.unlink(ZQX_CONTROL_DEVICE), 0);
  EXPECT_TRUE(h.nodes.empty());
}

TEST(SimTree, EsxModuleCheck) {
  // The pattern wants a line starting with the word zqc and ending in Yes or a digit, with blanks
  // allowed after it.
  const char *check = "vmkload_mod -l | grep -q '^zqc\\b.*\\(\\bYes\\|[0-9]\\)[[:blank:]]*$'";
  // Rows: a header then a loaded zqc passes; a line ending in a digit passes; a trailing "No"
  // fails; zqcx fails the word boundary; another module and an empty listing fail.
  struct row {
    const char *listing;
    int status;
  } rows[] = {
      {"Name R/O Addr ID Loaded\nzqc 0x4180 24 Yes\n", 0},
      {"zqc 0x4180 0x39000 24\n", 0},
      {"zqc 0x4180 0x39000 No  \n", 1},
      {"zqcx 0x4180 24 Yes\n", 1},
      {"vmkapimod 0x4180 1 Yes\n", 1},
      {"", 1},
  };
  sim::host h;
  sim::make_template("esx", &h);
  sim::kernel k(h);
  for (const auto &r : rows) {
    // The listing changes on h after the kernel exists, and run_shell sees each new one.
    h.module_listing = r.listing;
    // run_shell returns a wait status, so exit code 1 compares as 256.
    EXPECT_EQ(k.run_shell(check), r.status << 8) << r.listing;
  }
  // Not a service console: there is no vmkload_mod.
  h.kind = sim::host_kind::linux_host;
  // 127 is the shell's code for a command not found, here 127 << 8 = 32512.
  EXPECT_EQ(k.run_shell(check), 127 << 8);
}

// A call builds only the part of the tree its path reaches; whatever it
// asks, the answer is the whole tree's. Every node of a few hosts (odd ones
// too: a second PCI domain, nodes made with mknod, names that collide) is
// asked for, and so are paths just beside and below them.
TEST(SimTree, EveryPathAnswersAsTheWholeTree) {
  // Every template, plus one odd host built below.
  std::vector<std::pair<std::string, sim::host>> hosts;
  for (const auto &name : sim::template_names()) {
    hosts.emplace_back(name, sim::host{});
    sim::make_template(name, &hosts.back().second);
  }
  hosts.emplace_back("odd", sim::host{});
  sim::host &odd = hosts.back().second;
  sim::make_template("wide:3", &odd);
  odd.adapters[2].domain = 0x12;
  odd.adapters[1].ports[1].name = "mtd1";
  odd.interfaces.push_back({"eth0", sim::iface_kind::vlan, "", "eth1", {}, 0x1043});
  odd.nodes.push_back({"/dev/mtd0", S_IFCHR | 0600, 90, 4});
  odd.nodes.push_back({"//dev/./zqc_control/", S_IFCHR | 0600, 245, 1});
  odd.nodes.push_back({"/dev/extra/deep", S_IFBLK | 0600, 31, 9});

  // Null equals only null, and a missing text counts as an empty one.
  auto same = [](const sim::vnode *a, const sim::vnode *b) {
    if (!a || !b) return a == b;
    return a->role == b->role && a->mode == b->mode && (a->text ? *a->text : "") == (b->text ? *b->text : "") &&
           a->adapter == b->adapter && a->port == b->port && a->ifname == b->ifname && a->major == b->major &&
           a->minor == b->minor;
  };
  for (const auto &[name, h] : hosts) {
    SCOPED_TRACE(name);
    sim::vtree whole(h);
    // Depth-first walk of the whole tree from the three roots, collecting every path it reaches.
    std::vector<std::string> paths, todo = {"/sys", "/proc", "/dev"};
    while (!todo.empty()) {
      std::string dir = todo.back();
      todo.pop_back();
      paths.push_back(dir);
      std::vector<std::string> names;
      // list fails for anything that is not a directory, which ends the descent there.
      if (!whole.list(dir, &names)) continue;
      for (const auto &n : names)
        if (n != "." && n != "..") todo.push_back(dir + "/" + n);
    }
    // Guards against a nearly empty walk passing trivially.
    ASSERT_GT(paths.size(), 10u);
    // The bound is fixed before appending, so only walked paths get neighbours: "/dev" adds
    // "/dev/nope" and "/dev0".
    size_t asked = paths.size();
    for (size_t i = 0; i < asked; i++) {
      paths.push_back(paths[i] + "/nope");
      paths.push_back(paths[i] + "0");
    }
    // Paths with malformed PCI addresses, domain-less bus numbers and prefixes of real names.
    for (const char *extra : {"/", "/sys/bus", "/proc/bus/pci/4", "/proc/bus/pci/0000:04", "/proc/bus/pci/0012:3",
                              "/dev/mtd01", "/dev/mtdblock99", "/sys/bus/pci/devices/0000:4:00.0",
                              "/sys/bus/pci/devices/0012:03:00.0x", "/sys/bus/pci/devices/0000:0A:00.0",
                              "/sys/bus/pci/devices/000000012:03:00.0", "/sys/class/net/eth"})
      paths.push_back(extra);
    // Shared across all paths, so later lookups may reuse what earlier ones indexed.
    sim::host_index index;  // one for all the calls, as the kernel keeps it
    for (const auto &p : paths) {
      // part builds only what p reaches and indexed does so through the shared index; both must
      // match whole in find and in list.
      sim::vtree part(h, p), indexed(h, p, nullptr, &index);
      EXPECT_TRUE(same(part.find(p), whole.find(p))) << p;
      EXPECT_TRUE(same(indexed.find(p), whole.find(p))) << p;
      std::vector<std::string> want, got, got_indexed;
      bool want_dir = whole.list(p, &want), got_dir = part.list(p, &got), indexed_dir = indexed.list(p, &got_indexed);
      EXPECT_EQ(got_dir, want_dir) << p;
      EXPECT_EQ(got, want) << p;
      EXPECT_EQ(indexed_dir, want_dir) << p;
      EXPECT_EQ(got_indexed, want) << p;
    }
  }
}

// The index answers every name as a walk over the model in order would,
// also after the model was edited between two lookups: a port renamed, an
// adapter added (the vectors it pointed into moved), the driver unloaded.
TEST(SimTree, IndexFindsWhatTheWalkFinds) {
  sim::host h;
  sim::make_template("demo", &h);
  // eth1 also names a demo port, so the index must resolve the duplicate as the walk does.
  h.interfaces.push_back({"eth1", sim::iface_kind::other_driver, "igb", "", {}, 0x1043});  // a port's name too
  sim::host_index index;
  // Includes names that exist nowhere and the empty name.
  const std::vector<std::string> names = {"eth0", "eth1", "eth2", "eth3", "eth0.100", "lo", "eno1",
                                          "eth9", "renamed", "eth4", ""};
  auto same_answers = [&](const char *when) {
    for (const auto &n : names) {
      sim::netdev walk, indexed;
      // The found flag and all three fields must agree, also when nothing is found.
      bool a = sim::find_netdev(h, n, &walk), b = index.find_netdev(h, n, &indexed);
      EXPECT_EQ(b, a) << when << ": " << n;
      EXPECT_EQ(indexed.a, walk.a) << when << ": " << n;
      EXPECT_EQ(indexed.p, walk.p) << when << ": " << n;
      EXPECT_EQ(indexed.i, walk.i) << when << ": " << n;
    }
  };
  same_answers("as made");
  h.adapters[0].ports[1].name = "renamed";
  same_answers("a port renamed");
  // The copy may reallocate adapters, and its other ports keep adapter 1's names, so those names
  // now occur twice.
  h.adapters.push_back(h.adapters[1]);
  h.adapters.back().bus = 9;
  h.adapters.back().ports[0].name = "eth4";
  same_answers("an adapter added");
  h.driver_loaded = false;
  same_answers("the driver unloaded");
}

}  // namespace
