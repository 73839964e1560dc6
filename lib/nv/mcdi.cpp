// MCDI transport: the two ioctl envelopes, the version-1 and version-2
// requests, and finding a partition with the NVRAM information commands.
#include "nv/mcdi.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "base/utils.h"
#include "nv/mcdi_answers.h"
#include "sys/os.h"

const nv_ops nv_ops_mcdi_sock = {.open = mcdi_sock_open, .read = mcdi_read, .write_all = mcdi_write_all};
const nv_ops nv_ops_mcdi_char = {.open = mcdi_char_open, .read = mcdi_read, .write_all = mcdi_write_all};

namespace {

// Two Arlo-generation devices whose controllers have no NVRAM commands.
constexpr uint32_t ARLO_NO_MCDI_A = 0x19240703;
constexpr uint32_t ARLO_NO_MCDI_B = 0x19240710;

constexpr uint32_t C7A2_DYNAMIC_CFG = 0x500;
constexpr uint32_t V1_PAYLOAD_BYTES = MCDI_V1_PAYLOAD_LEN;

uint32_t c7a2_part_type(const zqu_device *dev, nv_part_type type) {
  switch (type) {
    case NV_PART_MCFW: return 0x100;
    case NV_PART_DYNAMIC_CFG: return 0x500;
    case NV_PART_STATIC_CFG: return 0x400;
    case NV_PART_BOOTROM: return 0x300;
    case NV_PART_BOOTROM_CFG:
      return zqu_device_type(dev) == ZQU_DEVICE_TYPE_CALDER ? 0x600 + dev->port_index : 0x600;
    case NV_PART_PHY: return MCDI_NO_PARTITION;
    case NV_PART_FPGA: return 0xB00;
    case NV_PART_FCFW: return 0xB02;
    case NV_PART_CPLD: return MCDI_NO_PARTITION;
    case NV_PART_FPGA_BACKUP: return 0xB01;
    case NV_PART_MUMFW: return 0xC00;
    case NV_PART_UEFI: return 0xD00;
    case NV_PART_STATUS: return 0x1600;
    case NV_PART_DYNAMIC_CFG_DEFAULTS: return 0x1B00;
    case NV_PART_BOOTROM_CFG_DEFAULTS: return 0x1C00;
    case NV_PART_BUNDLE: return 0x1E00;
    case NV_PART_BUNDLE_METADATA: return 0x1E01;
    default: break;
  }
  assert(!"no such partition kind");
  return MCDI_NO_PARTITION;
}

// Older controllers number per-port partitions base + port, for two ports:
// a third port would land on the next kind's numbers (its dynamic
// configuration on the boot ROM), so such a port has no MCDI partitions.
uint32_t older_part_type(const zqu_device *dev, nv_part_type type) {
  assert(type < MAX_NV_PART);
  if (dev->port_index > 1) return MCDI_NO_PARTITION;
  switch (type) {
    case NV_PART_MCFW: return 1;
    case NV_PART_DYNAMIC_CFG: return 5 + dev->port_index;
    case NV_PART_STATIC_CFG: return 3 + dev->port_index;
    case NV_PART_BOOTROM: return 7;
    case NV_PART_BOOTROM_CFG: return 8 + dev->port_index;
    case NV_PART_PHY: return 10 + dev->port_index;
    case NV_PART_FPGA: return 13;
    case NV_PART_FCFW: return 15;
    case NV_PART_CPLD: return 17;
    case NV_PART_FPGA_BACKUP: return 14;
    default: return MCDI_NO_PARTITION;
  }
}

unsigned char *payload_v1(nv_context *nv) { return reinterpret_cast<unsigned char *>(nv->u.mcdi.req); }

void *ioctl_arg(nv_context *nv) {
  if (nv->ops == &nv_ops_mcdi_char) return &nv->u.mcdi.ioc.char_ioc;
  return &nv->u.mcdi.ioc.sock.ifr;
}

int issue(nv_context *nv, uint16_t word) {
  put_le16(nv->u.mcdi.zqx_cmd, word);
  if (sys::host().ioctl(nv->fd, SIOCZQX, ioctl_arg(nv)) < 0) {
    if (errno == EOPNOTSUPP) nv->run->nv_use_mcdi_request = false;
    return -1;
  }
  return 0;
}

// Missing partitions, and partitions this function may not touch, are
// ordinary answers; anything else is worth a line.
int lookup_failed(const zqu_device *dev) {
  if (errno == EINVAL) errno = ENOENT;
  if (errno != ENOENT && errno != EPERM) print_error(zq_text("%s: failed to get NVRAM information\n"), dev->netif_name);
  return -1;
}

bool has_no_mcdi(const zqu_device *dev) {
  return dev->pci_device_id == ARLO_NO_MCDI_A || dev->pci_device_id == ARLO_NO_MCDI_B;
}

int get_subtype(nv_context *nv, const zqu_device *dev, uint32_t reported_type, uint32_t *subtype) {
  uint32_t type = nv->u.mcdi.nv_image_type;
  if (is_c7a2_device(dev)) {
    if (mcdi_simple_command(nv, MCDI_CMD_NVRAM_METADATA, 1, 1, nullptr, MCDI_NVRAM_IN_TYPE, type,
                            MCDI_NVRAM_METADATA_OUT_SUBTYPE, subtype) == 0)
      return 0;
    // Controllers without the metadata command still hold one dynamic
    // configuration, of subtype 0.
    if (reported_type != C7A2_DYNAMIC_CFG) return -1;
    *subtype = 0;
    return 0;
  }
  // One board configuration answers for every partition type of the port.
  unsigned at = mcdi_board_cfg_subtype_offset(type);
  assert(at + 4 <= V1_PAYLOAD_BYTES);
  const uint8_t *board = mcdi_answers_board_cfg(dev->run, dev->netif_name);
  if (!board) {
    if (mcdi_simple_command(nv, MCDI_CMD_GET_BOARD_CFG, 0, 0, nullptr) < 0) return -1;
    board = payload_v1(nv);
    mcdi_answers_keep_board_cfg(dev->run, dev->netif_name, board);
  }
  uint32_t word = get_le32(board + at);
  *subtype = mcdi_board_cfg_subtype_is_high(type) ? word >> 16 : word & 0xFFFF;
  return 0;
}

enum class lookup { found, absent, unknown };

// Whether the port's controller has the partition, from the run's answers
// and, with a handle attached (nv not null), from the controller itself:
// its NVRAM information, then its subtype, which must be the one asked
// for. Absent: errno says why, as the lookup always said it. Unknown only
// without a handle, when the controller would have to be asked.
lookup find_partition(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                      mcdi_info_answer *info) {
  run_context *run = dev->run;
  if (has_no_mcdi(dev) || !run->nv_use_mcdi_request) {
    errno = ENOENT;
    return lookup::absent;
  }
  uint32_t mcdi_type = mcdi_part_type(dev, type);
  if (mcdi_type == MCDI_NO_PARTITION) {
    errno = ENOENT;
    return lookup::absent;
  }
  const char *port = dev->netif_name;
  mcdi_info_answer asked_info{};
  const mcdi_info_answer *known = mcdi_answers_info(run, port, mcdi_type);
  if (!known) {
    if (!nv) return lookup::unknown;
    nv->u.mcdi.nv_image_type = mcdi_type;
    if (std::optional<mcdi_nv_info> got = mcdi_nv_getinfo(nv))
      asked_info = {0, got->type, got->size, got->erase_size, got->write_size};
    else
      asked_info.err = errno;
    mcdi_answers_keep_info(run, port, mcdi_type, asked_info);
    known = &asked_info;
  }
  if (known->err) {
    errno = known->err;
    lookup_failed(dev);
    return lookup::absent;
  }
  mcdi_subtype_answer asked_subtype{};
  const mcdi_subtype_answer *sub = mcdi_answers_subtype(run, port, mcdi_type);
  if (!sub) {
    if (!nv) return lookup::unknown;
    nv->u.mcdi.nv_image_type = mcdi_type;
    asked_subtype.err = get_subtype(nv, dev, known->reported, &asked_subtype.subtype) < 0 ? errno : 0;
    mcdi_answers_keep_subtype(run, port, mcdi_type, asked_subtype);
    sub = &asked_subtype;
  }
  if (sub->err) {
    errno = sub->err;
    lookup_failed(dev);
    return lookup::absent;
  }
  if (known->reported != mcdi_type || sub->subtype != subtype) {
    errno = ENOENT;
    return lookup::absent;
  }
  *info = *known;
  return lookup::found;
}

int finish_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype) {
  if (mcdi_common_open(nv, dev, type, subtype) == 0) return 0;
  keep_errno keep;
  sys::host().close(nv->fd);
  nv->fd = -1;
  return -1;
}

// The two envelopes: a socket whose ifreq names the port, or the control
// device, whose record names it.
int sock_attach(nv_context *nv, const zqu_device *dev) {
  nv->fd = sys::host().socket(AF_INET, SOCK_STREAM, 0);
  if (nv->fd < 0) return -1;
  nv_mcdi_state &m = nv->u.mcdi;
  std::memset(&m.ioc, 0, sizeof m.ioc);
  std::strncpy(m.ioc.sock.ifr.ifr_name, dev->netif_name, IFNAMSIZ);
  m.ioc.sock.ifr.ifr_data = reinterpret_cast<char *>(&m.ioc.sock.sock_ioc);
  m.zqx_cmd = reinterpret_cast<unsigned char *>(&m.ioc.sock.sock_ioc) + offsetof(zqx_sock_ioctl, cmd);
  m.req = &m.ioc.sock.sock_ioc.u.mcdi_request;
  m.req2 = &m.ioc.sock.sock_ioc.u.mcdi_request2;
  return 0;
}

int char_attach(nv_context *nv, const zqu_device *dev) {
  nv->fd = sys::host().open(ZQX_CONTROL_DEVICE, O_RDWR, 0);
  if (nv->fd < 0) {
    print_error(zq_text("Failed to open %1$s: %2$s\n"), ZQX_CONTROL_DEVICE, std::strerror(errno));
    return -1;
  }
  nv_mcdi_state &m = nv->u.mcdi;
  std::memset(&m.ioc, 0, sizeof m.ioc);
  std::strncpy(m.ioc.char_ioc.if_name, dev->netif_name, sizeof m.ioc.char_ioc.if_name);
  m.zqx_cmd = reinterpret_cast<unsigned char *>(&m.ioc.char_ioc) + offsetof(zqx_ioctl, cmd);
  put_le16(m.zqx_cmd, ZQX_MCDI_REQUEST);
  m.req = &m.ioc.char_ioc.u.mcdi_request;
  m.req2 = &m.ioc.char_ioc.u.mcdi_request2;
  return 0;
}

}  // namespace

bool is_c7a2_device(const zqu_device *dev) {
  uint32_t generation = zqu_device_type(dev);
  return generation == ZQU_DEVICE_TYPE_CALDER || generation == ZQU_DEVICE_TYPE_DORRAN ||
         generation == ZQU_DEVICE_TYPE_DORRAN2;
}

uint32_t mcdi_part_type(const zqu_device *dev, nv_part_type type) {
  if (is_c7a2_device(dev)) {
    assert(type < MAX_NV_PART && type != NV_PART_NTYPES);
    return c7a2_part_type(dev, type);
  }
  return older_part_type(dev, type);
}

int mcdi_do_command_v1(nv_context *nv) {
  if (issue(nv, ZQX_MCDI_REQUEST) < 0) return -1;
  if (nv->u.mcdi.req->rc != 0) {
    errno = nv->u.mcdi.req->rc;
    return -1;
  }
  return 0;
}

int mcdi_do_command_v2(nv_context *nv) {
  if (issue(nv, ZQX_MCDI_REQUEST2) < 0) return -1;
  const auto *req2 = reinterpret_cast<const unsigned char *>(nv->u.mcdi.req2);
  if (get_le16(req2 + offsetof(zqx_mcdi_request2, flags)) & MCDI_V2_FLAG_FAILED) {
    // A failure must never read as "Success": without a code, it is EIO.
    int err = static_cast<int>(get_le32(req2 + offsetof(zqx_mcdi_request2, host_errno)));
    errno = err > 0 ? err : EIO;
    return -1;
  }
  return 0;
}

namespace {

// How a failed small command's errno reaches the caller: as a lookup reads
// it (a command the controller does not carry means no such partition), or
// as the controller said it, for the steps of an update on a partition that
// was found.
enum class failure_reading { lookup, as_answered };

int simple_command_v(nv_context *nv, unsigned cmd, unsigned argc_in, unsigned argc_out, uint32_t *return_length,
                     failure_reading reading, va_list args) {
  zqx_mcdi_request *req = nv->u.mcdi.req;
  unsigned char *payload = payload_v1(nv);
  assert(argc_in <= V1_PAYLOAD_BYTES / 4);
  req->cmd = static_cast<uint8_t>(cmd);
  req->len = static_cast<uint8_t>(4 * argc_in);
  std::memset(payload, 0, V1_PAYLOAD_BYTES);

  for (unsigned i = 0; i < argc_in; i++) {
    unsigned offset = va_arg(args, unsigned);
    uint32_t value = va_arg(args, uint32_t);
    assert(offset == 4 * i);
    put_le32(payload + offset, value);
  }
  int rc = mcdi_do_command_v1(nv);
  if (rc == 0) {
    for (unsigned i = 0; i < argc_out; i++) {
      unsigned offset = va_arg(args, unsigned);
      uint32_t *out = va_arg(args, uint32_t *);
      assert(offset + 4 <= V1_PAYLOAD_BYTES);
      if (out) *out = get_le32(payload + offset);
    }
  } else if (reading == failure_reading::lookup && (errno == MCDI_ENOTSUPP || errno == EOPNOTSUPP)) {
    errno = ENOENT;
  } else if (errno == MCDI_ENOTSUPP) {
    // The kernel's own code, which has no text of its own.
    errno = EOPNOTSUPP;
  }
  if (return_length) *return_length = req->len;
  return rc;
}

}  // namespace

int mcdi_simple_command(nv_context *nv, unsigned cmd, unsigned argc_in, unsigned argc_out, uint32_t *return_length,
                        ...) {
  va_list args;
  va_start(args, return_length);
  int rc = simple_command_v(nv, cmd, argc_in, argc_out, return_length, failure_reading::lookup, args);
  va_end(args);
  return rc;
}

int mcdi_update_command(nv_context *nv, unsigned cmd, unsigned argc_in, ...) {
  va_list args;
  va_start(args, argc_in);
  int rc = simple_command_v(nv, cmd, argc_in, 0, nullptr, failure_reading::as_answered, args);
  va_end(args);
  return rc;
}

std::optional<mcdi_nv_info> mcdi_nv_getinfo(nv_context *nv) {
  uint32_t length = 0;
  mcdi_nv_info info{};
  if (mcdi_simple_command(nv, MCDI_CMD_NVRAM_INFO, 1, 4, &length, MCDI_NVRAM_IN_TYPE, nv->u.mcdi.nv_image_type,
                          MCDI_NVRAM_INFO_OUT_TYPE, &info.type, MCDI_NVRAM_INFO_OUT_SIZE, &info.size,
                          MCDI_NVRAM_INFO_OUT_ERASE_SIZE, &info.erase_size, MCDI_NVRAM_INFO_OUT_WRITE_SIZE,
                          &info.write_size) != 0)
    return std::nullopt;
  // Older controllers answer without the write size.
  if (length < MCDI_NVRAM_INFO_OUT_LEN) info.write_size = 0;
  return info;
}

int mcdi_common_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype) {
  mcdi_info_answer info{};
  if (find_partition(nv, dev, type, subtype, &info) != lookup::found) return -1;
  nv->u.mcdi.nv_image_type = mcdi_part_type(dev, type);
  nv->part_size = info.size;
  nv->u.mcdi.erase_size = info.erase_size;
  nv->u.mcdi.write_size = info.write_size;
  return 0;
}

// A partition the run already knows is not there is answered without a
// socket or the control device.
int mcdi_sock_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype) {
  nv->run = dev->run;
  mcdi_info_answer info{};
  if (find_partition(nullptr, dev, type, subtype, &info) == lookup::absent) return -1;
  if (sock_attach(nv, dev) < 0) return -1;
  return finish_open(nv, dev, type, subtype);
}

int mcdi_char_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype) {
  nv->run = dev->run;
  mcdi_info_answer info{};
  if (find_partition(nullptr, dev, type, subtype, &info) == lookup::absent) return -1;
  if (char_attach(nv, dev) < 0) return -1;
  return finish_open(nv, dev, type, subtype);
}

int mcdi_attach(nv_context *nv, const zqu_device *dev) {
  run_context *run = dev->run;
  nv->run = run;
  if (has_no_mcdi(dev) || !run->nv_use_mcdi_request) {
    errno = ENOENT;
    return -1;
  }
  nv->ops = run->nv_use_char_dev ? &nv_ops_mcdi_char : &nv_ops_mcdi_sock;
  return run->nv_use_char_dev ? char_attach(nv, dev) : sock_attach(nv, dev);
}

bool mcdi_sock_exists(const zqu_device *dev, nv_part_type type, unsigned subtype) {
  mcdi_info_answer info{};
  lookup known = find_partition(nullptr, dev, type, subtype, &info);
  if (known != lookup::unknown) return known == lookup::found;
  nv_context nv{};
  nv.ops = &nv_ops_mcdi_sock;
  nv.fd = -1;
  if (mcdi_sock_open(&nv, dev, type, subtype) < 0) return false;
  sys::host().close(nv.fd);
  return true;
}

bool mcdi_char_exists(const zqu_device *dev, nv_part_type type, unsigned subtype) {
  mcdi_info_answer info{};
  lookup known = find_partition(nullptr, dev, type, subtype, &info);
  if (known != lookup::unknown) return known == lookup::found;
  nv_context nv{};
  nv.ops = &nv_ops_mcdi_char;
  nv.fd = -1;
  if (mcdi_char_open(&nv, dev, type, subtype) < 0) return false;
  sys::host().close(nv.fd);
  return true;
}
