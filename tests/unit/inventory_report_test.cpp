// The inventory's Device element, which names the adapter by its PCI bus,
// device and function: a port whose address does not split into them stands
// for no Device and writes nothing, rather than a half element.
#include "inventory_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

zqu_device listed_master(const char *pci_addr) {
  zqu_device dev;
  std::memset(&dev, 0, sizeof dev);
  dev.pci_device_id = 0x19240B03;
  dev.pci_subsystem_id = 0x1924802C;
  std::snprintf(dev.pci_addr, sizeof dev.pci_addr, "%s", pci_addr);
  return dev;
}

}  // namespace

TEST(InventoryReport, DeviceElementNeedsASplittablePciAddress) {
  const zqinventory::firmware_versions versions{{5, 1, 0, 1004}, {7, 6, 1, 1006}, {}, {}, {7, 6, 1, 1006}};
  struct row {
    const char *pci_addr;
    int result;
    std::string out;
  } rows[] = {
      {"0000:81:1c.1", 0,
       "\t<Device vendorID=\"1924\" deviceID=\"0b03\" subDeviceID=\"802c\" subVendorID=\"1924\" bus=\"81\" "
       "device=\"1c\" function=\"1\" display=\"Zenthra Q520-25G Adapter\">\n"
       "\t\t<Application componentType=\"FRMW\" version=\"7.6.1\" display=\"Application Firmware\"/>\n"
       "\t</Device>\n"},
      {"", -1, ""},
      {"0000:81", -1, ""},
      {"not-a-pci-address", -1, ""},
  };
  for (const row &r : rows) {
    zqu_device dev = listed_master(r.pci_addr);
    dev.master_port = &dev;
    testing::internal::CaptureStdout();
    int result = zqinventory::print_ulvo_adapter_info(&dev, &versions);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.pci_addr;
    EXPECT_EQ(result, r.result) << r.pci_addr;
  }
}
