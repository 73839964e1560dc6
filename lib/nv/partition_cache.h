// Partition contents a tool run has read, kept so that no partition is read
// from flash twice for the same contents (the most recent few, enough for
// the ports of an adapter, which the tools visit one after the other): a C7A2 adapter's dynamic
// configuration, which every port opens, and its bundle metadata, which
// every version lookup consults. A partition shared by an adapter's ports
// is kept once for the adapter; one per port (Brena's dynamic
// configuration) once for the port.
//
// Kept only in a run that keeps host facts; a partition's contents are
// dropped when the run writes it. The run is the port's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/run_context.h"
#include "device/zqu_device.h"
#include "nv/nv.h"

enum class partition_owner { adapter, port };

// The whole partition that nv (opened on dev for type, subtype) reaches, as
// on flash: from the cache when this run has read it already, else read
// through nv and kept. Null with errno when the read fails (nothing kept).
// The bytes stay valid until the next lookup, store or drop.
const uint8_t *partition_cache_read(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                                    partition_owner owner);

// Whether the first want bytes (at most 16) of the partition can be read
// through nv: a port's probe before it opens the partition. Reads the
// route's first command's worth and keeps it, so that the read of the whole
// that follows goes on from there and each byte is read once.
bool partition_cache_probe(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype,
                           partition_owner owner, size_t want);

// The run is about to write (type, subtype), on whichever adapter: its
// contents are dropped, and with a bundle its metadata, which describes it.
void partition_cache_forget_written(run_context *run, nv_part_type type, unsigned subtype);
