// The readable, deterministic description that `zqsim --show` prints.
#pragma once

#include <string>

#include "model/model.h"

namespace sim {

std::string describe(const host &h);
// "Brena", "Dorran2", ... from bits 8 to 11 of the device id.
const char *generation_name(uint16_t device_id);

}  // namespace sim
