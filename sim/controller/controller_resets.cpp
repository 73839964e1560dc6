// What the driver does when asked to reset the adapter (the standard ethtool
// reset or its private request), to program the CPLD or to reset the HXE.
// Each lands in the event log; refusals come from the host's driver options
// and from injected faults.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "kernel/kernel.h"
#include "kernel/netdev.h"

namespace sim {

namespace {

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

uint32_t payload_word(const uint8_t *payload) {
  uint32_t v;
  std::memcpy(&v, payload, sizeof v);
  return v;
}

}  // namespace

// The controller reboots: updates it had started are gone with it.
void kernel::reset_adapter(adapter &a, const std::string &name, const char *how, uint32_t flags) {
  for (auto it = nv_updates_.begin(); it != nv_updates_.end();) it = it->first == &a ? nv_updates_.erase(it) : std::next(it);
  // The request returns once the controller is back.
  time_.work(device_costs_of(a).reset);
  time_.least(device_costs_of(a).reset);
  log_.add("reset", name + " " + how + " " + hex(flags));
  // The rebooted controller runs what was written and may answer and hold
  // its partitions otherwise: for the least run, too, its answers and
  // contents are news again.
  for (const port &p : a.ports) {
    const std::string prefix = p.name + " ";
    for (auto it = asked_.lower_bound(prefix); it != asked_.end() && it->rfind(prefix, 0) == 0;) it = asked_.erase(it);
  }
  const int ai = static_cast<int>(&a - h_.adapters.data());
  for (size_t pi = 0; pi < a.partitions.size(); pi++) traffic_.changed(ai, static_cast<int>(pi));
  note_change();
}

int kernel::ethtool_reset(const std::string &name, void *data) {
  netdev dev;
  index_.find_netdev(h_, name, &dev);
  if (dev.i || !dev.p || !h_.driver_ethtool_reset) {
    errno = EOPNOTSUPP;
    return -1;
  }
  ethtool_value value;
  std::memcpy(&value, data, sizeof value);
  reset_adapter(*dev.a, name, "ethtool", value.data);
  // What is left in data is what was not reset: here, nothing.
  value.data = 0;
  std::memcpy(data, &value, sizeof value);
  return 0;
}

int kernel::zqx_action(const std::string &name, uint16_t cmd, uint8_t *payload) {
  netdev dev;
  index_.find_netdev(h_, name, &dev);
  uint32_t word = payload_word(payload);
  switch (cmd) {
    case ZQX_RESET_FLAGS: reset_adapter(*dev.a, name, "private", word); return 0;
    case ZQX_UPDATE_CPLD:
      log_.add("cpld", name + " update " + hex(word));
      note_change();
      return 0;
    case ZQX_HXE_RESET:
      log_.add("hxe", name + " flags " + hex(word));
      note_change();
      return 0;
    default: errno = EOPNOTSUPP; return -1;
  }
}

}  // namespace sim
