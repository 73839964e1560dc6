// What each controller generation carries: the partition set and the
// controller's partition-type numbering, for templates and tests.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace sim {

enum class generation { brena, calder, dorran, dorran2 };

// The generation digit of the device id: 0x800 Brena, 0x900 Calder, 0xA00
// Dorran, 0xB00 Dorran2.
unsigned generation_of(const adapter &a);
// Calder onwards: configuration kept in C7A2 segment chains, and a
// controller that gives the write size and answers metadata requests.
bool is_c7a2(const adapter &a);

// An adapter on (domain 0, bus); the generation follows from the device id, with vendor and subsystem vendor 0x1924.
adapter make_adapter(unsigned bus, uint16_t device_id, uint16_t subsys_device_id);

// Replaces the adapter's partitions by its generation's set (taken from the
// device id), erased (0xFF). Call after the ports are in place: per-port
// partitions are made for each port.
void add_partitions(adapter *a);

// A partition filled with 0xFF.
partition make_partition(unsigned kind, unsigned subtype, uint32_t mcdi_type, uint32_t size,
                         uint32_t erase_size, uint32_t write_size, bool mtd,
                         std::vector<unsigned> ports = {});

}  // namespace sim
