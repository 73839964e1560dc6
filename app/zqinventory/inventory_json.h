// What an inventory run read, kept for its JSON document (--json): every
// port, grouped by adapter, with the five versions the text block shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "inventory_report.h"
#include "report/device_facts.h"

namespace zqinventory {

class inventory_results {
 public:
  struct port {
    port_facts facts;
    bool accessible = true;
    bool read = false;  // the versions below were read
    int error = 0;      // errno when its configuration could not be opened
    firmware_versions versions{};
  };

  // The record of a port, its adapter added on first mention; stable while
  // the run lasts.
  port &take_up(zqu_device *dev) { return ports_.take_up(dev); }
  // A failure that ended the run: errno (0 when none stands behind it) and
  // a message in fixed English.
  void fail(int err, std::string message);

  bool failed() const;
  std::string document() const;

 private:
  ports_by_adapter<port> ports_;
  bool failed_ = false;
  int error_ = 0;
  std::string message_;
};

}  // namespace zqinventory
