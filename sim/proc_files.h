// Contents of the generated procfs text files.
#pragma once

#include <string>

#include "model.h"

namespace sim {

std::string proc_devices(const host &h);
// Header line and one line per MTD device (mtd_devices.h).
std::string proc_mtd(const host &h);
std::string proc_vlan_config(const host &h);
std::string proc_vlan_entry(const host &h, const interface &vlan);

}  // namespace sim
