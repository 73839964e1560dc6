// errno values by name, so that host files and event lines read "EACCES"
// rather than a number that differs between systems.
#pragma once

#include <string>

namespace sim {

// "EIO" for 5; the decimal number for a value without a name here.
std::string errno_name(int err);
// Accepts a name from the table or a decimal number.
bool errno_from_name(const std::string &name, int *out);
// "EPERM, ENOENT, ...": every name of the table, for messages.
std::string errno_names();

}  // namespace sim
