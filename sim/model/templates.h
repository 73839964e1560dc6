// Built-in hosts that a host directory is created from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace sim {

// The templates that take no parameter, each a name make_template accepts.
std::vector<std::string> template_names();
// What --templates lists: those names and the parametrised forms
// ("wide:N", made by make_template as "wide:8", "wide:128", ...).
std::vector<std::string> template_forms();
// The most adapters a "wide:N" host has.
constexpr unsigned max_wide_adapters = 1024;
// One line telling what the template holds (for --templates).
std::string template_summary(std::string_view name);
// Whether make_template accepts the name, without making the host.
bool is_template_name(std::string_view name);
// Fills *out with the named template; false for an unknown name.
bool make_template(std::string_view name, host *out);

}  // namespace sim
