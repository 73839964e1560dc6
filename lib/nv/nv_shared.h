// Finding the port of an adapter through which a partition can be opened:
// much of an adapter's flash exists once and answers through one port only.
#pragma once

#include "device/zqu_device.h"
#include "nv/nv.h"

// Opens (type, subtype) through dev or, failing that (or with ignore_dev),
// through another port of its adapter, in list order from the master. On
// success *dev_opened is the port used; on failure it is left untouched and
// errno is the last open's.
nv_context *nv_open_ports(const zqu_device *dev, nv_part_type type, unsigned subtype, const zqu_device **dev_opened,
                          bool ignore_dev);

// The port through which (type, subtype) opens, or null.
const zqu_device *zqu_get_nv_device(const zqu_device *dev, nv_part_type type, unsigned subtype);
