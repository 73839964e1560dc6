// Which ports a run takes up: every port, or the one that -i names, by MAC
// address or by interface name. Kept apart from the command line because
// how an operator may name a port grows; the port loop only asks whether a
// port is a candidate.
#pragma once

#include "base/run_context.h"
#include "base/utils.h"
#include "device/zqu_device.h"

class update_results;

enum class selection { by_name, by_mac, all_ports };

struct port_selection {
  selection select = selection::all_ports;
  const char *if_name = nullptr;             // -i as given; the port's name when by name
  char mac_addr[MAC_ADDR_TEXT_SIZE] = "";    // the normalised text when by MAC
};

// Decides how -i selects (all ports when adapter_text is null): 0, or the
// exit code after the failure was reported on standard error and, when
// kept, in the results.
int select_ports(const run_context *this_run, const char *adapter_text, port_selection *sel,
                 update_results *results);

bool is_candidate(const port_selection &sel, const zqu_device &dev);
