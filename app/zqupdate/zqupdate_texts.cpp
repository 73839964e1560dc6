/*
 * Prints the tool's help, its version lines and the manifest of built-in images, passing each text
 * through the message catalogue before printf formats it. The help text takes every option prefix
 * as a positional argument, so usage supplies them all in one call. The manifest walks the
 * firmware catalogue in order and reads each entry's versions from the default image at the same
 * index.
 */
#include "zqupdate_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/utils.h"
#include "device/zqu_device.h"
#include "firmware/firmware_version.h"
#include "firmware_catalogue.h"
#include "image/firmware_image.h"
#include "image_matching.h"

namespace {

constexpr const char *long_prefix = "--";
constexpr const char *short_prefix = "-";
constexpr const char *adapter_option = "-i";
constexpr const char *help_option = "-h";

// Every option prefix is a placeholder: %1$s "--", %2$s "-", %3$s the adapter
// option, %4$s the help option, %5$s the interface example.
constexpr const char *usage_text =
    "\nUsage: zqupdate [%3$s adapter] [options]\n\nAvailable options are:\n\n"
    "  %4$s, %1$shelp\n    This help.\n\n"
    "  %2$sV, %1$sversion\n    Display version and exit.\n\n"
    "  %2$sM, %1$smanifest\n    Show details of available firmware images and exit.\n\n"
    "  %1$slist\n    Show the adapter list.\n\n"
    "  %3$s, %1$sadapter=(%5$sN|XX:XX:XX:XX:XX:XX|XX-XX-XX-XX-XX-XX)\n    Operate only on the specified adapter.\n\n"
    "  %1$swrite\n    Write updated firmware to the adapter(s).\n\n"
    "  %1$sforce\n    Force update of all firmware, even if the installed firmware version \n"
    "    is the same or more recent.\n\n"
    "  %1$sbackup\n    Backup existing image before updating. This option may be used \n"
    "    with the %1$swrite and %1$sforce options.\n\n"
    "  %2$sy, %1$syes\n    Update without prompting for a final confirmation. This option \n"
    "    may be used with the %1$swrite and %1$sforce options.\n\n"
    "  %1$simage=(filename)\n    Update a firmware image from the given file.\n\n"
    "  %1$sipxe-image=(filename)\n"
    "    Install the iPXE image from the given file, replacing the Korvane bootrom image.\n"
    "    zqupdate will not attempt to replace this image in future unless %1$srestore-bootrom is used.\n\n"
    "  %1$srestore-bootrom\n"
    "    Replace an iPXE image with the Korvane bootrom image in this version of zqupdate\n\n"
    "  %1$sfull-erase\n    Force a full-erase of the partition before updating the given file.\n\n"
    "  %2$sv, %1$sverbose\n    Verbose mode.\n\n"
    "  %2$ss, %1$ssilent\n    Silent mode, output errors only.\n\n"
    "  %1$soutput-file=(filename)\n    Output results to file.\n\n";

// Writes n/a for an entry with no image; otherwise it writes the image's main version, or its
// extra version when extra is set. buf must hold VERSION_STRING_SIZE bytes.
void version_or_na(char *buf, const zqupdate_image_t *image, bool extra) {
  if (image->format == IMAGE_FORMAT_NO_IMAGE) {
    std::snprintf(buf, VERSION_STRING_SIZE, "n/a");
    return;
  }
  version_string(buf, extra ? get_image_extra_version(image) : get_image_version(image), false);
}

}  // namespace

void usage() {
  std::printf(zq_text(usage_text), long_prefix, short_prefix, adapter_option, help_option, "eth");
  // The ulvo option is printed on its own after the main text, using the same long prefix.
  std::printf(zq_text("  %sulvo\n    Output results in Ulvo format.\n\n"), long_prefix);
}

void show_versions(run_context *run) {
  std::printf(zq_text("%1$s firmware update utility: %2$s\n"), "Veltra", "v7.6.1.1006");
  zqu_device *devs = nullptr;
  int count = zqu_device_enum(run, &devs);
  // When enumeration fails, the errno text is printed and the driver line is left out.
  if (count < 0) {
    std::perror(nullptr);
    return;
  }
  // The driver version is read from the first enumerated port only, so no ports means no driver
  // line. The returned string is freed here, and a null one prints as unknown.
  if (count > 0) {
    char *version = zqu_get_driver_version(&devs[0]);
    std::printf("%s: %s\n", zq_text("Network adapter driver version"), version ? version : zq_text("unknown"));
    std::free(version);
  }
  std::free(devs);
}

void show_manifest() {
  std::printf("%-19s %s\n", zq_text("Firmware family version:"), "7.7.0");
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) {
    const firmware_ops *entry = all_firmware_ops[i];
    // A heading is printed only when an entry's type differs from the previous entry's, so entries
    // of types 3, 3, 5 give two headings. A type beyond the user name table prints an empty
    // heading.
    if (i == 0 || entry->type != all_firmware_ops[i - 1]->type) {
      const char *name = entry->type < NUM_FIRMWARE_TYPE_NAMES_USER ? firmware_type_name_user[entry->type] : nullptr;
      std::printf("\n%s\n", name ? zq_text(name) : "");
    }
    char version[VERSION_STRING_SIZE], extra[VERSION_STRING_SIZE];
    version_or_na(version, &default_images[i], false);
    version_or_na(extra, &default_images[i], true);
    std::printf("  %s %-2d  %s %-2d  %s %-15s  %s %-15s  %s %zu\n", zq_text("type:"), static_cast<int>(entry->type),
                zq_text("subtype:"), static_cast<int>(entry->subtype), zq_text("version:"), version,
                zq_text("extra:"), extra, zq_text("size:"), entry->default_image.image_size);
  }
}
