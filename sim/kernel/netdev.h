// Finding a network interface of the model by name, as the kernel's device
// lookup would: driver ports (only while the driver is loaded) and the other
// interfaces.
#pragma once

#include <span>
#include <string>

#include "model/model.h"

namespace sim {

struct netdev {
  adapter *a = nullptr;    // the adapter and port behind a port or a VLAN on one
  port *p = nullptr;
  interface *i = nullptr;  // set for interfaces that are not ports
};

bool find_netdev(host &h, const std::string &name, netdev *out);

// An ifreq name as the kernel reads it: at most 16 bytes, NUL-terminated
// within them; false when there is no NUL.
bool ifreq_name(const char *raw, std::string *name);

// Printable form of a name for the event log.
std::string printable_name(std::span<const char> raw);

}  // namespace sim
