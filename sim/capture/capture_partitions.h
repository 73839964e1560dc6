// Capture of one adapter's flash: which partitions its ports reach, as the
// controller and "/proc/mtd" tell, and their contents, read through the
// library's NV layer.
#pragma once

#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "model/model.h"

namespace sim {

// Fills a->partitions (and what the probing shows of a->controller) for the
// adapter whose enumerated ports are `ports`, in the order of a->ports.
// `mtd_listed`: the host publishes MTD devices, so a partition missing from
// "/proc/mtd" is not one. Reads the configuration partitions, or all with
// `flash`.
// Kinds the adapter's own firmware and the tools keep data in, small enough
// to capture always; the rest is firmware, the same on every board.
bool is_configuration(unsigned kind);

void capture_partitions(const std::vector<const zqu_device *> &ports, bool mtd_listed, bool flash, adapter *a);

// The VPD image an adapter keeps a copy of in the static configuration that
// `port` reaches, or empty: what a host that cannot read PCI VPD (ESXi) has.
std::vector<uint8_t> static_cfg_vpd(const adapter &a, size_t port);

// A whole text file as the host gives it ("/proc/mtd", "/proc/devices"),
// through the seam; empty when it cannot be read, as an absent file means.
std::string read_host_text(const std::string &path);

}  // namespace sim
