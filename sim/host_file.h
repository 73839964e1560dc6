// A host directory: host.json (the model), flash/ (one file per partition)
// and state/ (the tools' state directory). Format: docs/zqsim.md.
#pragma once

#include <string>

#include "model.h"

namespace sim {

bool load_host(const std::string &dir, host *out, std::string *err);
// Writes host.json, every partition's flash file (naming new ones) and makes
// state/. Fills in partition file names that were empty.
bool save_host(const std::string &dir, host &h, std::string *err);

}  // namespace sim
