// Built-in hosts that a host directory is created from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace sim {

std::vector<std::string> template_names();
// One line telling what the template holds (for --templates).
std::string template_summary(std::string_view name);
// Fills *out with the named template; false for an unknown name.
bool make_template(std::string_view name, host *out);

}  // namespace sim
