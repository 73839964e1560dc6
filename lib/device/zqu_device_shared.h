// Grouping of enumerated ports into adapters, and the serial-number tests
// that decide which ports belong together.
#pragma once

#include "device/zqu_device.h"

// Links the ports of each adapter (same serial; without a serial, same PCI
// domain and bus) into one list headed by the lowest-addressed port. The
// array must already be sorted by PCI address.
void zqu_group_devices(zqu_device *pdevs, int ndevs);
void zqu_add_to_ports(zqu_device *dev, zqu_device *other);

// The port record that holds a list node.
zqu_device *zqu_device_from_node(zqu_sll *node);

// A grouped port without a serial: most likely a virtual function, whose VPD
// cannot be read.
bool zqu_maybe_vf(const zqu_device *dev);

bool zqu_is_korvane_serial(const char *serial_number);
