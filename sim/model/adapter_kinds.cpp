/*
 * Derives the controller generation from bits 8 to 11 of an adapter's device id and builds each
 * generation's flash partition table. Brena adapters get per-port configuration partitions
 * numbered from a base plus the port index. Calder, Dorran and Dorran2 share one table whose
 * subtypes, write size and extra partitions grow with the generation. Each partition starts fully
 * erased at its own size.
 */
#include "model/adapter_kinds.h"

#include "model/partition_kinds.h"

namespace sim {

// Keeps bits 8 to 11; for example, device id 0x0A03 gives 0xA00.
unsigned generation_of(const adapter &a) { return a.device_id & 0xF00u; }
// Inclusive range: 0x900, 0xA00 and 0xB00 are C7A2 generations, and 0x800 is not.
bool is_c7a2(const adapter &a) { return generation_of(a) >= 0x900 && generation_of(a) <= 0xB00; }

namespace {

using namespace part_kind;

constexpr uint32_t KiB = 1024;

// Older generations number their partitions per port: base + port index.
void add_brena(adapter *a) {
  auto &p = a->partitions;
  p.push_back(make_partition(MCFW, 20, 1, 512 * KiB, 64 * KiB, 0, true));
  p.push_back(make_partition(BOOTROM, 2, 7, 256 * KiB, 64 * KiB, 0, true));
  // Per-port partitions are made for at most the first two ports. Port 1 gets static 4, dynamic 6
  // and boot-ROM configuration 9 as its controller types.
  for (unsigned i = 0; i < a->ports.size() && i < 2; i++) {
    p.push_back(make_partition(STATIC_CFG, 0, 3 + i, 16 * KiB, 4 * KiB, 0, true, {i}));
    p.push_back(make_partition(DYNAMIC_CFG, 0, 5 + i, 16 * KiB, 4 * KiB, 0, true, {i}));
    p.push_back(make_partition(BOOTROM_CFG, 0, 8 + i, 4 * KiB, 4 * KiB, 0, true, {i}));
  }
}

// The C7A2 generations share most partitions between their ports; some are
// reachable through the first function only.
void add_c7a2(adapter *a, generation gen) {
  auto &p = a->partitions;
  // Calder uses subtypes 31 and 3, Dorran 33 and 6, and Dorran2 37 and 7 for the MCFW and boot-ROM
  // partitions.
  unsigned mcfw_subtype = gen == generation::calder ? 31 : gen == generation::dorran ? 33 : 37;
  unsigned rom_subtype = gen == generation::calder ? 3 : gen == generation::dorran ? 6 : 7;
  // Only Dorran2 partitions report a 512-byte write size; the others report 0.
  uint32_t write_size = gen == generation::dorran2 ? 512 : 0;
  p.push_back(make_partition(MCFW, mcfw_subtype, 0x100, 512 * KiB, 64 * KiB, write_size, true));
  p.push_back(make_partition(DYNAMIC_CFG, 0, 0x500, 64 * KiB, 4 * KiB, write_size, true));
  p.push_back(make_partition(STATIC_CFG, 0, 0x400, 64 * KiB, 4 * KiB, write_size, true));
  p.push_back(make_partition(BOOTROM, rom_subtype, 0x300, 256 * KiB, 64 * KiB, write_size, true));
  // Calder has one boot-ROM configuration per port, numbered 0x600 plus the port index. Later
  // generations share a single 0x600 partition.
  if (gen == generation::calder) {
    for (unsigned i = 0; i < a->ports.size(); i++)
      p.push_back(make_partition(BOOTROM_CFG, 0, 0x600 + i, 4 * KiB, 4 * KiB, 0, true, {i}));
  } else {
    p.push_back(make_partition(BOOTROM_CFG, 0, 0x600, 4 * KiB, 4 * KiB, write_size, true));
  }
  // Calder stops here. Everything below is outside MTD, and the entries listed as {0} are
  // reachable through the first port only.
  if (gen == generation::calder) return;
  p.push_back(make_partition(UEFI, 0, 0xD00, 256 * KiB, 64 * KiB, write_size, false));
  p.push_back(make_partition(STATUS, 0, 0x1600, 4 * KiB, 4 * KiB, write_size, false, {0}));
  if (gen != generation::dorran2) return;
  p.push_back(make_partition(MUMFW, 2, 0xC00, 128 * KiB, 64 * KiB, write_size, false, {0}));
  p.push_back(make_partition(DYNAMIC_CFG_DFLT, 0, 0x1B00, 64 * KiB, 4 * KiB, write_size, false, {0}));
  p.push_back(make_partition(BOOTROM_CFG_DFLT, 0, 0x1C00, 4 * KiB, 4 * KiB, write_size, false, {0}));
  p.push_back(make_partition(BUNDLE, 1, 0x1E00, 512 * KiB, 64 * KiB, write_size, false, {0}));
  p.push_back(make_partition(BUNDLE_METADATA, 0, 0x1E01, 4 * KiB, 4 * KiB, write_size, false, {0}));
}

}  // namespace

// Sets only the bus and the two device ids; every other field keeps its default from the adapter
// type.
adapter make_adapter(unsigned bus, uint16_t device_id, uint16_t subsys_device_id) {
  adapter a;
  a.bus = bus;
  a.device_id = device_id;
  a.subsys_device_id = subsys_device_id;
  return a;
}

partition make_partition(unsigned kind, unsigned subtype, uint32_t mcdi_type, uint32_t size,
                         uint32_t erase_size, uint32_t write_size, bool mtd, std::vector<unsigned> ports) {
  partition p;
  p.kind = kind;
  p.subtype = subtype;
  p.mcdi_type = mcdi_type;
  p.size = size;
  p.erase_size = erase_size;
  p.write_size = write_size;
  p.mtd = mtd;
  p.ports = std::move(ports);
  // Contents start erased at exactly the partition's size, so describe and the image writers can
  // work on them directly.
  p.contents = flash_contents::erased(size);
  return p;
}

void add_partitions(adapter *a) {
  // Clearing first means repeated calls replace the table instead of appending a second copy.
  a->partitions.clear();
  switch (a->device_id & 0xF00) {
    case 0x800: add_brena(a); break;
    case 0x900: add_c7a2(a, generation::calder); break;
    case 0xA00: add_c7a2(a, generation::dorran); break;
    case 0xB00: add_c7a2(a, generation::dorran2); break;
    // Any other generation digit, such as 0x700, leaves the adapter with no partitions.
    default: break;
  }
}

}  // namespace sim
