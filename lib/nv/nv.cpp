// The NV layer: chooses the route to a partition and forwards to its backend.
#include "nv/nv.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/owned.h"
#include "nv/mcdi.h"
#include "nv/mtd.h"
#include "nv/mtd_table.h"
#include "nv/nv_shared.h"
#include "nv/partition_cache.h"
#include "sys/os.h"

namespace {

// Minor number of the control device node; its major is read from "/proc/devices" at run time.
constexpr unsigned CONTROL_MINOR = 1;

// Each start-up failure prints its message and gives -1 with errno; the
// tool decides how to end (the update tool exits 1, the inventory tool still
// owes its collector a document in Ulvo mode).
int fail_errno(const char *text) {
  print_error("%s (%d, %s)\n", zq_text(text), errno, std::strerror(errno));
  return -1;
}

int fail(const char *text, int err) {
  // errno is set after printing, so the output call cannot overwrite the error the caller reads.
  std::fprintf(stderr, "%s\n", zq_text(text));
  errno = err;
  return -1;
}

// The ESX service console makes no node for the driver's control device:
// find its major number in "/proc/devices" and make the node ourselves.
int mcdi_char_init(run_context *run) {
  sys::os &os = sys::host();
  std::string out;
  // Only a shell that fails to run is an error here; a grep that finds nothing yields empty
  // output, which the parse below reports as ENODEV.
  if (os.run_shell_output("grep zqc_control /proc/devices", &out) == -1)
    return fail_errno("failed to open /proc/devices; are you root?");
  int major_num;
  // "/proc/devices" lines begin with the major number, so output such as "245 zqc_control" gives
  // major 245.
  if (std::sscanf(out.c_str(), "%d", &major_num) != 1)
    return fail("failed to find zqc_control in /proc/devices; is driver loaded?", ENODEV);

  dev_t want = makedev(static_cast<unsigned>(major_num), CONTROL_MINOR);
  struct stat st;
  // An existing node is kept only if it is a character device with exactly this major and minor;
  // anything else is unlinked and made again.
  if (os.stat(ZQX_CONTROL_DEVICE, &st) == 0) {
    if (S_ISCHR(st.st_mode) && st.st_rdev == want) {
      run->nv_use_char_dev = true;
      return 0;
    }
    if (os.unlink(ZQX_CONTROL_DEVICE) < 0) return fail("failed to unlink zqc_control and it's on wrong device", errno);
  }
  if (os.mknod(ZQX_CONTROL_DEVICE, S_IFCHR | 0600, want) < 0) {
    print_error("%s %d (%d, %s)\n", zq_text("ESX host detected but could not create /dev/zqc_control on major"),
                major_num, errno, std::strerror(errno));
    return -1;
  }
  run->nv_use_char_dev = true;
  return 0;
}

}  // namespace

int nv_init(run_context *run) {
  struct stat st;
  // Without "/proc/vmware" this is no service console: the control device route is taken only when
  // the run is on ESXi, and MTD otherwise.
  if (sys::host().stat("/proc/vmware", &st) != 0) {
    if (run->run_on_esxi) run->nv_use_char_dev = true;
    return 0;
  }
  return mcdi_char_init(run);
}

nv_context *nv_open(const zqu_device *dev, nv_part_type type, unsigned subtype) {
  // Freed on failure; once a backend has opened it, nv_close releases it.
  heap_ptr<nv_context> nv(static_cast<nv_context *>(std::calloc(1, sizeof(nv_context))));
  if (!nv) return nullptr;
  nv->run = dev->run;
  // calloc left fd at 0, which nv_close would take for an open descriptor.
  nv->fd = -1;
  nv->opened_type = type;
  nv->opened_subtype = subtype;
  int rc;
  if (dev->run->nv_use_char_dev) {
    nv->ops = &nv_ops_mcdi_char;
    rc = nv->ops->open(nv.get(), dev, type, subtype);
  } else {
    nv->ops = &nv_ops_mtd;
    rc = nv->ops->open(nv.get(), dev, type, subtype);
    // ENOENT means the port publishes no such MTD partition, so the MCDI socket route is tried
    // next. The union and fd are reset so the socket backend starts from a zeroed state, not the
    // MTD's leftovers. Any other error ends the open.
    if (rc < 0 && errno == ENOENT) {
      std::memset(&nv->u, 0, sizeof nv->u);
      nv->ops = &nv_ops_mcdi_sock;
      nv->fd = -1;
      rc = nv->ops->open(nv.get(), dev, type, subtype);
    }
  }
  if (rc < 0) return nullptr;
  return nv.release();
}

void nv_close(nv_context *nv) {
  if (!nv) return;
  if (nv->fd >= 0) sys::host().close(nv->fd);
  std::free(nv);
}

size_t nv_part_size(const nv_context *nv) { return nv->part_size; }

ssize_t nv_read(nv_context *nv, std::span<uint8_t> buf, off_t offset) { return nv->ops->read(nv, buf, offset); }

int nv_read_all(nv_context *nv, std::span<uint8_t> buf) {
  // Only the first part_size bytes of buf are read into.
  assert(buf.size() >= nv->part_size);
  ssize_t got = nv->ops->read(nv, buf.first(nv->part_size), 0);
  if (got == static_cast<ssize_t>(nv->part_size)) return 0;
  // A short read is reported as EIO; a negative result keeps the backend's errno.
  if (got >= 0) errno = EIO;
  return -1;
}

int nv_write_all(nv_context *nv, std::span<const uint8_t> data, bool full_erase, progress_fn progress) {
  return nv_write_over(nv, data, full_erase, nullptr, progress);
}

int nv_write_over(nv_context *nv, std::span<const uint8_t> data, bool full_erase, const uint8_t *on_flash,
                  progress_fn progress) {
  // Refused before any kept contents are dropped, so an oversized request changes nothing.
  if (data.size() > UINT32_MAX) {
    errno = EFBIG;
    return -1;
  }
  // Kept copies of this kind and subtype are dropped before writing, so a write that fails midway
  // leaves no stale copy behind.
  partition_cache_forget_written(nv->run, nv->opened_type, nv->opened_subtype);
  nv->written_before_failure = false;
  nv->on_flash = on_flash;
  int rc = nv->ops->write_all(nv, data, full_erase, progress);
  // on_flash points into the caller's buffer and is valid only for this call.
  nv->on_flash = nullptr;
  return rc;
}

void nv_forget_kept_facts(run_context *run) {
  mtd_table_forget(run);
  run->partition_cache.reset();
  run->mcdi_answers.reset();
}

bool nv_exists(const zqu_device *dev, nv_part_type type, unsigned subtype, const zqu_device **nv_dev) {
  if (nv_dev) {
    const zqu_device *opened = nullptr;
    // The handle is closed when nv goes out of scope; only whether it opened matters.
    owned<nv_context, nv_close> nv(nv_open_ports(dev, type, subtype, &opened, false));
    *nv_dev = nv ? opened : nullptr;
    return nv != nullptr;
  }
  if (dev->run->nv_use_char_dev) return mcdi_char_exists(dev, type, subtype);
  // MTD is checked first, then the MCDI socket, matching nv_open's fallback order.
  return mtd_exists(dev, type, subtype) || mcdi_sock_exists(dev, type, subtype);
}

bool has_factory_defaults(const zqu_device *dev) { return zqu_device_type(dev) > 0xAFF; }

