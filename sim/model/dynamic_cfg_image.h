// The configuration partitions' contents, as an adapter's firmware and the
// maker's tools leave them: static configurations holding the adapter's VPD,
// dynamic configurations with recorded firmware versions and version
// strings, and the bundle metadata of the adapters that have one.
//
// Built from the layouts with the library's TLV and VPD routines, not with
// the dynamic configuration code that the tools run, so that tests of that
// code compare it against an independent writer and reader.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

namespace sim {

// Firmware kinds as a host file names them, in the order --show lists them:
// mcfw, bootrom, uefi, mumfw, bundle, phy, fpga, fpgadiag, fcfw, cpld.
const std::vector<std::string> &recorded_kind_names();

// What to record for one port. Versions are "a.b.c.d" by kind name; strings
// by dynamic VPD keyword ("VD", "V0", "V1", "V3", "V6", ...); a string
// without a value deletes the keyword.
struct recorded_set {
  std::vector<std::pair<std::string, std::string>> versions;
  std::vector<std::pair<std::string, std::optional<std::string>>> strings;
};

// Records into the dynamic configuration the port reaches (shared by the
// ports of a C7A2 adapter; in every segment of its chain), making an empty
// configuration first when the partition holds none. False with *err for an
// unknown kind, a bad version text or keyword, a kind the generation keeps
// no record of, or no room.
bool record_port(adapter *a, size_t port, const recorded_set &r, std::string *err);

// Component versions of the adapter's bundle metadata partition (made when
// it holds none). False with *err as above, or when there is no such partition.
bool record_bundle(adapter *a, const std::vector<std::pair<std::string, std::string>> &versions, std::string *err);

// Static configurations holding the adapter's VPD image: Brena's header and
// VPD area per port, C7A2's TLV partition with one VPD item per port.
void write_static_cfg(adapter *a);

// For the templates: static configurations, and dynamic configurations
// (two segments on C7A2 adapters) recording a plausible firmware set, with
// bundle metadata where the adapter has the partition.
void add_configurations(adapter *a);

// One line of text per port for --show: the versions and strings recorded
// for it, "none", or "unreadable" when the partition holds no configuration.
std::string recorded_text(const adapter &a, size_t port);
// The bundle metadata's versions, or "" when the adapter has none recorded.
std::string bundle_text(const adapter &a);

}  // namespace sim
