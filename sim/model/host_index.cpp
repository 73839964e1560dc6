/*
 * Maps port and interface names, packed PCI addresses and buses to positions in the host's adapter
 * and interface vectors. rebuild builds these maps in one pass, and ensure calls it whenever those
 * vectors have moved or changed size. Each name or address hit is checked against the model; after
 * a mismatch or miss the index is rebuilt once and the lookup tried again. The MTD device list and
 * the per-adapter partition-type maps are kept separately: the MTD list is dropped on every
 * rebuild and made again on demand, and a type map is redone when its adapter's partitions vector
 * moves or changes size.
 */
#include "model/host_index.h"

namespace sim {

namespace {

uint64_t pack_function(unsigned domain, unsigned bus, unsigned device, unsigned function) {
  return static_cast<uint64_t>(domain) << 32 | static_cast<uint64_t>(bus & 0xFFFF) << 16 |
         static_cast<uint64_t>(device & 0xFF) << 8 | (function & 0xFF);
}

uint64_t pack_bus(unsigned domain, unsigned bus) { return static_cast<uint64_t>(domain) << 32 | (bus & 0xFFFFFFFFu); }

// MTD devices exist only on a Linux host whose /proc/mtd is enabled and whose driver is loaded.
bool mtd_enabled(const host &h) { return h.kind == host_kind::linux_host && h.mtd.proc_mtd && h.driver_loaded; }

// Whether partition pi of adapter ai is an MTD device (mtd_devices.cpp).
bool is_mtd_device(const host &h, int ai, int pi) {
  if (ai < 0 || static_cast<size_t>(ai) >= h.adapters.size()) return false;
  const adapter &a = h.adapters[ai];
  if (pi < 0 || static_cast<size_t>(pi) >= a.partitions.size()) return false;
  const partition &p = a.partitions[pi];
  unsigned first = p.ports.empty() ? 0 : p.ports[0];
  // A partition with an empty ports list is checked against port 0, so the adapter must have at
  // least one port.
  return p.mtd && !a.ports.empty() && first < a.ports.size();
}

}  // namespace

host_index::shape host_index::shape_of(const host &h) {
  return {h.adapters.data(), h.interfaces.data(), h.adapters.size(), h.interfaces.size()};
}

void host_index::ensure(const host &h) {
  if (!valid_ || !(built_ == shape_of(h))) rebuild(h);
}

void host_index::rebuild(const host &h) {
  names_.clear();
  functions_.clear();
  buses_.clear();
  ports_before_.clear();
  types_.clear();
  // The MTD list holds adapter and partition positions, so it is dropped along with the rest.
  mtd_valid_ = false;
  odd_names_ = false;
  unsigned before = 0;
  // ports_before_ is a running sum: adapters with 2, 4 and 1 ports get 0, 2 and 6.
  for (int ai = 0; ai < static_cast<int>(h.adapters.size()); ai++) {
    const adapter &a = h.adapters[ai];
    ports_before_.push_back(before);
    before += static_cast<unsigned>(a.ports.size());
    std::vector<int> &on_bus = buses_[pack_bus(a.domain, a.bus)];
    if (on_bus.empty() || on_bus.back() != ai) on_bus.push_back(ai);
    for (int pi = 0; pi < static_cast<int>(a.ports.size()); pi++) {
      const port &p = a.ports[pi];
      // The first of equal names answers, as a walk in model order would.
      name_entry &e = names_[p.name];
      if (e.adapter < 0) e.adapter = ai, e.port = pi;
      // emplace leaves an existing key alone, so at a duplicate address the first port in model
      // order wins.
      functions_.emplace(pack_function(a.domain, a.bus, p.device, p.function), std::make_pair(ai, pi));
      if (p.name.find('/') != std::string::npos) odd_names_ = true;
    }
  }
  for (int ii = 0; ii < static_cast<int>(h.interfaces.size()); ii++) {
    name_entry &e = names_[h.interfaces[ii].name];
    if (e.iface < 0) e.iface = ii;
  }
  built_ = shape_of(h);
  valid_ = true;
}

bool host_index::port_named(const host &h, const name_entry &e, std::string_view name) const {
  return e.adapter >= 0 && static_cast<size_t>(e.adapter) < h.adapters.size() &&
         static_cast<size_t>(e.port) < h.adapters[e.adapter].ports.size() &&
         h.adapters[e.adapter].ports[e.port].name == name;
}

bool host_index::iface_named(const host &h, const name_entry &e, std::string_view name) const {
  return e.iface >= 0 && static_cast<size_t>(e.iface) < h.interfaces.size() && h.interfaces[e.iface].name == name;
}

// The entry for a name, checked; built again once when it does not hold.
bool host_index::lookup(const host &h, std::string_view name, name_entry *out) {
  ensure(h);
  for (int attempt = 0; attempt < 2; attempt++) {
    auto it = names_.find(std::string(name));
    if (it != names_.end()) {
      name_entry e = it->second;
      // An entry can hold both a port and an interface of the same name; each slot that is filled
      // must still carry that name.
      bool port_ok = e.adapter < 0 || port_named(h, e, name);
      bool iface_ok = e.iface < 0 || iface_named(h, e, name);
      if (port_ok && iface_ok) {
        *out = e;
        return true;
      }
    }
    if (attempt == 0) rebuild(h);
  }
  return false;
}

bool host_index::find_netdev(host &h, std::string_view name, netdev *out) {
  *out = netdev{};
  name_entry e;
  if (!lookup(h, name, &e)) return false;
  // While the driver is loaded, a port takes precedence over an interface of the same name.
  if (h.driver_loaded && e.adapter >= 0) {
    out->a = &h.adapters[e.adapter];
    out->p = &out->a->ports[e.port];
    return true;
  }
  if (e.iface < 0) return false;
  interface &i = h.interfaces[e.iface];
  out->i = &i;
  name_entry under;
  // A VLAN interface also reports the port it sits on, when vlan_of names a port and the driver is
  // loaded.
  if (i.kind == iface_kind::vlan && h.driver_loaded && lookup(h, i.vlan_of, &under) && under.adapter >= 0) {
    out->a = &h.adapters[under.adapter];
    out->p = &out->a->ports[under.port];
  }
  return true;
}

bool host_index::find_function(const host &h, unsigned domain, unsigned bus, unsigned device, unsigned function,
                               int *ai, int *pi) {
  ensure(h);
  for (int attempt = 0; attempt < 2; attempt++) {
    auto it = functions_.find(pack_function(domain, bus, device, function));
    if (it != functions_.end()) {
      auto [a, p] = it->second;
      if (static_cast<size_t>(p) < h.adapters[a].ports.size()) {
        const adapter &ad = h.adapters[a];
        const port &po = ad.ports[p];
        // The full address is compared again because a port's device or function may have been
        // edited in place since the index was built.
        if (ad.domain == domain && ad.bus == bus && po.device == device && po.function == function) {
          *ai = a, *pi = p;
          return true;
        }
      }
    }
    if (attempt == 0) rebuild(h);
  }
  return false;
}

std::vector<int> host_index::adapters_on_bus(const host &h, unsigned domain, unsigned bus) {
  ensure(h);
  auto it = buses_.find(pack_bus(domain, bus));
  std::vector<int> out;
  bool stale = false;
  if (it != buses_.end())
    for (int ai : it->second) {
      // An adapter that has moved off this bus makes the list stale, and the list is then rebuilt.
      if (h.adapters[ai].domain != domain || h.adapters[ai].bus != bus) stale = true;
      else out.push_back(ai);
    }
  if (!stale && !out.empty()) return out;
  // A miss may be an adapter moved since: look again from a fresh index.
  rebuild(h);
  it = buses_.find(pack_bus(domain, bus));
  return it == buses_.end() ? std::vector<int>{} : it->second;
}

unsigned host_index::interface_index(const host &h, std::string_view name) {
  name_entry e;
  if (!lookup(h, name, &e)) return 0;
  if (e.iface >= 0) return static_cast<unsigned>(e.iface) + 1;
  // Interfaces are numbered 1 to N, and ports follow in model order. With 3 interfaces and earlier
  // adapters holding 2 and 4 ports, port 1 of adapter 2 gets 3 + 1 + 6 + 1 = 11.
  return static_cast<unsigned>(h.interfaces.size()) + 1 + ports_before_[e.adapter] + static_cast<unsigned>(e.port);
}

bool host_index::odd_port_names(const host &h) {
  ensure(h);
  return odd_names_;
}

void host_index::rebuild_mtd(const host &h) {
  mtd_.clear();
  for (int ai = 0; ai < static_cast<int>(h.adapters.size()); ai++)
    for (int pi = 0; pi < static_cast<int>(h.adapters[ai].partitions.size()); pi++)
      if (is_mtd_device(h, ai, pi)) mtd_.emplace_back(ai, pi);
  mtd_valid_ = true;
}

size_t host_index::mtd_device_count(const host &h) {
  if (!mtd_enabled(h)) return 0;
  ensure(h);
  if (!mtd_valid_) rebuild_mtd(h);
  return mtd_.size();
}

bool host_index::find_mtd_device(const host &h, size_t num, mtd_device *out) {
  if (!mtd_enabled(h)) return false;
  ensure(h);
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!mtd_valid_) rebuild_mtd(h);
    // The cached entry is checked again; if that partition no longer qualifies, the list is
    // dropped and built once more.
    if (num < mtd_.size() && is_mtd_device(h, mtd_[num].first, mtd_[num].second)) {
      *out = mtd_device_at(h, mtd_[num].first, mtd_[num].second);
      return true;
    }
    mtd_valid_ = false;
  }
  return false;
}

int host_index::partition_of_type(const adapter &a, uint32_t type) {
  type_map &m = types_[&a];
  if (m.partitions != a.partitions.data() || m.count != a.partitions.size()) {
    m.by_type.clear();
    // The walk goes backwards so that, of several partitions of one type, the lowest index is
    // stored last and wins.
    for (int pi = static_cast<int>(a.partitions.size()) - 1; pi >= 0; pi--) m.by_type[a.partitions[pi].mcdi_type] = pi;
    m.partitions = a.partitions.data();
    m.count = a.partitions.size();
  }
  auto it = m.by_type.find(type);
  if (it == m.by_type.end()) return -1;
  if (a.partitions[it->second].mcdi_type == type) return it->second;
  // A type changed in place since: the walk the index stands for.
  m.partitions = nullptr;
  for (int pi = 0; pi < static_cast<int>(a.partitions.size()); pi++)
    if (a.partitions[pi].mcdi_type == type) return pi;
  return -1;
}

}  // namespace sim
