// What the virtual kernel looks up by name or address at nearly every call
// (an interface by its name, a PCI function by its address, an MTD device by
// its number, a controller partition by its type), indexed so that a call
// costs the same on a host of one port or of twenty thousand.
//
// The model stays plain data that tests may edit between calls, so the
// index never trusts itself: every answer is checked against the model
// before it is given, and the index is built again when the check fails,
// when the vectors it points into have moved or changed size, or on a miss.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/mtd_devices.h"
#include "kernel/netdev.h"
#include "model/model.h"

namespace sim {

class host_index {
 public:
  // As find_netdev: the driver's port of that name (while the driver is
  // loaded), else another interface of that name.
  bool find_netdev(host &h, std::string_view name, netdev *out);
  // The adapter and port at a PCI address; false when there is none.
  bool find_function(const host &h, unsigned domain, unsigned bus, unsigned device, unsigned function, int *ai,
                     int *pi);
  // The adapters on a PCI bus, in model order.
  std::vector<int> adapters_on_bus(const host &h, unsigned domain, unsigned bus);
  // The kernel's interface number: the host's own interfaces first, then
  // the ports; 0 for an unknown name.
  unsigned interface_index(const host &h, std::string_view name);
  // Whether some port's name holds a "/" (such a name makes deeper sysfs
  // entries, which only a walk over every port finds).
  bool odd_port_names(const host &h);
  // The MTD devices (mtd_devices.h), without naming every one.
  size_t mtd_device_count(const host &h);
  bool find_mtd_device(const host &h, size_t num, mtd_device *out);
  // The partition of the adapter with this controller type: its index in
  // adapter::partitions, or -1.
  int partition_of_type(const adapter &a, uint32_t type);

 private:
  struct name_entry {
    int adapter = -1, port = -1;  // a port of that name
    int iface = -1;               // an interface of that name
  };
  // The shape of the model the index was built from: a change of any of it
  // means the index no longer points where the model is.
  struct shape {
    const void *adapters = nullptr, *interfaces = nullptr;
    size_t adapter_count = 0, interface_count = 0;
    bool operator==(const shape &) const = default;
  };
  static shape shape_of(const host &h);
  void ensure(const host &h);
  void rebuild(const host &h);
  void rebuild_mtd(const host &h);
  bool port_named(const host &h, const name_entry &e, std::string_view name) const;
  bool iface_named(const host &h, const name_entry &e, std::string_view name) const;
  bool lookup(const host &h, std::string_view name, name_entry *out);

  shape built_{};
  bool valid_ = false;
  bool odd_names_ = false;
  std::unordered_map<std::string, name_entry> names_;
  std::unordered_map<uint64_t, std::pair<int, int>> functions_;  // packed address -> adapter, port
  std::unordered_map<uint64_t, std::vector<int>> buses_;         // packed domain and bus -> adapters
  std::vector<unsigned> ports_before_;                            // per adapter: ports of the adapters before it

  bool mtd_valid_ = false;
  std::vector<std::pair<int, int>> mtd_;  // device number -> adapter, partition

  struct type_map {
    const void *partitions = nullptr;
    size_t count = 0;
    std::unordered_map<uint32_t, int> by_type;
  };
  std::unordered_map<const adapter *, type_map> types_;
};

}  // namespace sim
