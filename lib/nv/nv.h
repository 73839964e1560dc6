// One way to reach an adapter's non-volatile partitions, whatever the route:
// the driver's MTD devices, or MCDI NVRAM commands through its private ioctl
// on a socket or on the control device. A partition is named by (port, kind,
// subtype); nv_open picks the backend and hands back an open handle.
#pragma once

#include <net/if.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/run_context.h"
#include "device/zqu_device.h"
#include "device/zqx_ioctl.h"
#include "firmware/firmware_progress.h"

// Partition kinds. The numbers are shared with the firmware catalogue and the
// dynamic configuration, so they never change.
enum nv_part_type : unsigned {
  NV_PART_MCFW = 0,
  NV_PART_DYNAMIC_CFG = 1,
  NV_PART_STATIC_CFG = 2,
  NV_PART_BOOTROM = 3,
  NV_PART_BOOTROM_CFG = 4,
  NV_PART_PHY = 5,
  NV_PART_FPGA = 6,
  NV_PART_FCFW = 7,
  NV_PART_CPLD = 8,
  NV_PART_FPGA_BACKUP = 9,
  NV_PART_MUMFW = 11,
  NV_PART_UEFI = 12,
  NV_PART_STATUS = 13,
  NV_PART_NTYPES = 14,  // count marker: opening it is a programming error
  NV_PART_DYNAMIC_CFG_DEFAULTS = 15,
  NV_PART_BOOTROM_CFG_DEFAULTS = 16,
  NV_PART_BUNDLE = 17,
  NV_PART_BUNDLE_METADATA = 18,
  MAX_NV_PART = 19,
};

struct nv_context;
class flash_plan;

struct nv_ops {
  int (*open)(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype);
  ssize_t (*read)(nv_context *nv, std::span<uint8_t> buf, off_t offset);
  // progress must not be null; full_erase erases the whole partition rather
  // than only what the data needs. The data is under 4 GiB: nv_write_over
  // refuses more.
  int (*write_all)(nv_context *nv, std::span<const uint8_t> data, bool full_erase, progress_fn progress);
};

struct nv_mtd_state {
  char part_name[40];
  uint32_t erase_size;
  bool is_block;   // fd is the block device: the block layer erases for us
  bool is_eeprom;  // erase size 1: the medium needs no erase
};

// The socket envelope: the ifreq names the interface and points at the record
// that follows it.
struct nv_sock_envelope {
  struct ifreq ifr;
  zqx_sock_ioctl sock_ioc;
};

union nv_ioctl_envelope {
  zqx_ioctl char_ioc;
  nv_sock_envelope sock;
};

struct nv_mcdi_state {
  uint32_t nv_image_type;  // the controller's partition type
  uint32_t erase_size;
  uint32_t write_size;
  nv_ioctl_envelope ioc;
  // Into ioc: the envelope's command word (a byte pointer, the word being
  // unaligned in the packed record) and the two request records that share
  // the payload.
  unsigned char *zqx_cmd;
  zqx_mcdi_request *req;
  zqx_mcdi_request2 *req2;
  // During a rewrite: which sectors it erases and which chunks it writes.
  const flash_plan *plan;
};

struct nv_context {
  const nv_ops *ops;
  // The run of the port it was opened on: its route switches, probing and
  // kept facts. Every backend's open sets it.
  run_context *run;
  int fd;  // negative when none is open
  size_t part_size;
  // What nv_open was asked for, so that a write can tell which kept
  // contents it makes stale.
  nv_part_type opened_type;
  unsigned opened_subtype;
  // During a rewrite: what the partition holds (part_size bytes), when the
  // caller knows it from what it read; null, and the rewrite reads the
  // range it would erase first.
  const uint8_t *on_flash;
  // Set by a write_all that failed only after all its data was on flash and
  // the update finished (the MTD device could not be opened again): what it
  // wrote is there, for the caller to record.
  bool written_before_failure;
  union {
    nv_mtd_state mtd;
    nv_mcdi_state mcdi;
  } u;
};

// Once, after zqu_device_init: sets the run's route switches. On an ESX
// service console it makes sure the control device node exists; when it
// cannot, it prints why and gives -1 with errno, and the tool ends its run.
int nv_init(run_context *run);

nv_context *nv_open(const zqu_device *dev, nv_part_type type, unsigned subtype);
void nv_close(nv_context *nv);
size_t nv_part_size(const nv_context *nv);
ssize_t nv_read(nv_context *nv, std::span<uint8_t> buf, off_t offset);
// Reads the whole partition into buf (at least nv_part_size bytes); a short
// read is EIO.
int nv_read_all(nv_context *nv, std::span<uint8_t> buf);
// Rewrites the partition: [0, data.size()) takes the data, and what a full
// erase (or the sectors the data needs) would erase beyond it ends erased.
// Only the sectors and chunks whose bytes change are erased and written
// (flash_plan.h); what the partition holds is read first. Data of 4 GiB or
// more is refused (EFBIG): a write's length is a 32-bit count.
int nv_write_all(nv_context *nv, std::span<const uint8_t> data, bool full_erase, progress_fn progress);
// The same, for a caller that knows what the partition holds because it
// read it (on_flash: nv_part_size bytes): nothing is read first.
int nv_write_over(nv_context *nv, std::span<const uint8_t> data, bool full_erase, const uint8_t *on_flash,
                  progress_fn progress);

// The run has reset an adapter: its controller now runs what was written
// and may answer, list and hold its partitions otherwise. Everything the
// run keeps of the host (MTD listing, partition contents, controller
// answers) is dropped and read again when next needed.
void nv_forget_kept_facts(run_context *run);

// Whether the partition can be reached. With nv_dev, through this port or
// another of its adapter, and *nv_dev names the port (null when none);
// without, through this port only, opening no MTD device.
bool nv_exists(const zqu_device *dev, nv_part_type type, unsigned subtype, const zqu_device **nv_dev);

// Dorran2 and later keep factory defaults of their configurations.
bool has_factory_defaults(const zqu_device *dev);
