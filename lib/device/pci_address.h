// PCI function addresses: the full form the driver reports for a port,
// which the tools build sysfs paths and state file names from, and the
// shorter forms an operator types after -i, as lspci prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The numbers of a PCI address "domain:bus:device.function".
struct pci_addr_nums {
  unsigned domain;
  unsigned bus;
  unsigned device;
  unsigned function;
  bool operator==(const pci_addr_nums &) const = default;
};

// The driver's form and nothing else: "0000:04:00.0", a domain of 4 to 8
// hexadecimal digits, 2 each for bus and device (at most 1f), a function
// from 0 to 7. Anything more or less is no address: the text becomes a path.
std::optional<pci_addr_nums> pci_addr_from_driver(std::string_view text);

// An operator's form: "0000:04:00.0" or, without the domain, "04:00.0"
// (domain 0), digits in either case.
std::optional<pci_addr_nums> pci_addr_from_operator(std::string_view text);

// The driver's form of the numbers: "0000:04:00.0".
std::string pci_addr_text(const pci_addr_nums &n);
