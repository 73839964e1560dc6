// zqsim --kernel-link: the backend of the real-kernel stage. The zqc test
// driver (tests/kernel/zqc) gives a Linux kernel the host's adapters; this
// side describes the host to it and answers what the tools ask of the
// driver from zqsim's models, so that one host directory drives both zqsim
// and a real kernel and the hosts the two leave can be compared.
// docs/kernel-stage.md describes the exchange (link_protocol.h).
#pragma once

#include <string>

#include "model/model.h"

namespace sim {

// Describes `h` to the driver and brings its interfaces up, then leaves a
// child process serving the driver's requests until it is sent SIGTERM,
// when it saves the host into `dir` (and the event log into `events_file`,
// when given) and exits. The parent prints the child's process id and
// returns 0 once the host is up, or says why not and returns 2.
int kernel_link(host &h, const std::string &dir, const std::string &events_file);

}  // namespace sim
