// The adapter's management controller as the tools meet it through the
// driver: MCDI requests in their version-1 and version-2 records, the board
// configuration, and the NVRAM commands over the model's partitions.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "device/zqx_ioctl.h"
#include "kernel/errno_names.h"
#include "kernel/kernel.h"
#include "kernel/netdev.h"
#include "model/adapter_kinds.h"
#include "nv/mcdi_records.h"

namespace sim {

namespace {

// The commands and their layouts are the tools' own (mcdi_records.h).
enum : unsigned {
  board_cfg = MCDI_CMD_GET_BOARD_CFG,
  nvram_info = MCDI_CMD_NVRAM_INFO,
  update_start = MCDI_CMD_NVRAM_UPDATE_START,
  nvram_read = MCDI_CMD_NVRAM_READ,
  nvram_write = MCDI_CMD_NVRAM_WRITE,
  nvram_erase = MCDI_CMD_NVRAM_ERASE,
  update_finish = MCDI_CMD_NVRAM_UPDATE_FINISH,
  nvram_metadata = MCDI_CMD_NVRAM_METADATA,
};

constexpr size_t v1_payload = MCDI_V1_PAYLOAD_LEN;
constexpr size_t v2_payload = MCDI_V2_PAYLOAD_LEN;
constexpr size_t write_header = MCDI_NVRAM_WRITE_IN_DATA;
constexpr size_t board_cfg_len = MCDI_BOARD_CFG_OUT_LEN;
constexpr size_t v1_max_write = v1_payload - write_header;  // 240

uint32_t word(const uint8_t *in, size_t inlen, size_t at) {
  if (at + 4 > inlen) return 0;
  return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
         static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

void put_word(uint8_t *out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

const char *command_name(unsigned cmd) {
  switch (cmd) {
    case board_cfg: return "board_cfg";
    case nvram_info: return "info";
    case update_start: return "update_start";
    case nvram_read: return "read";
    case nvram_write: return "write";
    case nvram_erase: return "erase";
    case update_finish: return "update_finish";
    case nvram_metadata: return "metadata";
    default: return nullptr;
  }
}

// "eth0 v1 read 0x500 0 252": the command and the arguments that matter.
std::string describe(const std::string &name, int version, unsigned cmd, const uint8_t *in, size_t inlen) {
  char buf[128];
  const char *cname = command_name(cmd);
  std::string head = name + " v" + std::to_string(version) + " ";
  if (!cname) {
    std::snprintf(buf, sizeof buf, "0x%02x", cmd);
    return head + buf;
  }
  uint32_t type = word(in, inlen, MCDI_NVRAM_IN_TYPE);
  switch (cmd) {
    case board_cfg: return head + cname;
    case nvram_read:
    case nvram_write:
    case nvram_erase:
      std::snprintf(buf, sizeof buf, "%s 0x%x %u %u", cname, type, word(in, inlen, MCDI_NVRAM_IN_OFFSET),
                    word(in, inlen, MCDI_NVRAM_IN_LENGTH));
      return head + buf;
    default: std::snprintf(buf, sizeof buf, "%s 0x%x", cname, type); return head + buf;
  }
}

// The partition of this type, or an rc: EINVAL for a type the adapter does
// not have, EPERM for one this function may not reach.
int find_partition(host_index *index, adapter &a, unsigned port, uint32_t type, partition **out) {
  int pi = index->partition_of_type(a, type);
  if (pi < 0) return EINVAL;
  partition &p = a.partitions[pi];
  if (!p.ports.empty() && std::find(p.ports.begin(), p.ports.end(), port) == p.ports.end()) return EPERM;
  *out = &p;
  return 0;
}

// A controller that answers in the wrong shape: a response cut short (the
// bytes past its end read as zero, as a driver that copies only the
// response would leave them), or a word the controller should not have
// said. An answer that is an error stays as it is.
void reshape_answer(const fault &f, uint8_t *out, size_t out_cap, size_t *outlen) {
  if (f.short_len >= 0 && *outlen > static_cast<size_t>(f.short_len)) {
    std::memset(out + f.short_len, 0, *outlen - static_cast<size_t>(f.short_len));
    *outlen = static_cast<size_t>(f.short_len);
  }
  if (f.word_at >= 0 && static_cast<size_t>(f.word_at) + 4 <= out_cap) {
    put_word(out, static_cast<size_t>(f.word_at), f.word);
    *outlen = std::max(*outlen, static_cast<size_t>(f.word_at) + 4);
  }
}

}  // namespace

int kernel::mcdi_answer(adapter &a, unsigned port, const std::string &name, int version, unsigned cmd,
                        std::span<const uint8_t> request, std::span<uint8_t> answer, size_t out_cap, size_t *outlen) {
  const uint8_t *in = request.data();
  size_t inlen = request.size();
  uint8_t *out = answer.data();
  *outlen = 0;
  if (cmd == board_cfg) {
    if (out_cap < board_cfg_len) return EINVAL;
    std::memset(out, 0, board_cfg_len);
    // Subtypes sit in 16-bit halves, two partition types to a word.
    for (const auto &p : a.partitions) {
      size_t at = mcdi_board_cfg_subtype_offset(p.mcdi_type);
      if (at + 4 > board_cfg_len) continue;
      uint32_t w = word(out, board_cfg_len, at);
      w = mcdi_board_cfg_subtype_is_high(p.mcdi_type) ? (w & 0xFFFF) | (p.subtype << 16)
                                                      : (w & 0xFFFF0000) | (p.subtype & 0xFFFF);
      put_word(out, at, w);
    }
    *outlen = board_cfg_len;
    return 0;
  }
  // The driver passes the controller's refusal of a command it does not
  // carry up as the ioctl's own failure.
  if (!command_name(cmd) || (cmd == nvram_metadata && (!is_c7a2(a) || !a.controller.metadata)))
    return -a.controller.reject_rc;
  if (inlen < MCDI_NVRAM_IN_TYPE + 4) return EINVAL;
  uint32_t type = word(in, inlen, MCDI_NVRAM_IN_TYPE);
  partition *p = nullptr;
  if (int rc = find_partition(&index_, a, port, type, &p)) return rc;
  const bool updating = nv_updates_.count({&a, type}) != 0;
  switch (cmd) {
    case nvram_info:
      std::memset(out, 0, MCDI_NVRAM_INFO_OUT_LEN);
      put_word(out, MCDI_NVRAM_INFO_OUT_TYPE, type);
      put_word(out, MCDI_NVRAM_INFO_OUT_SIZE, p->size);
      put_word(out, MCDI_NVRAM_INFO_OUT_ERASE_SIZE, p->erase_size);
      put_word(out, MCDI_NVRAM_INFO_OUT_WRITE_SIZE, p->write_size);
      // Older controllers answer without the write size.
      *outlen = is_c7a2(a) ? MCDI_NVRAM_INFO_OUT_LEN : MCDI_NVRAM_INFO_OUT_LEN_NO_WRITE_SIZE;
      return 0;
    case nvram_metadata:
      std::memset(out, 0, MCDI_NVRAM_METADATA_OUT_LEN);
      put_word(out, MCDI_NVRAM_METADATA_OUT_TYPE, type);
      put_word(out, MCDI_NVRAM_METADATA_OUT_SUBTYPE, p->subtype);
      *outlen = MCDI_NVRAM_METADATA_OUT_LEN;
      return 0;
    case update_start:
      nv_updates_.insert({&a, type});
      return 0;
    case update_finish:
      if (!updating) return EINVAL;
      nv_updates_.erase({&a, type});
      finish_update(a, *p, name);
      return 0;
    default: break;
  }
  if (inlen < MCDI_NVRAM_RANGE_IN_LEN) return EINVAL;
  uint32_t offset = word(in, inlen, MCDI_NVRAM_IN_OFFSET), length = word(in, inlen, MCDI_NVRAM_IN_LENGTH);
  uint64_t end = static_cast<uint64_t>(offset) + length;
  if (end > p->size) return EINVAL;
  const int ai = static_cast<int>(&a - h_.adapters.data()), pi = static_cast<int>(p - a.partitions.data());
  const flash_route route = version == 1 ? flash_route::mcdi_v1 : flash_route::mcdi_v2;
  const device_costs &costs = device_costs_of(a);
  switch (cmd) {
    case nvram_read:
      if (length > out_cap) return EINVAL;
      std::memcpy(out + MCDI_NVRAM_READ_OUT_DATA, std::as_const(p->contents).data() + offset, length);
      *outlen = length;
      traffic_.read(ai, pi, route, offset, length);
      time_.work(length * costs.read_per_byte);
      traffic_.spent(ai, pi, flash_op::read, costs.command + length * costs.read_per_byte);
      return 0;
    case nvram_write: {
      size_t limit = std::max<size_t>(p->write_size, version == 1 ? v1_max_write : 0);
      if (!updating || length > limit || write_header + length > inlen) return EINVAL;
      traffic_.before_change(ai, pi, *p);
      // Flash only clears bits: what was not erased keeps its zeros.
      uint8_t *to = p->contents.data() + offset;
      bool direct = p->erase_size == 1;
      for (uint32_t i = 0; i < length; i++) {
        uint8_t b = in[write_header + i];
        to[i] = direct ? b : static_cast<uint8_t>(to[i] & b);
      }
      std::span<const uint8_t> data = request.subspan(write_header, length);
      traffic_.write(ai, pi, *p, route, offset, data);
      uint64_t took = program_time(costs, offset, data);
      time_.work(took);
      traffic_.spent(ai, pi, flash_op::write, costs.command + took);
      note_change();
      return 0;
    }
    case nvram_erase: {
      if (!updating) return EINVAL;
      bool whole = offset == 0 && length == p->size;
      bool aligned = p->erase_size > 0 && offset % p->erase_size == 0 && length % p->erase_size == 0;
      if (!whole && !aligned) return EINVAL;
      traffic_.before_change(ai, pi, *p);
      std::memset(p->contents.data() + offset, 0xFF, length);
      traffic_.erase(ai, pi, route, offset, length);
      uint32_t unit = p->erase_size ? p->erase_size : p->size;
      uint64_t took = erase_time(costs, unit ? length / unit : 0, p->erase_size, p->size);
      time_.work(took);
      traffic_.spent(ai, pi, flash_op::erase, costs.command + took);
      note_change();
      return 0;
    }
  }
  return -a.controller.reject_rc;
}

// Every command costs the controller a round trip (its flash work is
// charged where it is done). The least run asks each question of a port
// once and sends the flash commands its traffic counts; everything else it
// sends as the tools do.
void kernel::charge_command(const adapter &a, const std::string &name, unsigned cmd, std::span<const uint8_t> in) {
  const device_costs &c = device_costs_of(a);
  time_.work(c.command);
  switch (cmd) {
    case nvram_read:
    case nvram_write:
    case nvram_erase: return;  // in the flash traffic's least
    case board_cfg:
    case nvram_info:
    case nvram_metadata: {
      char key[64];
      uint32_t type = cmd == board_cfg ? 0 : word(in.data(), in.size(), MCDI_NVRAM_IN_TYPE);
      std::snprintf(key, sizeof key, "%s %u %x", name.c_str(), cmd, type);
      if (asked_.insert(key).second) time_.least(c.command);
      return;
    }
    default: time_.least(c.command); return;
  }
}

int kernel::mcdi_request(const std::string &name, int version, uint8_t *record) {
  netdev dev;
  index_.find_netdev(h_, name, &dev);
  unsigned port = static_cast<unsigned>(dev.p - dev.a->ports.data());
  unsigned cmd;
  size_t inlen, out_cap;
  uint8_t *payload;
  if (version == 1) {
    payload = record;
    cmd = record[offsetof(zqx_mcdi_request, cmd)];
    inlen = record[offsetof(zqx_mcdi_request, len)];
    out_cap = v1_payload;
  } else {
    uint16_t c, in, out;
    std::memcpy(&c, record + offsetof(zqx_mcdi_request2, cmd), 2);
    std::memcpy(&in, record + offsetof(zqx_mcdi_request2, inlen), 2);
    std::memcpy(&out, record + offsetof(zqx_mcdi_request2, outlen), 2);
    payload = record + offsetof(zqx_mcdi_request2, payload);
    cmd = c;
    inlen = in;
    out_cap = std::min<size_t>(out, v2_payload);
  }
  std::string what = describe(name, version, cmd, payload, inlen);
  uint8_t in_copy[v2_payload] = {}, out_buf[v2_payload] = {};
  size_t outlen = 0;
  int rc;
  char target[8];
  std::snprintf(target, sizeof target, "0x%02x", cmd);
  const fault *flt = nullptr;
  if (inlen > (version == 1 ? v1_payload : v2_payload)) {
    rc = EINVAL;
  } else if ((flt = fire("mcdi", {name + ":" + target, target})) && !flt->reshapes()) {
    // A code too wide for the version-1 record comes back as the ioctl's.
    rc = version == 1 && flt->error > 255 ? -flt->error : flt->error;
  } else {
    std::memcpy(in_copy, payload, inlen);
    rc = mcdi_answer(*dev.a, port, name, version, cmd, {in_copy, inlen}, out_buf, out_cap, &outlen);
    if (flt && rc == 0) reshape_answer(*flt, out_buf, out_cap, &outlen);
  }
  charge_command(*dev.a, name, cmd, {payload, inlen});
  if (rc < 0) {
    log_.add("mcdi", what + " -> " + errno_name(-rc) + " (ioctl)");
    errno = -rc;
    return -1;
  }
  log_.add("mcdi", rc ? what + " -> " + errno_name(rc) : what);
  if (rc) outlen = 0;
  if (version == 1) {
    std::memcpy(payload, out_buf, v1_payload);
    record[offsetof(zqx_mcdi_request, len)] = static_cast<uint8_t>(outlen);
    record[offsetof(zqx_mcdi_request, rc)] = static_cast<uint8_t>(rc);
  } else {
    std::memcpy(payload, out_buf, v2_payload);
    uint16_t flags = rc ? MCDI_V2_FLAG_FAILED : 0, out = static_cast<uint16_t>(outlen);
    uint32_t host_errno = static_cast<uint32_t>(rc);
    std::memcpy(record + offsetof(zqx_mcdi_request2, outlen), &out, 2);
    std::memcpy(record + offsetof(zqx_mcdi_request2, flags), &flags, 2);
    std::memcpy(record + offsetof(zqx_mcdi_request2, host_errno), &host_errno, 4);
  }
  return 0;
}

}  // namespace sim
