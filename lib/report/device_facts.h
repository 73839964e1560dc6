// What the JSON documents of both tools say about the host, an adapter and
// a port, and the members that write it. Fixed vocabulary only: no text
// here is translated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "firmware/firmware_version.h"
#include "report/json_writer.h"

// Both tools' documents: raised only when a member changes meaning or goes
// away; new members may appear without it.
inline constexpr int JSON_SCHEMA_VERSION = 1;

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
// A version as automation compares it: "a.b.c.d", or null when none is known.
void version_value(json_writer &w, firmware_version v);
// The members "errno" (its name) and "message": what failed, in fixed
// English, or when that is not given the errno's description.
void write_errno_members(json_writer &w, int err, const std::string &message = {});
// "error": {"errno": its name, or null when the run's failure has no system
// error, "message": what the run said}.
void write_run_error_member(json_writer &w, int err, const std::string &message);

// The ports a document reports, grouped by adapter in the order first met,
// each adapter described once from its master port. Port is a record with a
// `facts` member (port_facts) and an `error` member (errno, 0 when none).
template <class Port>
class ports_by_adapter {
 public:
  struct adapter {
    const zqu_device *master;  // which ports belong here, while the run lasts
    adapter_facts facts;
    std::vector<std::unique_ptr<Port>> ports;
  };

  // The record of a port, its adapter added on first mention; stable while
  // the run lasts.
  Port &take_up(zqu_device *dev) {
    zqu_device *master = dev->master_port ? dev->master_port : dev;
    auto it = std::find_if(adapters_.begin(), adapters_.end(), [&](const adapter &a) { return a.master == master; });
    if (it == adapters_.end()) {
      adapters_.push_back({master, describe_adapter(master), {}});
      it = adapters_.end() - 1;
    }
    it->ports.push_back(std::make_unique<Port>());
    it->ports.back()->facts = describe_port(dev);
    return *it->ports.back();
  }

  bool any_port_failed() const {
    for (const adapter &a : adapters_)
      for (const auto &p : a.ports)
        if (p->error) return true;
    return false;
  }

  const std::vector<adapter> &adapters() const { return adapters_; }

  // "adapters": [...], each adapter's members and its "ports", every port
  // written by write_port(w, port).
  template <class WritePort>
  void write(json_writer &w, WritePort write_port) const {
    w.key("adapters").begin_array();
    for (const adapter &a : adapters_) {
      w.begin_object();
      write_adapter_members(w, a.facts);
      w.key("ports").begin_array();
      for (const auto &p : a.ports) write_port(w, *p);
      w.end_array();
      w.end_object();
    }
    w.end_array();
  }

 private:
  std::vector<adapter> adapters_;
};
