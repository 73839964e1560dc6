#include "partition_cache.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "run_cache.h"

namespace {

using key = std::tuple<std::string, unsigned, unsigned>;

struct cache {
  // Each holds the partition and one spare byte, so that even an empty
  // partition has an address to hand back.
  std::map<key, std::vector<uint8_t>> contents;
  std::vector<uint8_t> uncached;  // a read outside a run_cache_scope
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

}  // namespace

const uint8_t *partition_cache_read(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                                    partition_owner owner) {
  cache &c = the_cache();
  size_t size = nv_part_size(nv);
  std::vector<uint8_t> *into = &c.uncached;
  if (run_cache_active()) {
    key k = key_of(dev, type, subtype, owner);
    auto it = c.contents.find(k);
    // A size that differs means another partition than the one kept.
    if (it != c.contents.end() && it->second.size() == size + 1) return it->second.data();
    into = &c.contents[k];
  }
  into->assign(size + 1, 0);
  if (nv_read_all(nv, into->data()) != 0) {
    int err = errno;
    if (run_cache_active()) c.contents.erase(key_of(dev, type, subtype, owner));
    errno = err;
    return nullptr;
  }
  return into->data();
}

void partition_cache_forget() {
  cache &c = the_cache();
  c.contents.clear();
}
