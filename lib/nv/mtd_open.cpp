// Opening an MTD partition's device: the character device first, then the
// block device, loading each module once and falling back to device nodes of
// our own when the system does not make them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "nv/mtd.h"
#include "nv/mtd_table.h"
#include "state/state_dir.h"
#include "sys/os.h"

namespace {

constexpr int WAIT_BUDGET = 5;
constexpr unsigned long ONE_SECOND = 1000000;

const char *const BUGGY_MTDBLOCK_ADVICE = zq_text_noop(
    "This command requires either the 'mtdchar' or 'mtdblock' driver for\n"
    "access to flash memory on Veltra adapters.  The current kernel does\n"
    "not have the 'mtdchar' driver, but may have the 'mtdblock' driver.\n"
    "You may try to use the 'mtdblock' driver by running 'modprobe mtdblock'\n"
    "and then running this command again, but you MUST reboot when you have\n"
    "finished.\n");

struct phase {
  bool mtd_probing::*probed;
  const char *modprobe;
  const char *system_node;  // format with the device number
  const char *own_node;     // format with the directory and the device number
  mode_t node_type;
  unsigned major;
  bool block;
};

constexpr phase char_phase = {&mtd_probing::probed_mtdchar, "modprobe mtdchar >/dev/null 2>&1", "/dev/mtd%u", "%s/dev_mtd%u",
                          S_IFCHR, MTD_CHAR_MAJOR, false};
constexpr phase block_phase = {&mtd_probing::probed_mtdblock, "modprobe mtdblock >/dev/null 2>&1", "/dev/mtdblock%u",
                           "%s/dev_mtdblock%u", S_IFBLK, MTD_BLOCK_MAJOR, true};

// The character node of device N is the read-write one, minor 2N.
unsigned node_minor(const phase &ph, unsigned dev_num) { return ph.block ? dev_num : 2 * dev_num; }

// Makes our own node for the device, or accepts one already there when it
// is that very device. Anything else in its place is replaced: writing
// flash through a stranger's file is never right.
int make_own_node(run_context *run, const char *path, const phase &ph, unsigned dev_num) {
  sys::os &os = sys::host();
  // Flash is written through these nodes: only where no one else could have
  // put a node of their own, or a link to one.
  if (state_dir_ready(MTD_OWN_NODE_DIR, 0755) < 0) return -1;
  dev_t want = makedev(ph.major, node_minor(ph, dev_num));
  mtd_table_forget(run);
  if (os.mknod(path, ph.node_type | 0600, want) == 0) return 0;
  if (errno != EEXIST) return -1;
  struct stat st;
  if (os.lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == ph.node_type && st.st_rdev == want) return 0;
  if (os.unlink(path) < 0) return -1;
  return os.mknod(path, ph.node_type | 0600, want);
}

// 0: opened. 1: this phase gave up (errno from its last failed step), the
// caller may move on. -1: an error that ends the open at once.
int run_phase(nv_context *nv, const phase &ph, unsigned dev_num, int budget) {
  sys::os &os = sys::host();
  mtd_probing &probing = nv->run->mtd;
  bool &probed = probing.*ph.probed;
  for (;;) {
    char path[64];
    bool own = probing.create_dev_nodes;
    if (own) {
      std::snprintf(path, sizeof path, ph.own_node, MTD_OWN_NODE_DIR, dev_num);
      if (make_own_node(nv->run, path, ph, dev_num) < 0) return 1;
    } else {
      std::snprintf(path, sizeof path, ph.system_node, dev_num);
    }
    int fd = os.open(path, own ? O_RDWR | O_NOFOLLOW : O_RDWR, 0);
    if (fd >= 0) {
      nv->fd = fd;
      nv->u.mtd.is_block = ph.block;
      return 0;
    }
    int err = errno;
    if (err == ENOENT && probed && !own) {
      // The module is in; its nodes may still be on their way.
      if (budget > 0) {
        budget--;
        os.sleep_us(ONE_SECOND);
      } else {
        probing.create_dev_nodes = true;
      }
      continue;
    }
    if (err != ENOENT && err != ENODEV && err != ENXIO) return -1;
    if (budget == 0) return 1;
    budget--;
    if (!probed) {
      probed = true;
      mtd_table_forget(nv->run);
      if (os.run_shell(ph.modprobe) != 0) {
        errno = err;
        return 1;
      }
    }
    os.sleep_us(ONE_SECOND);
  }
}

// Kernels before 2.6.17, and 2.6.26 up to 2.6.27.52, have a block driver
// that corrupts flash; so does any kernel whose release we cannot read.
bool kernel_has_buggy_mtdblock() {
  struct utsname uts;
  if (sys::host().uname(&uts) < 0) return true;
  unsigned v = 0, p = 0, s = 0, t = 0;
  if (std::sscanf(uts.release, "%u.%u.%u.%u", &v, &p, &s, &t) < 2) return true;
  uint32_t release = (v << 24) + (p << 16) + (s << 8) + t;
  return release <= 0x020610FF || (release >= 0x02061A00 && release <= 0x02061B34);
}

}  // namespace

int mtd_reopen(nv_context *nv) {
  if (nv->fd >= 0) sys::host().close(nv->fd);
  nv->fd = -1;
  unsigned dev_num = 0;
  if (mtd_table_find(nv->run, nv->u.mtd.part_name, &dev_num, nv) != 0) return -1;

  mtd_probing &probing = nv->run->mtd;
  int rc = run_phase(nv, char_phase, dev_num, probing.probed_mtdchar ? 0 : WAIT_BUDGET);
  if (rc <= 0) return rc;

  int budget;
  if (kernel_has_buggy_mtdblock()) {
    probing.buggy_mtdblock = true;
    probing.probed_mtdblock = true;
    budget = 0;
  } else {
    budget = probing.probed_mtdblock ? 0 : WAIT_BUDGET;
  }
  rc = run_phase(nv, block_phase, dev_num, budget);
  if (rc <= 0) return rc;
  if (probing.buggy_mtdblock && !probing.reported_buggy_mtdblock) {
    keep_errno keep;
    std::fputs(zq_text(BUGGY_MTDBLOCK_ADVICE), stderr);
    probing.reported_buggy_mtdblock = true;
  }
  return -1;
}
