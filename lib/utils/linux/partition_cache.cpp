#include "partition_cache.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mcdi.h"
#include "mtd.h"
#include "run_cache.h"

namespace {

using key = std::tuple<std::string, unsigned, unsigned>;

struct kept {
  size_t size = 0;   // the partition's
  size_t have = 0;   // bytes read from its start, at most size
  // The partition and one spare byte, so that even an empty partition has
  // an address to hand back.
  std::vector<uint8_t> bytes;
};

struct cache {
  std::map<key, kept> contents;
  kept uncached;  // a read outside a run_cache_scope
};

cache &the_cache() {
  static cache c;
  return c;
}

// The ports of an adapter share its master's record, so its address names
// the adapter.
key key_of(const zqu_device *dev, nv_part_type type, unsigned subtype, partition_owner owner) {
  const zqu_device *named = owner == partition_owner::adapter && dev->master_port ? dev->master_port : dev;
  return {named->pci_addr, type, subtype};
}

// The entry for nv's partition; a size that differs means another partition
// than the one kept, which starts again.
kept *entry_for(nv_context *nv, const key &k) {
  cache &c = the_cache();
  kept *e = &c.uncached;
  if (run_cache_active()) e = &c.contents[k];
  size_t size = nv_part_size(nv);
  if (e == &c.uncached || e->size != size || e->bytes.size() != size + 1) {
    e->size = size;
    e->have = 0;
    e->bytes.assign(size + 1, 0);
  }
  return e;
}

// What one read command of the route moves.
size_t first_command(const nv_context *nv) { return nv->ops == &nv_ops_mtd ? MTD_IO_CHUNK : MCDI_READ_CHUNK; }

}  // namespace

const uint8_t *partition_cache_read(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                                    partition_owner owner) {
  key k = key_of(dev, type, subtype, owner);
  kept *e = entry_for(nv, k);
  if (e->have < e->size) {
    size_t rest = e->size - e->have;
    ssize_t got = nv_read(nv, e->bytes.data() + e->have, rest, static_cast<off_t>(e->have));
    if (got != static_cast<ssize_t>(rest)) {
      if (got >= 0) errno = EIO;
      int err = errno;
      if (run_cache_active()) the_cache().contents.erase(k);
      errno = err;
      return nullptr;
    }
    e->have = e->size;
  }
  return e->bytes.data();
}

bool partition_cache_probe(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                           partition_owner owner, size_t want) {
  if (!run_cache_active()) {
    uint8_t word[16];
    want = std::min(want, sizeof word);
    return nv_read(nv, word, want, 0) == static_cast<ssize_t>(want);
  }
  kept *e = entry_for(nv, key_of(dev, type, subtype, owner));
  if (e->have >= want) return true;
  // The first command's worth, which the read of the whole then goes on from.
  size_t head = std::min(e->size, first_command(nv));
  if (head < want) {
    uint8_t word[16];
    want = std::min(want, sizeof word);
    return nv_read(nv, word, want, 0) == static_cast<ssize_t>(want);
  }
  ssize_t got = nv_read(nv, e->bytes.data(), head, 0);
  if (got == static_cast<ssize_t>(head)) e->have = head;
  return got >= static_cast<ssize_t>(want);
}

void partition_cache_forget_written(nv_part_type type, unsigned subtype) {
  auto &contents = the_cache().contents;
  for (auto it = contents.begin(); it != contents.end();) {
    unsigned kept_type = std::get<1>(it->first);
    bool stale = (kept_type == type && std::get<2>(it->first) == subtype) ||
                 (type == NV_PART_BUNDLE && kept_type == NV_PART_BUNDLE_METADATA);
    it = stale ? contents.erase(it) : std::next(it);
  }
}

void partition_cache_forget() { the_cache().contents.clear(); }
