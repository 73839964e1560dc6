/*
 * Reads a port's five firmware versions from its dynamic configuration and prints them either as a
 * translated text block or as elements of the XML inventory. get_firmware_versions fills a
 * firmware_versions, which the text printer and the Device printer then format through
 * version_string or get_version_for_ulvo. The XML printers write only fragments.
 * print_inventory_xml_opening has to come before any Device or failure element, and
 * print_inventory_xml_closing after the last one, unless the opening was written as an empty tag.
 */
#include "inventory_report.h"

#include <cstdio>

#include "base/messages.h"
#include "report/xml_text.h"

namespace zqinventory {

namespace {

constexpr int COLLECTOR_MAJOR = 7;
constexpr int COLLECTOR_MINOR = 6;
constexpr int COLLECTOR_PATCH = 1;

// The label is translated here, and %-19s pads it to 19 columns so the values line up; a longer
// translation just pushes its value to the right.
void print_version_line(const char *label, const char *text) { std::printf("    %-19s %s\n", zq_text(label), text); }

}  // namespace

bool get_firmware_versions(dynamic_cfg_context *dynamic_cfg, firmware_versions *versions) {
  versions->bootrom_version = dynamic_cfg_get_version(dynamic_cfg, IMAGE_TYPE_BOOTROM);
  versions->mc_version = dynamic_cfg_get_version(dynamic_cfg, IMAGE_TYPE_MCFW);
  versions->mum_version = dynamic_cfg_get_version(dynamic_cfg, IMAGE_TYPE_MUMFW);
  versions->uefi_version = dynamic_cfg_get_version(dynamic_cfg, IMAGE_TYPE_UEFIROM);
  // Only the bundle read reports a status; the other four versions are taken as returned, so the
  // result speaks for the bundle alone.
  return dynamic_cfg_read_version(dynamic_cfg, IMAGE_TYPE_BUNDLE, &versions->bundle_version) == 0;
}

char *version_string(char *buf, firmware_version ver, bool with_v) {
  if (version_is_ipxe(ver)) {
    std::snprintf(buf, VERSION_STRING_SIZE, "%s", zq_text("iPXE"));
    return buf;
  }
  return ::version_string(buf, ver, with_v);
}

void print_human_readable_versions(const zqu_device *dev, const firmware_versions *versions) {
  // One buffer serves every line: each version_string result is printed before the next call
  // overwrites it.
  char buf[VERSION_STRING_SIZE];
  std::putchar('\n');
  std::printf(zq_text("%1$s - MAC: %2$s\n"), dev->netif_name, dev->mac_addr);
  print_version_line(zq_text_noop("MUM version:"), zqinventory::version_string(buf, versions->mum_version, true));
  print_version_line(zq_text_noop("UEFI ROM version:"), zqinventory::version_string(buf, versions->uefi_version, true));
  // An iPXE boot ROM is named as such in every language.
  print_version_line(zq_text_noop("Boot ROM version:"), version_is_ipxe(versions->bootrom_version)
                                              ? "iPXE"
                                              : zqinventory::version_string(buf, versions->bootrom_version, true));
  print_version_line(zq_text_noop("Controller version:"), zqinventory::version_string(buf, versions->mc_version, true));
  print_version_line(zq_text_noop("Bundle version:"), zqinventory::version_string(buf, versions->bundle_version, true));
}

int print_ulvo_adapter_info(const zqu_device *dev, const firmware_versions *versions) {
  const ulvo_device *row = get_ulvo_device(dev);
  // The PCI address is split only when the device is listed; either lookup failing leaves addr
  // empty, and nothing is printed.
  std::optional<pci_addr_nums> addr = row ? get_pci_addr_nums(dev->pci_addr) : std::nullopt;
  if (!addr) return -1;
  std::printf(
      "\t<Device vendorID=\"%04x\" deviceID=\"%04x\" subDeviceID=\"%04x\" subVendorID=\"%04x\" bus=\"%x\" "
      "device=\"%x\" function=\"%x\" display=\"%s\">\n",
      row->vendor_id, row->device_id, row->sub_device_id, row->sub_vendor_id, addr->bus, addr->device, addr->function,
      xml_escape(row->display_name).c_str());
  std::printf("\t\t<Application componentType=\"FRMW\" version=\"%s\" display=\"Application Firmware\"/>\n",
              xml_escape(get_version_for_ulvo(versions->bundle_version, false)).c_str());
  std::fputs("\t</Device>\n", stdout);
  return 0;
}

void print_ulvo_access_failure() {
  std::fputs("\t<SPStatus result=\"false\">\n", stdout);
  std::printf("\t\t<Message id=\"%d\">Device cannot be accessed. Please try running this utility as root.</Message>\n",
              ULVO_INVENTORY_MSG_ACCESS_FAILED);
  std::fputs("\t</SPStatus>\n", stdout);
}

void print_inventory_xml_opening(bool empty_tag, time_t now) {
  // If gmtime_r fails, stamp stays empty and the timeStamp attribute is written empty; otherwise
  // it holds the UTC date, a T, the time and a Z.
  char stamp[32] = "";
  struct tm utc;
  if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
  std::printf(
      "<SVMInventory lang=\"en\" schemaVersion=\"2.9\" inventoryCollectorName=\"zqinventory\" "
      "inventoryCollectorVersion=\"%d.%d.%d\" timeStamp=\"%s\" %s>\n",
      COLLECTOR_MAJOR, COLLECTOR_MINOR, COLLECTOR_PATCH, xml_escape(stamp).c_str(), empty_tag ? "/" : "");
}

void print_inventory_xml_closing() { std::fputs("</SVMInventory>\n", stdout); }

}  // namespace zqinventory
