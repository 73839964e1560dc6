// MTD partition names, the "/proc/mtd" lookup, and reading and rewriting a
// partition through its device.
#include "nv/mtd.h"
#include "nv/mtd_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "nv/flash_plan.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

const nv_ops nv_ops_mtd = {.open = mtd_open, .read = mtd_read, .write_all = mtd_write_all};

namespace {

constexpr uint32_t ARLO_NO_MTD = 0x19240703;
constexpr uint32_t ARLO_OLD_NAMES = 0x19240710;

const char *const kind_names[MAX_NV_PART] = {
    "zqc_mcfw",     "zqc_dynamic_cfg",      "zqc_static_cfg",       "zqc_exp_rom", "zqc_exp_rom_cfg",
    "zqc_phy_fw",   "zqc_fpga",             "zqc_fcfw",             "zqc_cpld",    "zqc_fpgadiag",
    nullptr,        "zqc_mumfw",            "zqc_uefi",             "zqc_status",  nullptr,
    "zqc_dynamic_cfg_dflt", "zqc_exp_rom_cfg_dflt", "zqc_bundle", "zqc_bundle_metadata",
};

// Reads "/proc/mtd" a line at a time through the seam.
class line_reader {
 public:
  explicit line_reader(int fd) : fd_(fd) {}
  // False at the end of the file or on a read error (errno set).
  bool next(std::string *line) {
    line->clear();
    for (;;) {
      if (at_ == len_) {
        ssize_t got = sys::host().read(fd_, buf_, sizeof buf_);
        if (got <= 0) return !line->empty();
        at_ = 0;
        len_ = static_cast<size_t>(got);
      }
      char c = buf_[at_++];
      if (c == '\n') return true;
      line->push_back(c);
    }
  }

 private:
  int fd_;
  char buf_[512];
  size_t at_ = 0, len_ = 0;
};

// One device line; false for any line that breaks the format.
bool parse_line(const std::string &text, mtd_line *out) {
  // Lines longer than the buffer a line is read into are cut there.
  std::string line = text.substr(0, 255);
  size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  const char *s = line.c_str();
  char *end;
  if (line.compare(0, 3, "mtd") != 0) return false;
  out->dev_num = static_cast<unsigned>(std::strtoul(s + 3, nullptr, 10));
  out->size = std::strtoul(s + colon + 1, &end, 16);
  if (*end != ' ') return false;
  out->erase_size = std::strtoul(end + 1, &end, 16);
  if (*end != ' ') return false;
  while (*end == ' ') end++;
  if (*end != '"') return false;
  const char *name = end + 1;
  const char *close = std::strchr(name, '"');
  if (!close) return false;
  out->name.assign(name, static_cast<size_t>(close - name));
  return true;
}

void report_failure(const char *what, const char *name) { print_error("%s %s\n", zq_text(what), name); }

}  // namespace

const char *mtd_kind_name(nv_part_type type) { return type < MAX_NV_PART ? kind_names[type] : nullptr; }

bool mtd_part_name(char *buf, const zqu_device *dev, nv_part_type type, unsigned subtype) {
  assert(type < MAX_NV_PART && type != NV_PART_NTYPES);
  if (dev->pci_device_id == ARLO_NO_MTD) return false;
  if (dev->pci_device_id == ARLO_OLD_NAMES) {
    const char *kind = type == NV_PART_BOOTROM ? "zqc_flash_bootrom" : type == NV_PART_BOOTROM_CFG ? "zqc_bootconfig" : nullptr;
    if (!kind || subtype != 0) {
      errno = ENOENT;
      return false;
    }
    std::snprintf(buf, MTD_PART_NAME_SIZE, "%s %s", dev->netif_name, kind);
    return true;
  }
  assert(kind_names[type]);
  std::snprintf(buf, MTD_PART_NAME_SIZE, "%s %s:%02x", dev->netif_name, kind_names[type], subtype);
  return true;
}

int mtd_scan(const std::function<bool(const mtd_line &)> &visit) {
  sys::unique_fd fd(sys::host().open(MTD_PROC_FILE, O_RDONLY, 0));
  if (!fd.valid()) return -1;
  line_reader lines(fd.get());
  std::string line;
  errno = 0;
  if (!lines.next(&line)) {
    // An empty file lists no partition: that is ENOENT, unless the read failed.
    if (!errno) errno = ENOENT;
    return -2;
  }
  errno = 0;
  mtd_line entry;
  while (lines.next(&line)) {
    if (!parse_line(line, &entry)) break;
    if (!visit(entry)) break;
  }
  return 0;
}

void mtd_take_line(const mtd_line &entry, unsigned *dev_num, nv_context *nv) {
  if (dev_num) *dev_num = entry.dev_num;
  if (nv) {
    nv->part_size = entry.size;
    nv->u.mtd.erase_size = static_cast<uint32_t>(entry.erase_size);
    nv->u.mtd.is_eeprom = entry.erase_size == 1;
  }
}

int mtd_find(const char *name, unsigned *dev_num, nv_context *nv) {
  int result = -1;
  int rc = mtd_scan([&](const mtd_line &entry) {
    if (entry.name != name) return true;
    mtd_take_line(entry, dev_num, nv);
    result = 0;
    return false;
  });
  if (rc != 0) return rc;
  if (result != 0 && !errno) errno = ENOENT;
  return result;
}

bool mtd_exists(const zqu_device *dev, nv_part_type type, unsigned subtype) {
  char name[MTD_PART_NAME_SIZE];
  return mtd_part_name(name, dev, type, subtype) && mtd_table_find(dev->run, name, nullptr, nullptr) == 0;
}

int mtd_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype) {
  nv->run = dev->run;
  nv->fd = -1;
  // A device without MTD names has none of its partitions here; saying so
  // lets the caller try MCDI instead of judging an errno left from before.
  errno = ENOENT;
  if (!mtd_part_name(nv->u.mtd.part_name, dev, type, subtype)) return -1;
  return mtd_reopen(nv);
}

ssize_t mtd_read(nv_context *nv, std::span<uint8_t> buf, off_t offset) {
  if (sys::host().lseek(nv->fd, offset, SEEK_SET) < 0) return -1;
  uint8_t *to = buf.data();
  size_t length = buf.size();
  ssize_t total = 0;
  for (size_t pos = 0; pos < length; pos += MTD_IO_CHUNK) {
    size_t chunk = std::min<size_t>(MTD_IO_CHUNK, length - pos);
    ssize_t got = sys::host().read(nv->fd, to + pos, chunk);
    if (got < 0) {
      // The status partition is probed routinely where it may not be readable.
      if (!std::strstr(nv->u.mtd.part_name, "zqc_status:"))
        print_error(zq_text("Failed to read partition %s offset %d size %d\n"), nv->u.mtd.part_name,
                    static_cast<int>(pos), static_cast<int>(chunk));
      return -1;
    }
    total += got;
  }
  return total;
}

namespace {

// Reads [0, len) from the device without a word on failure: a rewrite that
// cannot learn what the partition holds erases and writes it as a whole.
bool read_quietly(nv_context *nv, std::vector<uint8_t> *out, uint32_t len) {
  out->resize(len);
  if (sys::host().lseek(nv->fd, 0, SEEK_SET) < 0) return false;
  for (uint32_t pos = 0; pos < len; pos += MTD_IO_CHUNK) {
    uint32_t chunk = std::min<uint32_t>(MTD_IO_CHUNK, len - pos);
    if (sys::host().read(nv->fd, out->data() + pos, chunk) != static_cast<ssize_t>(chunk)) return false;
  }
  return true;
}

}  // namespace

int mtd_write_all(nv_context *nv, std::span<const uint8_t> data, bool full_erase, progress_fn progress) {
  auto length = static_cast<uint32_t>(data.size());
  // A write before this one may have left no device open (its reopen
  // failed): open it again, so that a retry fails, if at all, for a reason
  // of its own rather than for the missing descriptor.
  if (nv->fd < 0 && mtd_reopen(nv) < 0) return -1;
  uint32_t erase_size = nv->u.mtd.erase_size;
  uint32_t part_size = static_cast<uint32_t>(nv->part_size);
  uint32_t erase_end = erase_size + length - 1;
  if (erase_end > part_size || full_erase) erase_end = part_size;
  if (part_size < length) {
    errno = ENOSPC;
    return -1;
  }
  // The block layer and an EEPROM take bytes as they come: no erases.
  bool erases = !nv->u.mtd.is_block && !nv->u.mtd.is_eeprom;
  // A zero erase size would never advance the erase loop.
  if (erases && erase_size == 0) {
    std::fprintf(stderr, zq_text("Partition %s reports an erase size of 0; not writing it\n"), nv->u.mtd.part_name);
    errno = EINVAL;
    return -1;
  }
  const uint8_t *from = data.data();
  std::vector<uint8_t> read_now;
  const uint8_t *held = nv->on_flash;
  uint32_t plan_end = erases ? flash_plan_end(erase_end, erase_size, part_size) : erase_end;
  if (!held && read_quietly(nv, &read_now, erases ? plan_end : length)) held = read_now.data();
  flash_plan plan(data, plan_end, held, erases, erase_size);
  if (erases) {
    for (uint32_t addr = 0; addr < erase_end; addr += erase_size) {
      progress(zq_text("Erasing"), static_cast<int>(static_cast<uint64_t>(addr) * 25 / erase_end));
      if (!plan.erase(addr)) continue;
      erase_info_user erase{addr, erase_size};
      if (sys::host().ioctl(nv->fd, MTD_MEMERASE, &erase) < 0) {
        report_failure("Failed to erase partition", nv->u.mtd.part_name);
        return -1;
      }
    }
  }
  if (sys::host().lseek(nv->fd, 0, SEEK_SET) < 0) return -1;
  // The driver finishes an update (and the controller checks the image) only
  // on a device that was written: a rewrite that changes nothing still
  // writes its first chunk.
  bool write_first = !plan.changes_anything();
  bool skipped = false;
  for (uint32_t pos = 0; pos < length; pos += MTD_IO_CHUNK) {
    progress(zq_text("Writing"), static_cast<int>(static_cast<uint64_t>(pos) * 75 / length + 25));
    size_t chunk = std::min<uint32_t>(MTD_IO_CHUNK, length - pos);
    if (!plan.write(pos, static_cast<uint32_t>(chunk)) && !(write_first && pos == 0)) {
      skipped = true;
      continue;
    }
    if (skipped && sys::host().lseek(nv->fd, pos, SEEK_SET) < 0) {
      report_failure("Failed to write partition", nv->u.mtd.part_name);
      return -1;
    }
    skipped = false;
    ssize_t put = sys::host().write(nv->fd, from + pos, chunk);
    if (put != static_cast<ssize_t>(chunk)) {
      if (put >= 0) errno = EIO;
      report_failure("Failed to write partition", nv->u.mtd.part_name);
      return -1;
    }
  }
  progress(zq_text("Validating"), 0);
  if (mtd_reopen(nv) == 0) return 0;
  nv->written_before_failure = true;
  return -1;
}
