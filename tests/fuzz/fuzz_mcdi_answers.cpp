// Any answers from the management controller: the NVRAM information and
// metadata of a partition, the board configuration, read data (the static
// configuration on ESXi, the dynamic configuration, the status record after
// an update), error codes and failed ioctls, in any order. The simulated
// controller answers first; the input then overwrites what it chooses.
// Properties:
//   - every routine that refuses leaves errno set;
//   - an opened partition is no larger than the controller said, and a whole
//     read delivers all of it;
//   - a serial number read on ESXi is an accepted one.
//
// Input: a knob byte (adapter and route), then one record per MCDI exchange
// in the order the tools make them:
//   0                         the controller's answer stands
//   1 CODE                    the command fails with CODE (rc, or host_errno)
//   2 OFFSET COUNT BYTES...   COUNT bytes overwrite the payload at OFFSET
//   3 LEN OFFSET COUNT BYTES  as 2, and the version-1 answer length is LEN
//   4 E                       the ioctl itself fails, errno 1 + E % 133
// (record kinds are taken modulo 5). Once the input is spent the simulated
// controller's answers stand.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "device/zqu_device_shared.h"
#include "firmware_catalogue.h"
#include "fuzz_host.h"
#include "model/dynamic_cfg_image.h"
#include "model/image_maker.h"
#include "nv/mcdi.h"
#include "nv_fwops.h"

namespace {


constexpr size_t V1_PAYLOAD = sizeof(zqx_mcdi_request::payload);
constexpr size_t V2_PAYLOAD = sizeof(zqx_mcdi_request2::payload);
// Every chunk of a read is an exchange through the simulated controller, and
// exchanges are most of an input's cost: partitions no larger than their
// contents (in whole blocks of SMALL_BLOCK) and claims of at most
// LARGEST_CLAIM keep an input to tens of exchanges rather than hundreds, so
// the fuzzer tries ten times as many scripts. The largest contents, a Brena
// dynamic configuration, fill 16 KiB.
constexpr uint32_t LARGEST_CLAIM = 16 * 1024;
constexpr uint32_t SMALL_BLOCK = 4 * 1024;
constexpr uint32_t SMALLEST_ERASE = 64;

struct board {
  sim::host_kind kind;
  uint16_t device_id;
  unsigned mcfw_subtype;
};
const board boards[] = {
    {sim::host_kind::linux_host, 0x0B03, 37},  // Dorran2: version-2 writes, metadata, status record
    {sim::host_kind::linux_host, 0x0803, 20},  // Brena: subtypes from the board configuration
    {sim::host_kind::esxi, 0x0B03, 37},        // control device
    {sim::host_kind::esxi, 0x0903, 31},        // Calder: static configuration TLV on ESXi
};

// Made once per board: building the partitions and their contents costs
// more than most inputs.
sim::host host_for(const board &b) {
  static std::map<const board *, sim::host> made;
  auto it = made.find(&b);
  if (it != made.end()) return it->second;
  sim::host h;
  h.kind = b.kind;
  sim::adapter a = sim::make_adapter(4, b.device_id, 0x802C);
  sim::port p;
  p.name = b.kind == sim::host_kind::esxi ? "vmnic0" : "eth0";
  p.mac = {0x02, 0x5A, 0x51, 0x00, 0x00, 0x40};
  a.ports = {p};
  a.vpd = {0x78};
  sim::add_partitions(&a);
  sim::add_configurations(&a);
  // MCDI is the route under test.
  for (auto &part : a.partitions) {
    part.mtd = false;
    const sim::flash_contents &bytes = part.contents;
    size_t used = bytes.size();
    while (used > 0 && bytes[used - 1] == 0xFF) used--;
    uint32_t size = std::min<uint32_t>(part.size, std::max<uint32_t>(SMALL_BLOCK, (used + SMALL_BLOCK - 1) / SMALL_BLOCK * SMALL_BLOCK));
    FUZZ_REQUIRE(size <= LARGEST_CLAIM);
    part.erase_size = std::min(part.erase_size, size);
    if (size == part.size) continue;
    part.size = size;
    // Erased flash stays unmade until read, so copying the host for an input costs nothing for it.
    if (used == 0)
      part.contents = sim::flash_contents::erased(size);
    else
      part.contents.resize(size);
  }
  h.adapters = {a};
  return made.emplace(&b, std::move(h)).first->second;
}

class answer_script {
 public:
  explicit answer_script(fuzz::reader *in) : in_(in) {}

  void operator()(fuzz::mcdi_exchange *x) {
    if (in_->empty()) return;
    uint8_t *payload = x->version == 1 ? x->record : x->record + offsetof(zqx_mcdi_request2, payload);
    size_t room = x->version == 1 ? V1_PAYLOAD : V2_PAYLOAD;
    switch (in_->byte() % 5) {
      case 0: return;
      case 1: fail_command(x, in_->byte()); return;
      case 3:
        if (x->version == 1) x->record[offsetof(zqx_mcdi_request, len)] = in_->byte();
        else in_->byte();
        [[fallthrough]];
      case 2: patch(payload, room); break;
      case 4:
        // A failing ioctl always says why.
        x->ioctl_rc = -1;
        x->ioctl_errno = 1 + in_->byte() % 133;
        return;
    }
    if (x->version == 1 && x->command == MCDI_CMD_NVRAM_INFO) keep_claims_small(payload);
  }

 private:
  void fail_command(fuzz::mcdi_exchange *x, uint8_t code) {
    if (x->version == 1) {
      x->record[offsetof(zqx_mcdi_request, rc)] = code;
      return;
    }
    uint8_t *flags = x->record + offsetof(zqx_mcdi_request2, flags);
    put_le16(flags, static_cast<uint16_t>(get_le16(flags) | 1));
    put_le32(x->record + offsetof(zqx_mcdi_request2, host_errno), code);
  }

  void patch(uint8_t *payload, size_t room) {
    size_t offset = in_->byte();
    std::vector<uint8_t> with = in_->bytes(in_->byte());
    for (size_t i = 0; i < with.size() && offset + i < room; i++) payload[offset + i] = with[i];
  }

  static void keep_claims_small(uint8_t *payload) {
    if (get_le32(payload + 4) > LARGEST_CLAIM) put_le32(payload + 4, LARGEST_CLAIM);
    uint32_t erase = get_le32(payload + 8);
    if (erase != 0 && erase < SMALLEST_ERASE) put_le32(payload + 8, SMALLEST_ERASE);
  }

  fuzz::reader *in_;
};

void read_partition(zqu_device *dev) {
  errno = 0;
  nv_context *nv = nv_open(dev, NV_PART_DYNAMIC_CFG, 0);
  if (!nv) {
    FUZZ_REQUIRE(errno != 0);
    return;
  }
  size_t size = nv_part_size(nv);
  FUZZ_REQUIRE(size <= LARGEST_CLAIM);
  std::vector<uint8_t> buf(size ? size : 1);
  errno = 0;
  FUZZ_REQUIRE(nv_read_all(nv, buf) == 0 || errno != 0);
  nv_close(nv);
}

void open_dynamic_cfg(zqu_device *dev) {
  errno = 0;
  dynamic_cfg_context *ctx = dynamic_cfg_open(dev, NV_PART_DYNAMIC_CFG);
  if (!ctx) {
    FUZZ_REQUIRE(errno != 0);
    return;
  }
  dynamic_cfg_get_version(ctx, IMAGE_TYPE_MCFW);
  dynamic_cfg_get_version(ctx, IMAGE_TYPE_BUNDLE);
  dynamic_cfg_close(ctx);
}

const firmware_ops *mcfw_entry(unsigned subtype) {
  for (const firmware_ops *e : all_firmware_ops)
    if (e->type == IMAGE_TYPE_MCFW && e->subtype == subtype) return e;
  std::abort();
}

// A small controller image written the way an update writes it; the status
// record the controller leaves decides the outcome.
void write_controller_image(zqu_device *dev, unsigned subtype) {
  std::vector<uint8_t> file = [&] {
    sim::image_spec spec;
    spec.type = IMAGE_TYPE_MCFW;
    spec.subtype = subtype;
    spec.code_size = 600;
    return sim::make_reflash_image(spec);
  }();
  zqupdate_image_t image{};
  FUZZ_REQUIRE(init_image_from_buffer(file, &image) == 0);
  errno = 0;
  nv_fw_context *handle = nv_fw_open(mcfw_entry(subtype), dev);
  if (!handle) {
    FUZZ_REQUIRE(errno != 0);
    return;
  }
  errno = 0;
  FUZZ_REQUIRE(nv_fw_write_image(handle, &image, false, nullptr) == 0 || errno != 0);
  nv_fw_close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::reader in(data, size);
  const board &b = boards[in.byte() % 4];
  fuzz::run run(host_for(b));
  answer_script script(&in);
  run.os().rewrite_mcdi = [&](fuzz::mcdi_exchange *x) { script(x); };

  FUZZ_REQUIRE(zqu_device_init(run.context()) == 0 && nv_init(run.context()) == 0);
  zqu_device *devs = nullptr;
  errno = 0;
  int count = zqu_device_enum(run.context(), &devs);
  if (count < 0) {
    FUZZ_REQUIRE(errno != 0);
    return 0;
  }
  FUZZ_REQUIRE(count == 1);
  FUZZ_REQUIRE(devs[0].serial_number[0] == '\0' || zqu_is_korvane_serial(devs[0].serial_number));
  read_partition(&devs[0]);
  open_dynamic_cfg(&devs[0]);
  write_controller_image(&devs[0], b.mcfw_subtype);
  std::free(devs);
  return 0;
}
