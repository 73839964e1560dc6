/*
 * Prints the tool's help text and its version output, which includes the network driver's version
 * read through the first enumerated port.
 */
#include "inventory_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/utils.h"
#include "device/zqu_device.h"

namespace zqinventory {

namespace {

constexpr const char *long_prefix = "--";
constexpr const char *short_prefix = "-";
constexpr const char *help_option = "-h";

// The usage text is one catalogue entry; it names where the vendor publishes
// the version-2.9 inventory schema.
constexpr const char *usage_text = zq_text_noop(
    "\nUsage: zqinventory [options]\n\nAvailable options are:\n\n"
    "  %s, %shelp\n    This help.\n\n"
    "  %sV, %sversion\n    Display version and exit.\n\n"
    "  %sulvo\n    Output inventory in Ulvo XML format.\n"
    "    Schema available at https://schemas.ulvo.example/inventory/2.9/SVMInventory.xsd\n\n"
    "  %soutput-file=(filename)\n    Output results to file.\n");

}  // namespace

void usage() {
  // The six prefixes fill the usage text's %s in order, giving "-h, --help", "-V, --version",
  // "--ulvo" and "--output-file=(filename)".
  std::printf(zq_text(usage_text), help_option, long_prefix, short_prefix, long_prefix, long_prefix, long_prefix);
}

int show_versions(run_context *run) {
  std::printf(zq_text("%1$s firmware inventory utility: %2$s\n"), PRODUCT_FAMILY, PROGRAM_VERSION);
  std::printf("%s\n", LEGAL_NOTICE);
  zqu_device *devs = nullptr;
  int count = zqu_device_enum(run, &devs);
  if (count < 0) {
    // A failed enumeration prints errno's text with no prefix and still returns 0.
    std::perror(nullptr);
    return 0;
  }
  if (count > 0) {
    char *version = zqu_get_driver_version(&devs[0]);
    std::printf("%s: %s\n", zq_text("Network adapter driver version"), version ? version : zq_text("unknown"));
    // The driver version string is freed here; when it was null, free does nothing.
    std::free(version);
  }
  std::free(devs);
  return 0;
}

}  // namespace zqinventory
