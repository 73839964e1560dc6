// The update procedure for one port: for each catalogue entry that fits,
// decide, confirm, back up, write, and record the new versions.
#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/messages.h"
#include "base/owned.h"
#include "base/scoped_errno.h"
#include "config/dynamic_cfg.h"
#include "config/dynamic_cfg_shared.h"
#include "device/zqu_device_shared.h"
#include "firmware/firmware_types.h"
#include "firmware_catalogue.h"
#include "firmware_status.h"
#include "image_matching.h"
#include "load_firmware.h"
#include "nv_fwops.h"
#include "port_actions.h"
#include "port_journal.h"
#include "recorded_versions.h"
#include "report/info_stream.h"
#include "report/ulvo_devices.h"
#include "state/state_dir.h"
#include "sys/os.h"
#include "ulvo_report.h"
#include "unfinished_updates.h"
#include "update_helpers.h"
#include "update_results.h"
#include "write_log.h"
#include "zqupdate_options.h"

#ifndef ZQ_SUPPORT_EMAIL
#define ZQ_SUPPORT_EMAIL "support@korvane.example"
#endif

namespace {

constexpr short IFF_UP_FLAG = 0x1;

struct other_cfg {
  zqu_device *dev;
  dynamic_cfg_context *cfg;
};

// Where an entry's processing goes next. After a failure that came once the
// image was on flash, the versions recorded for it are still written back
// before the failure end.
enum class step { next_entry, failure_end, failure_after_write };

struct update_call;
bool restore_interface(update_call *c);
void close_configs(update_call *c);

// One call of update_firmware. It owns the socket, the interface flags it
// changed, the dynamic configurations and the other ports' array: whatever
// path the call leaves by, the destructor gives them back.
struct update_call {
  zqu_device *dev;
  zqupdate_image_t *user_image;
  uint32_t options;
  int (*maybe_printf)(const char *, ...);
  progress_fn progress;
  bool full_erase;
  bool silent;
  bool ulvo;
  int sock = -1;
  int old_if_flags = -1;
  int if_flags = -1;
  dynamic_cfg_context *dynamic_cfg = nullptr;
  heap_ptr<other_cfg[]> others;
  int other_count = 0;
  int other_used = 0;
  bool matched = false;
  bool updated = false;
  bool other_updated = false;
  // From the first step of a write on: a failure now may have changed the
  // flash, and must never pass for a port that cannot be reached.
  bool writing = false;
  ulvo_message_id ulvo_failure_code = ULVO_MSG_FAILURE;
  std::string fail_string;
  port_result *results = nullptr;  // --json: what each entry came to
  port_journal journal;

  update_call() = default;
  update_call(const update_call &) = delete;
  update_call &operator=(const update_call &) = delete;
  ~update_call() {
    keep_errno keep;
    restore_interface(this);
    close_configs(this);
  }

  void fail(ulvo_message_id code, std::string text) {
    ulvo_failure_code = code;
    fail_string = std::move(text);
  }
};

// Everything known about the entry being worked on. The partition handle is
// closed through the entry's own close routine when the work ends.
struct entry_work {
  size_t index;
  const firmware_ops *op;
  slot_owned<nv_fw_context> handle;
  const char *type_name_user;
  zqupdate_image_t *image;
  firmware_version current_version, new_version, extra_version;
  char current_version_str[VERSION_STRING_SIZE], new_version_str[VERSION_STRING_SIZE],
      extra_version_str[VERSION_STRING_SIZE];
};

bool report_inaccessible(const zqu_device *dev, port_result *results) {
  const zqu_device *nv_dev = nullptr;
  int rc = dynamic_cfg_accessible(dev, &nv_dev);
  int why = errno;
  if (rc != EOPNOTSUPP && rc != ENODEV) return true;
  if (results) results->set_inaccessible(nv_dev);
  std::fprintf(stderr, zq_text("%1$s: Firmware is not accessible"), dev->netif_name);
  if (nv_dev && nv_dev != dev) std::fprintf(stderr, zq_text(", please use %1$s"), nv_dev->netif_name);
  std::fputs(".\n", stderr);
  // Reset-to-defaults advice is for a configuration that was read and found
  // unusable; any other reason is the system's, and is shown as it is.
  if (rc == ENODEV && why != EBADMSG)
    std::fprintf(stderr, zq_text("%1$s: Could not read the dynamic configuration: %2$s\n"), dev->netif_name,
                 std::strerror(why));
  else if (rc == ENODEV) {
    std::fprintf(stderr,
                 zq_text("Dynamic configuration is corrupt. Run 'zqboot -i %1$s --repair' to revert back to firmware "
                         "defaults.\n"),
                 dev->netif_name);
    std::fprintf(stderr, "%s%s%s", zq_text("Please contact "), ZQ_SUPPORT_EMAIL,
                 zq_text(" to report this incident and for more information on recovery procedure\n"));
  }
  return false;
}

// Opens the dynamic configuration of every other port of the adapter.
bool open_other_configs(update_call *c) {
  zqu_device *master = c->dev->master_port;
  for (zqu_sll *node = master->ports.head; node; node = node->next) {
    zqu_device *other = zqu_device_from_node(node);
    if (other == c->dev) continue;
    assert(c->other_used < c->other_count);
    // Without its IDs the port's configuration format is unknown, and what
    // an open in a guessed one fails with says nothing.
    bool ids_known = zqu_device_id_known(other);
    dynamic_cfg_context *cfg = ids_known ? dynamic_cfg_open(other, NV_PART_DYNAMIC_CFG) : nullptr;
    if (!cfg) {
      print_error(zq_text("%s: Could not open dynamic config for interface %s\n"), c->dev->netif_name,
                  other->netif_name);
      if (!ids_known) {
        print_error(zq_text("%1$s: Could not read the PCI IDs of %2$s\n"), c->dev->netif_name, other->netif_name);
        errno = ENODEV;
      }
      c->fail(ULVO_MSG_DYNAMIC_CFG_OPEN_FAILED, "Could not open dynamic config for interface.");
      return false;
    }
    c->others[c->other_used++] = {other, cfg};
  }
  return true;
}

bool answer_is_yes(const char *line) {
  size_t len = std::strlen(line);
  if (len < 2 || line[len - 1] != '\n') return false;
  const char *yes = zq_text("yes");
  return len - 1 <= std::strlen(yes) && strncasecmp(line, yes, len - 1) == 0;
}

written_kind kind_of(const entry_work *w) {
  return {w->op->type, w->op->subtype, w->new_version, w->extra_version};
}

// Before the entry's first change to the port: the update journal must know
// of it, or nothing is changed.
bool journal_before_change(update_call *c, const entry_work *w, int if_flags_before) {
  if (port_journal_before_change(&c->journal, kind_of(w), if_flags_before) == 0) return true;
  c->fail(ULVO_MSG_FAILURE, c->journal.failure);
  return false;
}

// Takes the interface down when the entry needs it. next_entry with
// *declined set when the operator said no.
step interface_down(update_call *c, entry_work *w, bool *declined) {
  *declined = false;
  const char *name = c->dev->netif_name;
  if (c->sock == -1) {
    c->sock = sys::host().socket(AF_INET, SOCK_STREAM, 0);
    if (c->sock < 0) {
      c->sock = -1;
      std::fprintf(stderr, zq_text("%s: Could not open socket\n"), name);
      c->fail(ULVO_MSG_SOCKET_OPEN_FAILED, "Could not open socket.");
      return step::failure_end;
    }
  }
  if (c->if_flags == -1) {
    int flags = get_if_flags(c->sock, name);
    if (flags < 0) {
      std::fprintf(stderr, zq_text("%s: Could not read device flags\n"), name);
      c->fail(ULVO_MSG_DEVICE_FLAGS_READ_FAILED, "Could not read device flags.");
      return step::failure_end;
    }
    c->old_if_flags = c->if_flags = flags;
  }
  if (!(c->if_flags & IFF_UP_FLAG)) return step::next_entry;
  if (!c->silent) {
    std::fprintf(stderr, zq_text("%1$s: will be disabled during %2$s update\n"), name, w->type_name_user);
    std::fputs(zq_text("To continue, press Y then Enter\nTo skip this update, press Enter\n"), stderr);
    char line[10];
    if (!std::fgets(line, sizeof line, stdin) || !answer_is_yes(line)) {
      *declined = true;
      return step::next_entry;
    }
  }
  if (!journal_before_change(c, w, c->old_if_flags)) return step::failure_end;
  if (set_if_flags(c->sock, name, c->if_flags & ~IFF_UP_FLAG) < 0) {
    port_journal_not_started(&c->journal, kind_of(w));
    std::fprintf(stderr, zq_text("%s: Could not set device flag\n"), name);
    c->fail(ULVO_MSG_DEVICE_FLAG_SET_FAILED, "Could not set device flag.");
    return step::failure_end;
  }
  // Only flags that took effect count as taken down, and so as to be undone.
  c->if_flags &= ~IFF_UP_FLAG;
  return step::next_entry;
}

bool write_backup(update_call *c, entry_work *w) {
  const char *name = c->dev->netif_name;
  c->maybe_printf(zq_text("%1$s: reading old %2$s\n"), name, w->type_name_user);
  owned<zqupdate_image_t, free_firmware> old_image(w->op->read_image(w->handle.get(), c->progress));
  if (!old_image) {
    // The operator asked for a copy of what the write replaces: no copy, no write.
    print_error(zq_text("%1$s: Could not read old %2$s (%3$s); not writing it without a backup\n"), name,
                w->type_name_user, std::strerror(errno));
    c->fail(ULVO_MSG_FAILURE, "");
    return false;
  }
  set_image_version(old_image.get(), w->current_version);
  c->progress(zq_text("Complete"), 100);
  const char *short_name = w->op->type < NUM_FIRMWARE_TYPE_NAMES ? firmware_type_names[w->op->type] : nullptr;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%s_%d_%d_v%s.dat", STATE_DIR, short_name ? short_name : "BUNDLE",
                static_cast<int>(w->op->type), static_cast<int>(w->op->subtype),
                version_is_null(w->current_version) ? "old" : w->current_version_str);
  c->maybe_printf(zq_text("%1$s: saving old %2$s to %3$s\n"), name, w->type_name_user, path);
  int rc = state_dir_ready(STATE_DIR, 0755) >= 0 ? save_firmware(old_image.get(), path) : -1;
  old_image.reset();
  if (rc != 0) {
    print_error(zq_text("%s: Could not save old %s\n"), name, w->type_name_user);
    c->fail(ULVO_MSG_FAILURE, "");
    return false;
  }
  return true;
}

// Records the entry's new version in one port's configuration, every record
// that can be made. False, with errno and after saying so once, when one
// could not: the firmware on flash is then newer than what the port says.
bool record_versions(const entry_work *w, zqu_device *dev, dynamic_cfg_context *cfg) {
  int first_error = record_written_kind(kind_of(w), dev, cfg);
  if (first_error == 0) return true;
  report_version_not_recorded(dev, w->type_name_user, first_error);
  errno = first_error;
  return false;
}

// The new version in this port's configuration and, for firmware shared by
// the adapter's ports where each keeps its own record, in theirs too. False
// with errno when one could not be recorded.
bool record_everywhere(update_call *c, const entry_work *w) {
  int first_error = 0;
  if (c->dynamic_cfg && !record_versions(w, c->dev, c->dynamic_cfg)) first_error = errno;
  if ((w->op->flags & firmware_shared) && !device_has_global_vpd(c->dev)) {
    for (int i = 0; i < c->other_used; ++i)
      if (c->others[i].cfg && !record_versions(w, c->others[i].dev, c->others[i].cfg) && first_error == 0)
        first_error = errno;
    c->other_updated = true;
  }
  if (first_error == 0) return true;
  errno = first_error;
  return false;
}

// Without --force: whether the image is worth writing; prints why not.
bool version_rule_writes(update_call *c, entry_work *w) {
  if (version_is_null(w->current_version) || compare_versions(w->new_version, w->current_version) > 0) return true;
  if (!c->silent) {
    if (version_is_null(w->new_version))
      std::fprintf(stderr, zq_text("%1$s: not changing %2$s from %3$s\n"), c->dev->netif_name, w->type_name_user,
                   w->current_version_str);
    else
      std::fprintf(stderr, zq_text("%1$s: not changing %2$s from %3$s to %4$s\n"), c->dev->netif_name,
                   w->type_name_user, w->current_version_str, w->new_version_str);
  }
  return false;
}

// With --force on all ports: shared firmware is written by port 0 alone.
bool shared_rule_holds_back(update_call *c, entry_work *w) {
  if (!(w->op->flags & firmware_shared) || c->dev->port_index == 0 || !(c->options & OPTION_ALL)) return false;
  if (!c->silent) {
    zqu_device *master = c->dev->master_port;
    for (zqu_sll *node = master->ports.head; node; node = node->next) {
      zqu_device *other = zqu_device_from_node(node);
      if (other != c->dev && zqu_device_same_board(c->dev, other))
        std::fprintf(stderr, zq_text("%1$s: not changing %2$s, shared with %3$s\n"), c->dev->netif_name,
                     w->type_name_user, other->netif_name);
    }
  }
  return true;
}

void announce(update_call *c, entry_work *w) {
  auto absent = [](firmware_version v) { return version_is_null(v) || version_is_ipxe(v); };
  const char *name = c->dev->netif_name;
  bool have_cur = !absent(w->current_version), have_new = !absent(w->new_version);
  if (!have_cur && !have_new)
    c->maybe_printf(zq_text("%1$s: updating %2$s\n"), name, w->type_name_user);
  else if (!have_cur)
    c->maybe_printf(zq_text("%1$s: updating %2$s to %3$s\n"), name, w->type_name_user, w->new_version_str);
  else if (!have_new)
    c->maybe_printf(zq_text("%1$s: updating %2$s from %3$s\n"), name, w->type_name_user, w->current_version_str);
  else
    c->maybe_printf(zq_text("%1$s: updating %2$s from %3$s to %4$s\n"), name, w->type_name_user,
                    w->current_version_str, w->new_version_str);
}

// A write that failed leaves the PHY in normal mode and the interface as it
// was before the entry's partition is closed.
step write_failed(update_call *c, const entry_work *w) {
  keep_errno keep;
  if (w->op->flags & firmware_rw_req_phy_flash_cfg) set_phy_flash_mode(c->dev, false);
  restore_interface(c);
  return step::failure_end;
}

// The image is on flash and the adapter took it, but a step after that
// failed: the operator learns what is installed and what is left to do, and
// the version on flash is recorded, as after a write that went through.
step written_then_failed(update_call *c, const entry_work *w, const char *after) {
  int err = errno;
  const char *name = c->dev->netif_name;
  std::fprintf(stderr, zq_text("%1$s: The new %2$s image is written, but %3$s failed: %4$s\n"), name,
               w->type_name_user, zq_text(after), std::strerror(err));
  std::fprintf(stderr,
               zq_text("%s: To complete this firmware upgrade, you must power-off and then power-on the\nsystem or "
                       "the network adapter.\n"),
               name);
  if (w->op->flags & firmware_rw_req_phy_flash_cfg) set_phy_flash_mode(c->dev, false);
  c->matched = c->updated = true;
  if (c->results) c->results->note_written(w->op, FW_ACTIVATION_POWER_CYCLE_REQUIRED);
  c->fail(ULVO_MSG_FAILURE, std::string("The new image is written, but ") + after + " failed: " + std::strerror(err) +
                                ". Power-cycle the adapter to complete the update.");
  port_journal_written(&c->journal, kind_of(w));
  // A version that cannot be recorded either is said as well; the failure
  // the call ends with stays the step's.
  record_everywhere(c, w);
  errno = err;
  return step::failure_after_write;
}

// After a write whose follow-ups reset the adapter (or tried to): the
// controller runs the new firmware, which may answer otherwise and may have
// written its configuration at start. The configurations' syncs then plan
// their erases from the flash, not from what was read before.
void forget_what_a_reset_may_change(update_call *c) {
  keep_errno keep;
  nv_forget_kept_facts(c->dev->run);
  if (c->dynamic_cfg) dynamic_cfg_forget_flash(c->dynamic_cfg);
  for (int i = 0; i < c->other_used; ++i)
    if (c->others[i].cfg) dynamic_cfg_forget_flash(c->others[i].cfg);
}

// Writes an entry that is to be written: PHY flash mode around the write, the
// backup first when asked, the image, then the new version recorded in this
// port's configuration and, for shared firmware, in the other ports' too.
step write_entry(update_call *c, entry_work *w) {
  const char *name = c->dev->netif_name;
  const firmware_ops *op = w->op;
  if (!journal_before_change(c, w, -1)) return step::failure_end;
  c->writing = true;
  if ((op->flags & firmware_rw_req_phy_flash_cfg) && set_phy_flash_mode(c->dev, true) != 0) {
    std::fprintf(stderr, zq_text("%s: Could not set phy flash mode\n"), name);
    c->fail(ULVO_MSG_FAILURE, "");
    port_journal_not_started(&c->journal, kind_of(w));
    return write_failed(c, w);
  }
  if ((c->options & OPTION_BACKUP) && !write_backup(c, w)) {
    port_journal_not_started(&c->journal, kind_of(w));
    return write_failed(c, w);
  }
  c->maybe_printf(zq_text("%s: writing %s\n"), name, w->type_name_user);
  bool full_erase = c->full_erase || !(op->flags & firmware_erase_on_demand);
  int written = op->write_image(w->handle.get(), w->image, full_erase, c->progress);
  if (op->flags & (firmware_w_req_mc_reset | firmware_w_req_hxe_reset | firmware_w_req_cpld_program))
    forget_what_a_reset_may_change(c);
  const char *after = written != 0 ? nv_fw_failed_after_write(w->handle.get()) : nullptr;
  log_flash_write(c->dev, op, w->current_version, w->new_version, written == 0 ? 0 : errno, after != nullptr);
  if (written != 0) {
    if (after) return written_then_failed(c, w, after);
    print_error(zq_text("%s: Could not write new %s image\n"), name, w->type_name_user);
    if (errno == EPERM)
      c->fail(ULVO_MSG_DRIVER_TOO_OLD, "Update failure: Could not write new image. Newer zqc driver required.");
    else
      c->fail(ULVO_MSG_IMAGE_WRITE_FAILED, "Could not write new image.");
    return write_failed(c, w);
  }
  port_journal_written(&c->journal, kind_of(w));
  if ((op->flags & firmware_rw_req_phy_flash_cfg) && set_phy_flash_mode(c->dev, false) != 0) {
    print_error(zq_text("%s: Could not set phy flash mode\n"), name);
    c->fail(ULVO_MSG_FAILURE, "");
    return step::failure_end;
  }
  c->progress(zq_text("Complete"), 100);
  c->matched = c->updated = true;
  if (c->results) c->results->note_written(op, op->activation ? op->activation(w->handle.get()) : FW_ACTIVATION_NONE);
  if (!record_everywhere(c, w)) {
    c->fail(ULVO_MSG_FAILURE, std::string("The new image is written, but its version could not be recorded: ") +
                                  std::strerror(errno) + ".");
    return step::failure_after_write;
  }
  return step::next_entry;
}

step process_entry(update_call *c, entry_work *w) {
  const char *name = c->dev->netif_name;
  const firmware_ops *op = w->op;
  w->type_name_user = zq_text(firmware_type_name_user[op->type]);
  w->handle = slot_owned<nv_fw_context>(op->open(op, c->dev), {op->close});
  if (!w->handle) {
    print_error(zq_text("%s: Could not open partition for %s\n"), name, w->type_name_user);
    c->fail(ULVO_MSG_PARTITION_OPEN_FAILED, "Could not open partition.");
    return step::failure_end;
  }
  w->current_version = op->get_version(w->handle.get(), c->dynamic_cfg);
  int read_error = 0;
  if (!match_firmware(c->dev, w->index, c->user_image, c->options, &w->image, &read_error) || !w->image ||
      w->image->format == IMAGE_FORMAT_NO_IMAGE) {
    if (read_error == 0) {
      if (c->results) c->results->note_not_applicable(op, w->current_version, c->user_image != nullptr);
      return step::next_entry;
    }
    print_error(zq_text("%1$s: Could not read the boot ROM version from the bundle metadata (%2$s); the boot ROM is "
                        "not restored\n"),
                name, std::strerror(read_error));
    c->fail(ULVO_MSG_FAILURE, "Could not read the bundle metadata; the boot ROM is not restored.");
    // Not a port reached through another: a restore that did not happen.
    errno = read_error == EOPNOTSUPP ? EIO : read_error;
    return step::failure_end;
  }
  if (c->results) c->results->note_versions(op, w->current_version, w->image);
  if (c->options & OPTION_V9)
    w->new_version = {9, 0, 0, 0};
  else if (c->options & OPTION_V1)
    w->new_version = {1, 0, 0, 0};
  else
    w->new_version = get_image_version(w->image);
  w->extra_version = get_image_extra_version(w->image);
  version_string(w->current_version_str, w->current_version, false);
  version_string(w->new_version_str, w->new_version, false);
  version_string(w->extra_version_str, w->extra_version, false);
  if (c->ulvo) ulvo_package(get_version_for_ulvo(w->new_version, false));

  bool keep = false;
  fw_skip why_kept = fw_skip::none;
  if (op->type == IMAGE_TYPE_BOOTROM && version_is_ipxe(w->current_version) &&
      !(c->options & (OPTION_IPXE | OPTION_RESTORE_BOOTROM))) {
    std::fprintf(stderr, zq_text("%1$s: not upgrading iPXE Boot ROM image\n"), name);
    keep = true;
    why_kept = fw_skip::ipxe;
  } else if (c->options & OPTION_FORCE) {
    keep = shared_rule_holds_back(c, w);
    if (keep) why_kept = fw_skip::shared;
  } else {
    keep = !version_rule_writes(c, w);
  }
  if (keep) {
    c->matched = true;
    if (c->results)
      c->results->note_outcome(op, why_kept == fw_skip::none ? fw_outcome::unchanged : fw_outcome::skipped, why_kept);
    return step::next_entry;
  }

  announce(c, w);
  if (!c->dev->run->run_on_esxi && (op->flags & firmware_rw_req_if_down) && !(c->options & OPTION_YES)) {
    bool declined;
    step s = interface_down(c, w, &declined);
    if (s != step::next_entry || declined) {
      if (declined) c->matched = true;
      if (declined && c->results) c->results->note_outcome(op, fw_outcome::skipped, fw_skip::declined);
      return s;
    }
  }
  return write_entry(c, w);
}

// Brings the interface back when this call took it down, and closes the
// socket; a second call does nothing. False, with errno and after saying so,
// when the interface could not be brought back: the host's network is down.
bool restore_interface(update_call *c) {
  bool restored = true;
  if (!c->dev->run->run_on_esxi && c->if_flags != c->old_if_flags &&
      set_if_flags(c->sock, c->dev->netif_name, c->old_if_flags) < 0) {
    print_error(zq_text("%1$s: Could not restore device flags (%2$s); the interface is left down\n"),
                c->dev->netif_name, std::strerror(errno));
    restored = false;
  }
  c->if_flags = c->old_if_flags;
  if (c->sock >= 0) {
    keep_errno keep;
    sys::host().close(c->sock);
  }
  c->sock = -1;
  return restored;
}

void close_configs(update_call *c) {
  for (int i = 0; i < c->other_used; ++i)
    if (c->others[i].cfg) dynamic_cfg_close(c->others[i].cfg);
  c->other_used = 0;
  if (c->dynamic_cfg) dynamic_cfg_close(c->dynamic_cfg);
  c->dynamic_cfg = nullptr;
}

// EOPNOTSUPP would tell the port loop that this port cannot be reached and
// let the run go on to end in success; once writing began, it is a failed
// update like any other.
int failure_errno(const update_call *c) { return c->writing && errno == EOPNOTSUPP ? EIO : errno; }

int failure_end(update_call *c) {
  {
    keep_errno keep;
    // A failure after the write (recording versions, syncing them, PHY flash
    // mode) or at a later entry must not leave the port's network down; the
    // report's failure block follows what the call gave back.
    bool restored = restore_interface(c);
    close_configs(c);
    port_journal_end(&c->journal, restored);
  }
  if (c->ulvo) {
    ulvo_application_failure(c->ulvo_failure_code, c->fail_string.c_str());
    return 0;
  }
  errno = failure_errno(c);
  // The errno alone cannot tell automation that the image is on flash and
  // what is left to do; the text the Ulvo report gives can.
  if (c->results && errno != EOPNOTSUPP) c->results->message = c->fail_string;
  return -1;
}

// One catalogue entry on the port; its partition is closed when it returns.
step run_entry(update_call *c, size_t index) {
  entry_work w{};
  w.index = index;
  w.op = all_firmware_ops[index];
  if (!w.op->match_device(w.op, c->dev)) return step::next_entry;
  step s = process_entry(c, &w);
  if (s != step::failure_end || !c->results) return s;
  // A port that cannot be reached has failed no kind: the port loop marks it
  // as not accessible, as the text run passes over it.
  if (int err = failure_errno(c); err != EOPNOTSUPP) c->results->note_failed(w.op, err);
  return s;
}

// A sync the update journal knows of before its first erase: a stop during
// it leaves a partition that is neither the journal's copy nor what the sync
// wrote, which the next run restores.
int journalled_sync(update_call *c, dynamic_cfg_context *cfg) {
  if (dynamic_cfg_sync_prepare(cfg) != 0) return -1;
  port_journal_before_sync(&c->journal, cfg);
  return dynamic_cfg_sync_write(cfg, c->progress);
}

// Writes a configuration back; when that fails, once more from the same bytes
// in memory, and when that fails too, into a file: the partition the failed
// writes left behind may be erased or half written, and the next open would
// rebuild it empty, losing every recorded version.
bool sync_or_save(update_call *c, zqu_device *dev, dynamic_cfg_context *cfg) {
  // Flash is written from here on: a failure must not read as a port that
  // cannot be reached.
  c->writing = true;
  // A fixed family is recorded even where no firmware was written, and so
  // without a journal entry yet: the rewrite needs its copy all the same.
  if (port_journal_before_configuration(&c->journal) != 0) {
    c->fail(ULVO_MSG_FAILURE, c->journal.failure);
    return false;
  }
  if (journalled_sync(c, cfg) == 0) return true;
  int first_errno = errno;
  if (journalled_sync(c, cfg) == 0) {
    // What the failed try printed would otherwise be the last word.
    std::fprintf(stderr,
                 zq_text("%1$s: Writing the version information failed (%2$s); the second attempt succeeded\n"),
                 dev->netif_name, std::strerror(first_errno));
    return true;
  }
  c->journal.sync_failed = true;
  int sync_errno = errno;
  char path[4096];
  std::string text = std::string("Could not write version information (") + std::strerror(sync_errno) + ")";
  if (save_dynamic_cfg_copy(dev, cfg, path) == 0) {
    std::fprintf(stderr,
                 zq_text("%1$s: Could not write version information (%2$s); the configuration was saved to "
                         "%3$s\n"),
                 dev->netif_name, std::strerror(sync_errno), path);
    text += std::string("; the configuration was saved to ") + path;
  } else {
    std::fprintf(stderr,
                 zq_text("%1$s: Could not write version information (%2$s), nor save the configuration to %3$s "
                         "(%4$s)\n"),
                 dev->netif_name, std::strerror(sync_errno), path, std::strerror(errno));
    text += std::string(", nor save the configuration to ") + path + " (" + std::strerror(errno) + ").";
  }
  c->fail(ULVO_MSG_FAILURE, text);
  errno = sync_errno;
  return false;
}

// After the entries: the firmware family text is recorded when something was
// written (or a fixed family asked for), then every changed configuration,
// this port's and the other ports', is written back to flash.
bool sync_configs(update_call *c) {
  const char *family = nullptr;
  bool write_family = true;
  if (c->options & OPTION_V1)
    family = "1.0.0";
  else if (c->options & OPTION_V9)
    family = "9.0.0";
  else if (!(c->dynamic_cfg && c->updated))
    write_family = false;
  if (write_family && c->dynamic_cfg) {
    dynamic_cfg_set_family(c->dev, c->dynamic_cfg, family);
    c->maybe_printf(zq_text("%s: writing version information\n"), c->dev->netif_name);
    if (!sync_or_save(c, c->dev, c->dynamic_cfg)) return false;
  }
  if (!c->other_updated) return true;
  for (int i = 0; i < c->other_used; ++i) {
    other_cfg &o = c->others[i];
    if (!o.cfg) continue;
    dynamic_cfg_set_family(o.dev, o.cfg, nullptr);
    c->maybe_printf(zq_text("%s: writing version information\n"), o.dev->netif_name);
    if (!sync_or_save(c, o.dev, o.cfg)) return false;
  }
  return true;
}

// The configurations the update may rewrite, for the journal's copies.
void journal_configs(update_call *c) {
  if (c->dynamic_cfg) c->journal.configs.push_back({c->dev, c->dynamic_cfg});
  for (int i = 0; i < c->other_used; ++i)
    if (c->others[i].cfg) c->journal.configs.push_back({c->others[i].dev, c->others[i].cfg});
}

}  // namespace

int update_firmware(zqu_device *dev, zqupdate_image_t *user_image, uint32_t options, port_result *results,
                    const char *image_path) {
  update_call c;
  c.results = results;
  c.dev = dev;
  c.user_image = user_image;
  c.options = options;
  c.silent = options & OPTION_SILENT;
  c.ulvo = options & OPTION_ULVO;
  c.maybe_printf = c.silent ? no_printf : info_printf;
  c.progress = c.silent ? hide_progress : show_progress;
  c.full_erase = options & OPTION_FULL_ERASE;

  // The generation, and with it the on-flash formats, follow from the IDs:
  // from IDs that could not be read, a write would go out in the wrong one.
  if (!zqu_device_id_known(dev)) {
    std::fprintf(stderr, zq_text("%s: Could not read the PCI IDs of this port; not updating it\n"), dev->netif_name);
    errno = ENODEV;
    return -1;
  }
  // What an earlier update of the adapter left unfinished comes first:
  // this update would otherwise build on a half-written configuration.
  if (finish_unfinished_updates(dev, options) != 0) return -1;
  port_journal_init(&c.journal, dev, options, image_path);
  if (device_has_dynamic_cfg(dev)) {
    if (!report_inaccessible(dev, results)) {
      errno = EOPNOTSUPP;
      return -1;
    }
    c.dynamic_cfg = dynamic_cfg_open(dev, NV_PART_DYNAMIC_CFG);
    if (!c.dynamic_cfg) return errno == ENOENT ? 0 : -1;
  }

  c.other_count = dev->master_port->ports_count;
  assert(c.other_count >= 1);
  c.others.reset(static_cast<other_cfg *>(std::calloc(static_cast<size_t>(c.other_count), sizeof(other_cfg))));
  if (!c.others) return -1;
  firmware_version bundle = c.dynamic_cfg ? dynamic_cfg_get_version(c.dynamic_cfg, IMAGE_TYPE_BUNDLE)
                                          : FIRMWARE_VERSION_NULL;
  if (!open_other_configs(&c)) {
    // The report stays well-formed: the failure block sits in its element.
    if (c.ulvo) ulvo_application_begin(get_version_for_ulvo(bundle, false));
    return failure_end(&c);
  }
  if (c.ulvo) ulvo_application_begin(get_version_for_ulvo(bundle, false));
  journal_configs(&c);

  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i) {
    step s = run_entry(&c, i);
    if (s == step::failure_end) return failure_end(&c);
    if (s == step::failure_after_write) {
      int err = errno;
      // A failing write-back says so itself and ends the call with its own reason.
      if (sync_configs(&c)) {
        port_journal_synced(&c.journal);
        errno = err;
      }
      return failure_end(&c);
    }
  }

  if (!sync_configs(&c)) return failure_end(&c);
  port_journal_synced(&c.journal);
  close_configs(&c);
  if (!restore_interface(&c)) {
    c.fail(ULVO_MSG_DEVICE_FLAG_SET_FAILED,
           std::string("Could not restore device flags (") + std::strerror(errno) + "); the interface is left down.");
    return failure_end(&c);
  }
  port_journal_end(&c.journal, true);
  c.progress(zq_text("Complete"), 100);
  if (c.ulvo) {
    if (c.matched)
      ulvo_application_success();
    else
      ulvo_application_nothing_matched();
  }
  return c.matched ? 1 : 0;
}
