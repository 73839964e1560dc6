// A host directory: host.json (the model), flash/ (one file per partition)
// and state/ (the tools' state directory). Format: docs/zqsim.md.
//
// A host directory may come from anyone (a capture attached to a bug
// report), so loading reaches its files without following a link and
// refuses anything but regular files and real directories (host_dir.h), and
// host.json is checked member by member within the limits below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/model.h"
#include "model/templates.h"

namespace sim {

inline constexpr int host_file_format = 1;

// The documented limits of one host: beyond them a host file is refused,
// so that a hostile one stays cheap to load and to run the tools on.
inline constexpr size_t max_host_adapters = max_wide_adapters;
inline constexpr size_t max_adapter_ports = 1024;
inline constexpr size_t max_adapter_partitions = 256;
inline constexpr size_t max_host_interfaces = 1024;
// host.json is read whole before it is parsed. The widest template
// (wide:1024, two ports an adapter) writes 4.5 MB, and a port written out
// takes about 240 bytes, so 1024 adapters of 1024 ports come to some 250 MB:
// twice that leaves room for hand-written spacing and long texts, and still
// refuses a file that would exhaust memory before a member is checked.
inline constexpr uint64_t max_host_file_bytes = 512ull << 20;

// Loads the host in `dir`. The host remembers what it was loaded as, so
// that save_host writes only what a run changed. False with *err naming the
// file and what is wrong with it.
bool load_host(const std::string &dir, host *out, std::string *err);

// Saves the host into `dir`. A host that load_host gave from `dir` and that
// has not changed since (its clock aside) is not written at all; otherwise host.json
// is written, and each partition's flash file when it does not read as the
// partition's bytes already (erased flash needs no file). Fills in partition
// file names that were empty and makes state/. False with *err naming the
// file and the system error.
bool save_host(const std::string &dir, host &h, std::string *err);

// host.json's text for the host, as save_host writes it.
std::string host_file_text(const host &h);

// The flash file a partition is saved to: its own, or the name a save gives
// a partition that has none.
std::string flash_file_of(const adapter &a, size_t index, const partition &p);

}  // namespace sim
