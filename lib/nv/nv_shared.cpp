/*
 * Opens a partition on the given port, then on each other port of its adapter by walking the
 * master's port list, and returns the first handle that opens. zqu_get_nv_device uses the same
 * walk only to learn which port answered, and closes the handle at once.
 */
#include "nv/nv_shared.h"

#include "device/zqu_device_shared.h"

nv_context *nv_open_ports(const zqu_device *dev, nv_part_type type, unsigned subtype, const zqu_device **dev_opened,
                          bool ignore_dev) {
  if (!ignore_dev) {
    if (nv_context *nv = nv_open(dev, type, subtype)) {
      *dev_opened = dev;
      return nv;
    }
  }
  const zqu_device *master = dev->master_port;
  if (!master) return nullptr;
  for (zqu_sll *node = master->ports.head; node; node = node->next) {
    const zqu_device *other = zqu_device_from_node(node);
    // The given port was already tried, or the caller asked to skip it.
    if (other == dev) continue;
    if (nv_context *nv = nv_open(other, type, subtype)) {
      *dev_opened = other;
      return nv;
    }
  }
  return nullptr;
}

const zqu_device *zqu_get_nv_device(const zqu_device *dev, nv_part_type type, unsigned subtype) {
  const zqu_device *found = nullptr;
  nv_context *nv = nv_open_ports(dev, type, subtype, &found, false);
  if (!nv) return nullptr;
  nv_close(nv);
  return found;
}
