// NV partitions through the MTD devices the driver registers on Linux: found
// by name in "/proc/mtd", opened through the character device or, failing
// that, the block device, with module loading and our own device nodes when
// the system has none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nv/nv.h"

extern const nv_ops nv_ops_mtd;

constexpr const char *MTD_PROC_FILE = "/proc/mtd";
constexpr const char *MTD_OWN_NODE_DIR = "/var/lib/zqutils";
constexpr unsigned MTD_CHAR_MAJOR = 90;
constexpr unsigned MTD_BLOCK_MAJOR = 31;
constexpr size_t MTD_PART_NAME_SIZE = 40;
constexpr uint32_t MTD_IO_CHUNK = 4096;

// The Linux MTD erase request and its ioctl.
struct erase_info_user {
  uint32_t start;
  uint32_t length;
};
static_assert(sizeof(erase_info_user) == 8);
static_assert(offsetof(erase_info_user, start) == 0);
static_assert(offsetof(erase_info_user, length) == 4);
constexpr unsigned long MTD_MEMERASE = 0x40084D02;

// The MTD name of (port, kind, subtype) into buf (MTD_PART_NAME_SIZE bytes);
// false when the port has no such name (errno ENOENT, or untouched for a
// device that publishes no MTD partitions at all).
bool mtd_part_name(char *buf, const zqu_device *dev, nv_part_type type, unsigned subtype);
// The kind part of such names ("zqc_mcfw"), or null for a kind without one.
const char *mtd_kind_name(nv_part_type type);

int mtd_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype);
ssize_t mtd_read(nv_context *nv, std::span<uint8_t> buf, off_t offset);
int mtd_write_all(nv_context *nv, std::span<const uint8_t> data, bool full_erase, progress_fn progress);
// One device line of "/proc/mtd".
struct mtd_line {
  unsigned dev_num;
  unsigned long size;
  unsigned long erase_size;
  std::string name;
};

// Reads "/proc/mtd" afresh and hands visit each device line, in order, until
// visit returns false or a line breaks the format. 0 when the listing was
// read (errno set when a read failed on the way, else 0), -1 unreadable, -2
// no header line.
int mtd_scan(const std::function<bool(const mtd_line &)> &visit);
// What a found line tells about its partition; dev_num and nv may be null.
void mtd_take_line(const mtd_line &entry, unsigned *dev_num, nv_context *nv);
// 0 found, -1 not found or "/proc/mtd" unreadable, -2 no header line.
// dev_num and nv may be null. Reads the listing afresh; the tools look up
// through mtd_table_find, which reads it once per run.
int mtd_find(const char *name, unsigned *dev_num, nv_context *nv);
bool mtd_exists(const zqu_device *dev, nv_part_type type, unsigned subtype);
// Opens the device of the partition nv names (nv->u.mtd.part_name), with
// the probing its run has done so far and adds to.
int mtd_reopen(nv_context *nv);
