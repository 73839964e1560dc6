// Which ports a run takes up: every port, or the one that -i names, by MAC
// address, PCI address or interface name. Kept apart from the command line
// because how an operator may name a port grows; the port loop only asks
// whether a port is a candidate.
#pragma once

#include "base/run_context.h"
#include "base/utils.h"
#include "device/zqu_device.h"

class update_results;

enum class selection { by_name, by_mac, by_pci_addr, all_ports };

struct port_selection {
  selection select = selection::all_ports;
  const char *if_name = nullptr;             // -i as given; the port's name when by name
  char mac_addr[MAC_ADDR_TEXT_SIZE] = "";    // the normalised text when by MAC
  pci_addr_nums pci_addr{};                  // when by PCI address
};

// Decides how -i selects (all ports when adapter_text is null): 0, or the
// exit code after the failure was reported on standard error and, when
// kept, in the results.
int select_ports(const run_context *this_run, const char *adapter_text, port_selection *sel,
                 update_results *results);

bool is_candidate(const port_selection &sel, const zqu_device &dev);

// When no port was a candidate: for a selection by MAC or PCI address, says
// that no adapter has it and returns the exit code (2); otherwise 0, and
// the caller says that no adapter was found.
int report_address_unmatched(const port_selection &sel, update_results *results);
