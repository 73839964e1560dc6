// What the inventory writes for one port: the versions read from its dynamic
// configuration, as a text block or as the Ulvo XML inventory's elements.
#pragma once

#include <cstddef>
#include <ctime>

#include "config/dynamic_cfg.h"
#include "device/zqu_device.h"
#include "firmware/firmware_version.h"
#include "report/ulvo_devices.h"

namespace zqinventory {

struct firmware_versions {
  firmware_version bootrom_version;
  firmware_version mc_version;
  firmware_version mum_version;
  firmware_version uefi_version;
  firmware_version bundle_version;
};

// False when the bundle version is kept where this port cannot read it (the
// adapter's bundle metadata, reached through another port or unreadable):
// the version then given is only the configuration's own record.
bool get_firmware_versions(dynamic_cfg_context *dynamic_cfg, firmware_versions *versions);

// The text of one version (VERSION_STRING_SIZE bytes): "unknown" for the
// null version, "iPXE" for an iPXE boot image, else a.b.c.d, with a leading
// "v" when with_v is set.
char *version_string(char *buf, firmware_version ver, bool with_v);

void print_human_readable_versions(const zqu_device *dev, const firmware_versions *versions);

// The Device element of a port that stands for a listed adapter; -1 (nothing
// written) when it stands for none or its PCI address does not split into
// bus, device and function.
int print_ulvo_adapter_info(const zqu_device *dev, const firmware_versions *versions);

// The failure block of a run that cannot reach the adapters, and its Message
// id: the collector reads the result by it.
enum ulvo_inventory_message_id : int { ULVO_INVENTORY_MSG_ACCESS_FAILED = 1 };
void print_ulvo_access_failure();

// The XML declaration and the root start tag at the given time; with
// empty_tag the root element closes at once, making the whole document.
void print_inventory_xml_opening(bool empty_tag, time_t now);
void print_inventory_xml_closing();

}  // namespace zqinventory
