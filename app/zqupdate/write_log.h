// One record in the system log for every firmware write, whatever its end,
// so that a host keeps its own account of what was flashed, when, and how
// it went, beyond the run's output.
#pragma once

#include <string>

#include "device/zqu_device.h"
#include "firmware/firmware_ops.h"
#include "firmware/firmware_version.h"

// The record's text, fixed English in key=value words: "firmware write:
// port=eth0 pci_address=0000:03:00.0 kind=mc subtype=37 old=7.6.1.1006
// new=7.8.0.1000 outcome=written", or "outcome=failed error=EIO", or, when
// the image went onto flash and a step after it failed (the adapter reset),
// "outcome=failed_after_write error=EIO". `err` is 0 for a write that
// succeeded.
std::string flash_write_record(const zqu_device *dev, const firmware_ops *op, firmware_version old_version,
                               firmware_version new_version, int err, bool after_write = false);

// Logs that record: notice for a write, error for a failure.
void log_flash_write(const zqu_device *dev, const firmware_ops *op, firmware_version old_version,
                     firmware_version new_version, int err, bool after_write = false);
