/*
 * Prints, for one port, the installed version of each firmware kind found on it, then one verdict
 * per kind, judged against the user's image or the built-in ones. show_status walks
 * all_firmware_ops in order. An entry is printed by print_entry and recorded into its kind's slot
 * of a report when match_firmware and the entry's match_device accept it and kind_rows has a row
 * for its type. print_verdicts then hands each slot to check_image. Installed versions come from
 * the dynamic configuration when the device keeps one, otherwise from opening the entry itself.
 * image_fits_port makes the same choice of entries without printing.
 */
#include "firmware_status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "config/dynamic_cfg.h"
#include "config/dynamic_cfg_shared.h"
#include "firmware/firmware_types.h"
#include "firmware_catalogue.h"
#include "image_matching.h"
#include "update_results.h"
#include "zqupdate_options.h"

#ifndef ZQ_SUPPORT_EMAIL
#define ZQ_SUPPORT_EMAIL "support@korvane.example"
#endif

namespace {

// The ten kinds, in the order their verdicts are printed.
enum kind_slot { PHY, BOOTROM, UEFI, MC, FPGA, FPGADIAG, FC, MUM, CPLD, BUNDLE, NUM_KINDS };

// Links an image type to the verdict slot it fills and to the labels its installed-version lines
// are printed under.
struct kind_row {
  uint32_t type;
  kind_slot slot;
  const char *type_label;  // null: a single version line
  const char *version_label;
};

// row_of searches this table by type and returns the first row with that type. An entry whose type
// has no row here is neither printed nor given a verdict.
constexpr kind_row kind_rows[] = {
    {.type = IMAGE_TYPE_PHY, .slot = PHY, .type_label = "PHY type:", .version_label = "PHY version:"},
    {.type = IMAGE_TYPE_FPGA, .slot = FPGA, .type_label = "FPGA type:", .version_label = "FPGA version:"},
    {.type = IMAGE_TYPE_FPGA_BACKUP,
     .slot = FPGADIAG,
     .type_label = "Diagnostic FPGA type:",
     .version_label = "Diagnostic FPGA version:"},
    {.type = IMAGE_TYPE_FCFW, .slot = FC, .type_label = "FC type:", .version_label = "FC version:"},
    {.type = IMAGE_TYPE_MUMFW, .slot = MUM, .type_label = "MUM type:", .version_label = "MUM version:"},
    {.type = IMAGE_TYPE_CPLD, .slot = CPLD, .type_label = "CPLD type:", .version_label = "CPLD version:"},
    {.type = IMAGE_TYPE_UEFIROM, .slot = UEFI, .type_label = nullptr, .version_label = "UEFI ROM version:"},
    {.type = IMAGE_TYPE_BUNDLE, .slot = BUNDLE, .type_label = "Bundle type:", .version_label = "Bundle version:"},
    {.type = IMAGE_TYPE_BOOTROM, .slot = BOOTROM, .type_label = nullptr, .version_label = "Boot ROM version:"},
    {.type = IMAGE_TYPE_MCFW, .slot = MC, .type_label = nullptr, .version_label = "Controller version:"},
};

// Indexed by kind_slot, so this order must follow the enum. show_status copies these names into
// each slot's human_readable_name for check_image.
constexpr const char *kind_names[NUM_KINDS] = {
    "PHY firmware", "Boot ROM firmware", "UEFI ROM firmware", "controller firmware", "FPGA bitfile",
    "diagnostic FPGA bitfile", "HXE firmware", "MUM firmware", "CPLD bitfile", "Bundle firmware",
};

// Linear search over kind_rows. It returns null for a type without a row, which callers take as a
// kind the report does not show.
const kind_row *row_of(uint32_t type) {
  for (const kind_row &row : kind_rows)
    if (row.type == type) return &row;
  return nullptr;
}

// Labels are translated and left-aligned in a 19-column field after a four-space indent, so the
// values line up across lines.
void print_line(const char *label, const char *text) { std::printf("    %-19s %s\n", zq_text(label), text); }

// Whether the port reaches its own dynamic configuration; when it does not
// (another port does, or the configuration is corrupt), says so under the
// port's heading and gives false.
bool report_inaccessible(const zqu_device *dev, port_result *results) {
  const zqu_device *nv_dev = nullptr;
  int rc = dynamic_cfg_accessible(dev, &nv_dev);
  // errno is taken straight after the call, before any printing can change it; it is the reason
  // shown for ENODEV below.
  int why = errno;
  // Any return other than EOPNOTSUPP or ENODEV counts as accessible, and nothing is printed.
  if (rc != EOPNOTSUPP && rc != ENODEV) return true;
  if (results) results->set_inaccessible(nv_dev);
  // A different port named by nv_dev is offered as the one to use; otherwise the message gives no
  // alternative.
  if (nv_dev && nv_dev != dev)
    std::printf(zq_text("    Firmware cannot be accessed via this interface,\n    please use %s.\n"), nv_dev->netif_name);
  else
    std::fputs(zq_text("    Firmware cannot be accessed via this interface.\n"), stdout);
  // Reset-to-defaults advice is for a configuration that was read and found
  // unusable; any other reason is the system's, and is shown as it is.
  if (rc == ENODEV && why != EBADMSG)
    std::printf(zq_text("    The dynamic configuration could not be read: %s.\n"), std::strerror(why));
  else if (rc == ENODEV) {
    // Reached only for ENODEV with errno EBADMSG. The repair command is given with this port's
    // interface name.
    std::printf(zq_text("\nDynamic configuration is corrupt. Run 'zqboot -i %s --repair' to revert back to firmware "
                        "defaults.\n"),
                dev->netif_name);
    std::printf("%s%s%s\n", zq_text("\nPlease contact "), ZQ_SUPPORT_EMAIL,
                zq_text(" to report this incident and for more information on recovery procedure"));
  }
  return false;
}

// The installed version of an entry; false after reporting a port whose
// firmware cannot be opened.
bool installed_version(const firmware_ops *op, zqu_device *dev, dynamic_cfg_context *cfg, firmware_version *out) {
  // With a dynamic configuration the version is read from it, and the entry is never opened.
  if (cfg) {
    *out = dynamic_cfg_get_version(cfg, static_cast<image_type_e>(op->type));
    return true;
  }
  // Without one, the entry's own open, get_version and close are used, and get_version is given a
  // null configuration.
  nv_fw_context *handle = op->open(op, dev);
  if (!handle) {
    std::fprintf(stderr, zq_text("Failed to check firmware on %1$s: %2$s\n"), dev->netif_name, std::strerror(errno));
    return false;
  }
  *out = op->get_version(handle, nullptr);
  op->close(handle);
  return true;
}

// Per-port accumulator for show_status: one status per kind slot, filled as entries are printed.
struct report {
  image_status kinds[NUM_KINDS] = {};
  // Shared by boot ROM and controller entries, so the Controller type line appears once, before
  // whichever of them prints first.
  bool controller_type_shown = false;
};

// For the results: a kind the port has that the image at hand does not fit,
// or that was not asked for when there is no image.
void note_kind_without_image(port_result *results, const firmware_ops *op, zqu_device *dev,
                             dynamic_cfg_context *cfg, bool image_at_hand) {
  // Entries the port does not carry are not noted at all. Without a dynamic configuration the
  // installed version stays null.
  if (!op->match_device(op, dev)) return;
  firmware_version installed = FIRMWARE_VERSION_NULL;
  if (cfg) installed = dynamic_cfg_get_version(cfg, static_cast<image_type_e>(op->type));
  results->note_not_applicable(op, installed, image_at_hand);
}

void print_entry(report *r, const firmware_ops *op, const kind_row &row, firmware_version installed) {
  char ver[VERSION_STRING_SIZE];
  version_string(ver, installed, true);
  // Boot ROM and controller entries print under one Controller type line. An installed iPXE boot
  // ROM shows as iPXE instead of a version number.
  if (row.type == IMAGE_TYPE_BOOTROM || row.type == IMAGE_TYPE_MCFW) {
    if (!r->controller_type_shown) print_line("Controller type:", zq_text(op->subtype_name_user));
    r->controller_type_shown = true;
    bool ipxe = row.type == IMAGE_TYPE_BOOTROM && version_is_ipxe(installed);
    print_line(row.version_label, ipxe ? "iPXE" : ver);
  } else if (row.type_label) {
    std::printf("    %-19s %s\n    %-19s %s\n", zq_text(row.type_label), zq_text(op->subtype_name_user),
                zq_text(row.version_label), ver);
  } else {
    print_line(row.version_label, ver);
  }
}

// When two entries share a kind, the later one's installed version and have_image replace the
// earlier's. new_version and forced change only when this entry is upgradable or forced.
void record_entry(image_status *st, firmware_version installed, firmware_version image_version, bool upgradable,
                  bool forced) {
  st->matched = true;
  st->inst_version = installed;
  st->have_image = !version_is_null(image_version);
  if (upgradable || forced) {
    st->new_version = image_version;
    st->forced = forced;
  }
}

// Verdicts go out in kind_slot order. An installed iPXE boot ROM gets its own line in place of the
// boot ROM verdict. Slots that no entry matched print nothing, because check_image returns on
// them.
void print_verdicts(const report &r, bool have_user_image) {
  std::putchar('\n');
  check_image(r.kinds[PHY], have_user_image);
  const image_status &bootrom = r.kinds[BOOTROM];
  if (bootrom.matched && version_is_ipxe(bootrom.inst_version))
    std::fputs(zq_text("The current Boot ROM is an iPXE image.\n"), stdout);
  else
    check_image(bootrom, have_user_image);
  for (kind_slot slot : {UEFI, MC, FPGA, FPGADIAG, FC, MUM, CPLD, BUNDLE}) check_image(r.kinds[slot], have_user_image);
}

}  // namespace

// Only ARLO devices lack a dynamic configuration; every other device type gives true.
bool device_has_dynamic_cfg(const zqu_device *dev) { return zqu_device_type(dev) != ZQU_DEVICE_TYPE_ARLO; }

// Three outcomes. A forced status prints "up to date" with the force hint. Without a new version
// it prints "up to date" when an image exists, or that the utility contains none. Otherwise it
// prints the newer version in brackets with the write hint.
void check_image(const image_status &image, bool have_user_image) {
  if (!image.matched) return;
  const char *name = zq_text(image.human_readable_name);
  if (image.forced) {
    std::printf(zq_text("The %s is up to date\n"), name);
    std::printf(zq_text("   - run \"zqupdate %sforce %swrite\" to perform an update\n"), "--", "--");
    return;
  }
  if (version_is_null(image.new_version)) {
    if (image.have_image)
      std::printf(zq_text("The %s is up to date\n"), name);
    else
      std::printf(zq_text("This utility does not contain %s for this adapter\n"), name);
    return;
  }
  char ver[VERSION_STRING_SIZE];
  version_string(ver, image.new_version, true);
  std::printf(have_user_image ? zq_text("This is more recent %s [%s]\n")
                              : zq_text("This utility contains more recent %s [%s]\n"),
              name, ver);
  std::printf(zq_text("   - run \"zqupdate %swrite\" to perform an update\n"), "--");
}

// Gives 1 at the first entry that fits and 0 when none does. Without a dynamic configuration, only
// the image's version can make an entry fit.
int image_fits_port(zqu_device *dev, zqupdate_image_t *user_image, uint32_t firmware_types) {
  // The report's rules, without its lines: a port reached through another
  // one, or whose configuration cannot be opened, ends as the report does,
  // and an entry counts when it is of a kind the report shows, matches the
  // image, and the image or the port has a version of it.
  dynamic_cfg_context *cfg = nullptr;
  if (device_has_dynamic_cfg(dev)) {
    const zqu_device *nv_dev = nullptr;
    int rc = dynamic_cfg_accessible(dev, &nv_dev);
    // An inaccessible port fails with EOPNOTSUPP, as show_status does, whether the reason was
    // EOPNOTSUPP or ENODEV.
    if (rc == EOPNOTSUPP || rc == ENODEV) {
      errno = EOPNOTSUPP;
      return -1;
    }
    cfg = dynamic_cfg_open(dev, NV_PART_DYNAMIC_CFG);
    if (!cfg) return (errno == EPERM || errno == ENOENT) ? 0 : -1;
  }
  bool fits = false;
  // The loop stops at the first fitting entry. The configuration is closed on every path that
  // opened it.
  for (size_t i = 0; i < NUM_FIRMWARE_OPS && !fits; ++i) {
    const firmware_ops *op = all_firmware_ops[i];
    zqupdate_image_t *image = nullptr;
    if (!match_firmware(dev, i, user_image, firmware_types, &image) || !op->match_device(op, dev) || !row_of(op->type))
      continue;
    fits = !version_is_null(get_image_version(image)) ||
           (cfg && !version_is_null(dynamic_cfg_get_version(cfg, static_cast<image_type_e>(op->type))));
  }
  if (cfg) dynamic_cfg_close(cfg);
  return fits ? 1 : 0;
}

int show_status(zqu_device *dev, zqupdate_image_t *user_image, uint32_t firmware_types, port_result *results) {
  // The heading is printed before anything can fail, so even an inaccessible port is named.
  std::putchar('\n');
  std::printf(zq_text("%1$s - MAC: %2$s\n"), dev->netif_name, dev->mac_addr);
  dynamic_cfg_context *cfg = nullptr;
  if (device_has_dynamic_cfg(dev)) {
    if (!report_inaccessible(dev, results)) {
      // report_inaccessible has already printed why; the caller gets EOPNOTSUPP whatever the
      // reason was.
      errno = EOPNOTSUPP;
      return -1;
    }
    cfg = dynamic_cfg_open(dev, NV_PART_DYNAMIC_CFG);
    // EPERM and ENOENT end with 0 after only the heading, with no kind reported.
    if (!cfg) return (errno == EPERM || errno == ENOENT) ? 0 : -1;
    char family[25];
    if (dynamic_cfg_get_family(cfg, family) >= 2)
      std::printf("    %-19s v%s\n", zq_text("Firmware version:"), family);
  }
  report r;
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) {
    const firmware_ops *op = all_firmware_ops[i];
    zqupdate_image_t *image = nullptr;
    // An entry that no image serves, or that the port lacks, is only noted in the results and
    // never printed.
    if (!match_firmware(dev, i, user_image, firmware_types, &image) || !op->match_device(op, dev)) {
      if (results) note_kind_without_image(results, op, dev, cfg, user_image != nullptr);
      continue;
    }
    const kind_row *row = row_of(op->type);
    // Types without a row are skipped before the installed version is read.
    if (!row) continue;
    firmware_version installed;
    // A failed open has already been reported on stderr; the entry is left out and the walk goes
    // on.
    if (!installed_version(op, dev, cfg, &installed)) continue;
    // Noted before the null check below, so entries with neither version still reach the results.
    if (results) results->note_versions(op, installed, image);
    firmware_version image_version = get_image_version(image);
    if (version_is_null(image_version) && version_is_null(installed)) continue;
    bool upgradable = compare_versions(image_version, installed) > 0;
    // Force applies only to an image that is not newer. For example, an image equal to the
    // installed version with OPTION_FORCE set gives forced, and check_image prints the force hint.
    bool forced = !upgradable && !version_is_null(image_version) && (firmware_types & OPTION_FORCE);
    print_entry(&r, op, *row, installed);
    record_entry(&r.kinds[row->slot], installed, image_version, upgradable, forced);
  }
  bool any = false;
  for (int k = 0; k < NUM_KINDS; ++k) {
    // Names are set after the walk for every slot, matched or not; any becomes true once one slot
    // has matched.
    r.kinds[k].human_readable_name = kind_names[k];
    any = any || r.kinds[k].matched;
  }
  print_verdicts(r, user_image != nullptr);
  if (cfg) dynamic_cfg_close(cfg);
  return any ? 1 : 0;
}
