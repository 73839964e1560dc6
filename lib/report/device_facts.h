// What the JSON documents of both tools say about the host, an adapter and
// a port, and the members that write it. Fixed vocabulary only: no text
// here is translated.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "device/zqu_device.h"
#include "report/json_writer.h"

// The system's name and kernel release (uname through the seam); empty when
// it cannot be read.
struct host_facts {
  std::string system;
  std::string kernel;
};
host_facts read_host_facts();
// "host": {"system": ..., "kernel": ...}
void write_host_member(json_writer &w, const host_facts &host);

// The controller generation in lower case ("dorran2"), or null for IDs that
// name none.
const char *adapter_kind_name(const zqu_device *dev);

// The product name in the identifier string of the adapter's VPD, or empty
// when there is none (or the VPD cannot be read here, as on ESXi).
std::string adapter_product_name(zqu_device *dev);
// The same, from VPD bytes already read.
std::string vpd_identifier_string(std::span<const uint8_t> vpd);

// An adapter as the documents name it, copied out of its master port so
// that it outlives the port array.
struct adapter_facts {
  std::string pci_address;  // domain:bus:device of the master port
  const char *kind = nullptr;
  std::string serial;
  std::string name;
};
// Reads the product name from the VPD.
adapter_facts describe_adapter(zqu_device *master);
// "pci_address", "kind", "serial", "name"; null for what is not known.
void write_adapter_members(json_writer &w, const adapter_facts &adapter);

struct port_facts {
  std::string interface;
  std::string mac;
  std::string pci_address;
  int pci_function = -1;  // -1: the address does not split
};
port_facts describe_port(const zqu_device *dev);
// "interface", "mac", "pci_address", "pci_function".
void write_port_members(json_writer &w, const port_facts &port);
// The members "errno" (its name) and "message" (its description).
void write_errno_members(json_writer &w, int err);
