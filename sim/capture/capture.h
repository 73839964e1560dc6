// Capture: reads a host, real or simulated, into a model that zqsim can
// replay. It goes only through the OS seam and only along the routes the
// tools take (their enumeration, VPD reading and NV access), so it needs
// the rights the tools need and changes nothing the tools would not change
// to read: it never erases, writes or resets an adapter.
#pragma once

#include <cstdint>
#include <string>

#include "model/model.h"

namespace sim {

struct capture_options {
  // Read every partition; without it only the configurations (dynamic and
  // static configuration, boot ROM configuration, their factory defaults,
  // bundle metadata, the status record) are read and the rest is captured
  // as erased flash.
  bool flash = false;
};

// Reads the host behind sys::host() into *out. Partitions it cannot read are
// named on standard error and captured erased. False with *err when there is
// nothing to capture: not root, no driver, no interface list.
bool capture_host(const capture_options &o, host *out, std::string *err);

// Replaces the MAC addresses and adapter serial numbers of a captured host,
// in its model and in its configuration partitions, consistently: one value
// gets one replacement wherever and in whatever form it appears (anonymise_forms.h),
// replacements keep the value's format (a MAC its maker's prefix, a serial
// its length, character classes and the letters its format fixes) and never
// collide. A serial is every one the tools can read from any VPD image,
// whatever its checksum or resource order. Checksums that held over the old
// values are brought up to date. Replacements are drawn from `seed`, so they
// cannot be traced back without it. Then the output is searched for every
// form of every old value: false, with the file it would be saved to in
// *left_in ("host.json" or a flash file), when one is left.
bool anonymise(host *h, uint64_t seed, std::string *left_in);

}  // namespace sim
