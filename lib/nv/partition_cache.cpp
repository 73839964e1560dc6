#include "nv/partition_cache.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "nv/mcdi.h"
#include "nv/mtd.h"

namespace {

using key = std::tuple<std::string, unsigned, unsigned>;

struct kept {
  size_t size = 0;   // the partition's
  size_t have = 0;   // bytes read from its start, at most size
  // The partition and one spare byte, so that even an empty partition has
  // an address to hand back.
  std::vector<uint8_t> bytes;
};

// A few partitions are kept, the most recently used, each slot's storage
// reused: the tools go through an adapter's ports one after the other, so
// this keeps everything a port can share with the next, and memory stays
// small and warm however many adapters the host has.
constexpr size_t KEPT_SLOTS = 8;

struct slot {
  key k;
  unsigned long last_use = 0;  // 0: free
  kept contents;
};

}  // namespace

struct partition_store {
  slot slots[KEPT_SLOTS];
  unsigned long uses = 0;
  kept uncached;  // a read in a run that keeps no host facts
};

namespace {

void free_store(partition_store *s) { delete s; }

partition_store &store_of(run_context *run) {
  if (!run->partition_cache) run->partition_cache = slot_owned<partition_store>(new partition_store, {free_store});
  return *run->partition_cache;
}

// The ports of an adapter share its master's record, so its address names
// the adapter.
key key_of(const zqu_device *dev, nv_part_type type, unsigned subtype, partition_owner owner) {
  const zqu_device *named = owner == partition_owner::adapter && dev->master_port ? dev->master_port : dev;
  return {named->pci_addr, type, subtype};
}

void drop(slot *s) {
  s->last_use = 0;
  s->contents.size = s->contents.have = 0;
}

// The slot that holds k, or the least recently used one, emptied for it.
kept *slot_for(partition_store &c, const key &k) {
  slot *chosen = nullptr;
  for (slot &s : c.slots) {
    if (s.last_use && s.k == k) {
      chosen = &s;
      break;
    }
    if (!chosen || s.last_use < chosen->last_use) chosen = &s;
  }
  if (!chosen->last_use || chosen->k != k) {
    drop(chosen);
    chosen->k = k;
  }
  chosen->last_use = ++c.uses;
  return &chosen->contents;
}

// The entry for nv's partition; a size that differs means another partition
// than the one kept, which starts again.
kept *entry_for(run_context *run, nv_context *nv, const key &k) {
  partition_store &c = store_of(run);
  kept *e = run->keeps_facts() ? slot_for(c, k) : &c.uncached;
  size_t size = nv_part_size(nv);
  if (e == &c.uncached || e->size != size || e->bytes.size() != size + 1) {
    e->size = size;
    e->have = 0;
    e->bytes.resize(size + 1);
  }
  return e;
}

void forget(partition_store &c, const key &k) {
  for (slot &s : c.slots)
    if (s.last_use && s.k == k) drop(&s);
}

// What one read command of the route moves.
size_t first_command(const nv_context *nv) { return nv->ops == &nv_ops_mtd ? MTD_IO_CHUNK : MCDI_READ_CHUNK; }

}  // namespace

const uint8_t *partition_cache_read(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                                    partition_owner owner) {
  key k = key_of(dev, type, subtype, owner);
  kept *e = entry_for(dev->run, nv, k);
  if (e->have < e->size) {
    size_t rest = e->size - e->have;
    ssize_t got = nv_read(nv, {e->bytes.data() + e->have, rest}, static_cast<off_t>(e->have));
    if (got != static_cast<ssize_t>(rest)) {
      if (got >= 0) errno = EIO;
      int err = errno;
      if (dev->run->keeps_facts()) forget(store_of(dev->run), k);
      errno = err;
      return nullptr;
    }
    e->have = e->size;
  }
  return e->bytes.data();
}

// Whether a read brought at least `want` bytes. One that came back short
// found a partition too small to be what was asked for: EBADMSG says so,
// where a failed read leaves its own errno.
static bool got_enough(ssize_t got, size_t want) {
  if (got >= 0 && static_cast<size_t>(got) < want) errno = EBADMSG;
  return got >= 0 && static_cast<size_t>(got) >= want;
}

bool partition_cache_probe(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                           partition_owner owner, size_t want) {
  if (!dev->run->keeps_facts()) {
    uint8_t word[16];
    want = std::min(want, sizeof word);
    return got_enough(nv_read(nv, {word, want}, 0), want);
  }
  kept *e = entry_for(dev->run, nv, key_of(dev, type, subtype, owner));
  if (e->have >= want) return true;
  // The first command's worth, which the read of the whole then goes on from.
  size_t head = std::min(e->size, first_command(nv));
  if (head < want) {
    uint8_t word[16];
    want = std::min(want, sizeof word);
    return got_enough(nv_read(nv, {word, want}, 0), want);
  }
  ssize_t got = nv_read(nv, {e->bytes.data(), head}, 0);
  if (got == static_cast<ssize_t>(head)) e->have = head;
  return got_enough(got, want);
}

void partition_cache_forget_written(run_context *run, nv_part_type type, unsigned subtype) {
  if (!run->partition_cache) return;
  for (slot &s : run->partition_cache->slots) {
    unsigned kept_type = std::get<1>(s.k);
    bool stale = (kept_type == type && std::get<2>(s.k) == subtype) ||
                 (type == NV_PART_BUNDLE && kept_type == NV_PART_BUNDLE_METADATA);
    if (s.last_use && stale) drop(&s);
  }
}
