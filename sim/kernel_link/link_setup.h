// The host as the test driver takes it: its adapters' functions, the other
// interfaces, the MTD devices; then what the kernel makes of its own once
// the driver is up (VLANs, interfaces brought up).
#pragma once

#include <string>

#include "model/model.h"

namespace sim {

// Sends the host and the start over the link; false with *err.
bool describe_host(const host &h, int link_fd, std::string *err);

// The host's VLANs made with the kernel's own VLAN driver, and every
// interface whose flags say up brought up; false with *err.
bool raise_interfaces(const host &h, std::string *err);

}  // namespace sim
