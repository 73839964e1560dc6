#include "device/zqu_device_shared.h"

#include <cctype>
#include <cstddef>
#include <cstring>

zqu_device *zqu_device_from_node(zqu_sll *node) {
  auto *bytes = reinterpret_cast<char *>(node) - offsetof(zqu_device, ports);
  return reinterpret_cast<zqu_device *>(bytes);
}

void zqu_add_to_ports(zqu_device *dev, zqu_device *other) {
  zqu_sll *last = dev->ports.head;
  while (last->next) last = last->next;
  last->next = &other->ports;
  other->ports.next = nullptr;
  dev->ports_count++;
}

namespace {

// Ports without a serial (virtual functions, or adapters whose serial this
// host cannot read) belong together only when they sit on one PCI domain
// and bus: one adapter per bus, rather than every such port in one "adapter"
// whose master would answer for boards it is not on.
bool same_bus(const zqu_device *a, const zqu_device *b) {
  std::optional<pci_addr_nums> na = get_pci_addr_nums(a->pci_addr), nb = get_pci_addr_nums(b->pci_addr);
  if (!na || !nb) return na.has_value() == nb.has_value();
  return na->domain == nb->domain && na->bus == nb->bus;
}

bool same_adapter(const zqu_device *master, const zqu_device *other) {
  if (std::strcmp(other->serial_number, master->serial_number) != 0) return false;
  return master->serial_number[0] != '\0' || same_bus(master, other);
}

}  // namespace

void zqu_group_devices(zqu_device *pdevs, int ndevs) {
  for (int i = 0; i < ndevs; ++i) {
    zqu_device *master = &pdevs[i];
    if (master->master_port) continue;
    master->ports.head = &master->ports;
    master->ports.next = nullptr;
    master->ports_count = 1;
    master->master_port = master;
    for (int j = i + 1; j < ndevs; ++j) {
      zqu_device *other = &pdevs[j];
      if (other->master_port || !same_adapter(master, other)) continue;
      other->master_port = master;
      zqu_add_to_ports(master, other);
    }
  }
}

bool zqu_maybe_vf(const zqu_device *dev) { return dev->master_port && dev->serial_number[0] == '\0'; }

bool zqu_is_korvane_serial(const char *serial_number) {
  size_t len = std::strlen(serial_number);
  if (len == 24) {
    for (size_t i = 0; i < len; ++i)
      if (!std::isdigit(static_cast<unsigned char>(serial_number[i]))) return false;
    return true;
  }
  return len == 12 && serial_number[0] == 'S' && serial_number[5] == 'R';
}
