// The readable, deterministic description that `zqsim --show` prints.
#pragma once

#include <string>

#include "model.h"

namespace sim {

std::string describe(const host &h);

}  // namespace sim
