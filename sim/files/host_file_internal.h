// What loading a host file is made of, shared by host_file.cpp and the
// readers of host.json's parts. Failures are thrown as host_file_error and
// caught by load_host.
#pragma once

#include "files/host_json_reader.h"
#include "model/model.h"

namespace sim {

// The model that host.json describes, every member checked.
void read_host_file(const host_json &j, host *h);

// Applies the "recorded" members (see docs/zqsim.md) to the loaded host's
// flash: the adapters of `j` are those of `h`, in order.
void apply_recorded(const host_json &j, host *h);

}  // namespace sim
