// Any bytes as a C7A2 adapter's dynamic configuration (a chain of TLV
// partition segments with version items and the dynamic VPD) and as its
// bundle metadata, opened from flash on a simulated host. Properties:
//   - the open never fails: a damaged partition is rebuilt in memory, and
//     both ports share the one in-memory copy;
//   - a version the bundle metadata names (as the port reaches it) is the
//     version read;
//   - a version or string set is the one read back, and a refused edit
//     leaves errno set;
//   - what a sync stores reads back byte for byte, with the same versions,
//     when the configuration is opened again.
//
// Input: a knob byte (generation, which port opens first, which edits), the
// dynamic configuration's length (16 bits, little-endian) and bytes, then
// the bundle metadata's bytes.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/dynamic_cfg.h"
#include "fuzz_host.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t FLASH_STEP = 256;

// Kinds with a record on C7A2 adapters, and one (PHY) without.
const image_type_e kinds[] = {IMAGE_TYPE_MCFW, IMAGE_TYPE_BOOTROM, IMAGE_TYPE_UEFIROM, IMAGE_TYPE_BUNDLE,
                              IMAGE_TYPE_PHY};
constexpr size_t num_kinds = sizeof kinds / sizeof kinds[0];

const char *const texts[] = {"7.6.1.1006", "", "01234567890123456789012345678901234567890123456789"};

// Flash holds whole erase blocks; what the input leaves over reads erased.
void put_contents(sim::partition *p, bytes contents) {
  size_t size = (std::max<size_t>(contents.size(), 1) + FLASH_STEP - 1) / FLASH_STEP * FLASH_STEP;
  contents.resize(size, 0xFF);
  p->size = static_cast<uint32_t>(size);
  p->erase_size = FLASH_STEP;
  p->contents = std::move(contents);
}

// The two-port adapter of each generation, made once: only the dynamic
// configuration and the bundle metadata stay, the rest would only cost
// every input its copies.
const sim::adapter &base_adapter(unsigned generation) {
  static const std::vector<sim::adapter> made = [] {
    std::vector<sim::adapter> out;
    for (uint16_t device : {0x0903, 0x0A03, 0x0B03}) {
      sim::adapter a = sim::make_adapter(4, device, 0x802C);
      for (unsigned fn = 0; fn < 2; fn++) {
        sim::port p;
        p.name = fn ? "eth1" : "eth0";
        p.function = fn;
        p.mac = {0x02, 0x5A, 0x51, 0x00, 0x00, static_cast<uint8_t>(0x40 + fn)};
        a.ports.push_back(p);
      }
      // A VPD of nothing but its end tag, so that enumeration reads one dword.
      a.vpd = {0x78};
      sim::add_partitions(&a);
      std::erase_if(a.partitions, [](const sim::partition &p) {
        return p.kind != NV_PART_DYNAMIC_CFG && p.kind != NV_PART_BUNDLE_METADATA;
      });
      out.push_back(std::move(a));
    }
    return out;
  }();
  return made[generation];
}

sim::host host_for(uint8_t knob, bytes dynamic_cfg, bytes bundle_meta) {
  sim::host h;
  h.mtd.proc_mtd = h.mtd.mtdchar_loaded = h.mtd.dev_nodes = true;
  sim::adapter a = base_adapter(knob % 3);
  for (auto &p : a.partitions) put_contents(&p, p.kind == NV_PART_DYNAMIC_CFG ? dynamic_cfg : bundle_meta);
  h.adapters = {std::move(a)};
  return h;
}

struct snapshot {
  firmware_version versions[num_kinds];
  bytes buffer;
};

snapshot take(dynamic_cfg_context *ctx) {
  snapshot s;
  for (size_t i = 0; i < num_kinds; i++) s.versions[i] = dynamic_cfg_get_version(ctx, kinds[i]);
  s.buffer.assign(ctx->part->buffer, ctx->part->buffer + ctx->part->buffer_size);
  return s;
}

bool same(const firmware_version &x, const firmware_version &y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d;
}

// Reading never fails, and the bundle metadata wins where it has a word.
void check_versions(zqu_device *dev, dynamic_cfg_context *ctx) {
  for (image_type_e kind : kinds) {
    firmware_version read = dynamic_cfg_get_version(ctx, kind);
    firmware_version from_bundle{};
    if (bundle_meta_get_version(dev, kind, &from_bundle)) FUZZ_REQUIRE(same(read, from_bundle));
  }
}

void edit(zqu_device *dev, dynamic_cfg_context *ctx, uint8_t knob) {
  for (int i = 0; i < 2; i++) {
    image_type_e kind = kinds[(knob >> (3 + 2 * i)) % num_kinds];
    firmware_version v{static_cast<uint16_t>(knob), 2, static_cast<uint16_t>(i), 9};
    errno = 0;
    if (dynamic_cfg_set_version(ctx, kind, knob, v, knob & 0x80) != 0) {
      FUZZ_REQUIRE(errno != 0);
      continue;
    }
    firmware_version from_bundle{};
    if (!bundle_meta_get_version(dev, kind, &from_bundle)) FUZZ_REQUIRE(same(dynamic_cfg_get_version(ctx, kind), v));
  }
  const char *text = texts[(knob >> 5) % 3];
  errno = 0;
  if (dynamic_cfg_set_string(ctx, 'V', 'D', text) != 0) {
    FUZZ_REQUIRE(errno != 0);
  } else {
    char got[64];
    FUZZ_REQUIRE(dynamic_cfg_get_string(ctx, 'V', 'D', got) == static_cast<int>(std::strlen(text)));
    FUZZ_REQUIRE(std::strcmp(got, text) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::reader in(data, size);
  uint8_t knob = in.byte();
  bytes dynamic_cfg = in.bytes(in.le16());
  bytes bundle_meta = in.rest();

  fuzz::run run(host_for(knob, dynamic_cfg, bundle_meta));
  FUZZ_REQUIRE(zqu_device_init(run.context()) == 0 && nv_init(run.context()) == 0);
  zqu_device *devs = nullptr;
  FUZZ_REQUIRE(zqu_device_enum(run.context(), &devs) == 2);
  zqu_device *first = &devs[(knob >> 2) & 1], *second = &devs[1 - ((knob >> 2) & 1)];

  dynamic_cfg_context *ctx = dynamic_cfg_open(first, NV_PART_DYNAMIC_CFG);
  FUZZ_REQUIRE(ctx != nullptr);
  dynamic_cfg_context *other = dynamic_cfg_open(second, NV_PART_DYNAMIC_CFG);
  FUZZ_REQUIRE(other != nullptr && other->part == ctx->part);
  check_versions(first, ctx);
  edit(first, ctx, knob);
  check_versions(second, other);

  errno = 0;
  int synced = dynamic_cfg_sync(ctx, nullptr);
  FUZZ_REQUIRE(synced == 0 || errno != 0);
  snapshot before = take(ctx);
  dynamic_cfg_close(other);
  dynamic_cfg_close(ctx);
  if (synced == 0) {
    // The same port again: a port that cannot reach the bundle metadata
    // reads its versions from the configuration alone.
    ctx = dynamic_cfg_open(first, NV_PART_DYNAMIC_CFG);
    FUZZ_REQUIRE(ctx != nullptr);
    snapshot after = take(ctx);
    FUZZ_REQUIRE(after.buffer == before.buffer);
    for (size_t i = 0; i < num_kinds; i++) FUZZ_REQUIRE(same(after.versions[i], before.versions[i]));
    dynamic_cfg_close(ctx);
  }
  std::free(devs);
  return 0;
}
