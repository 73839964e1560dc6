#include "port_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "sys/os.h"
#include "zqupdate_options.h"

namespace {

bool same_kind(const update_journal_kind &k, const written_kind &w) { return k.type == w.type && k.subtype == w.subtype; }

bool versions_same(firmware_version a, firmware_version b) { return compare_versions(a, b) == 0; }

update_journal_kind *find_kind(port_journal *j, const written_kind &w) {
  for (update_journal_kind &k : j->entry.kinds)
    if (same_kind(k, w)) return &k;
  return nullptr;
}

// Kinds an earlier run left unwritten on this port (its finish kept them):
// they stay in the entry until this run writes them too. False when the
// port has no entry yet.
bool take_pending_kinds(port_journal *j) {
  std::vector<update_journal_file> files;
  if (update_journal_list(&files) < 0) return false;
  bool found = false;
  for (const update_journal_file &f : files)
    if (f.problem == UPDATE_JOURNAL_OK && f.entry.pci_addr == j->entry.pci_addr) {
      found = true;
      for (const update_journal_kind &k : f.entry.kinds)
        if (k.state == UPDATE_JOURNAL_KIND_STARTED) j->earlier_kinds.push_back(k);
    }
  j->entry.kinds.insert(j->entry.kinds.end(), j->earlier_kinds.begin(), j->earlier_kinds.end());
  return found;
}

// The configurations as they are on flash now, before the first erase:
// each partition once (a C7A2 adapter's ports share one).
bool copy_configurations(port_journal *j) {
  for (auto [dev, cfg] : j->configs) {
    const dynamic_cfg_part *part = cfg->part;
    bool seen = false;
    for (const dynamic_cfg_part *p : j->copied) seen = seen || p == part;
    if (seen) continue;
    std::span<const uint8_t> on_flash = dynamic_cfg_flash_bytes(cfg);
    if (!on_flash.data()) return false;
    j->entry.copies.push_back(
        {dev->pci_addr, NV_PART_DYNAMIC_CFG, std::vector<uint8_t>(on_flash.begin(), on_flash.end()), false, 0});
    j->copied.push_back(part);
  }
  return true;
}

int save(port_journal *j) {
  j->unsaved = update_journal_save(j->entry) != 0;
  if (!j->unsaved) return 0;
  print_error(zq_text("%1$s: Could not write the update journal in %2$s (%3$s)\n"), j->dev->netif_name,
              UPDATE_JOURNAL_DIR, std::strerror(errno));
  j->failure = std::string("Could not write the update journal in ") + UPDATE_JOURNAL_DIR + " (" +
               std::strerror(errno) + ").";
  return -1;
}

// Begins the entry before the port's first change: for kind `w`, or for
// the configuration alone when there is none.
int begin(port_journal *j, const written_kind *w, int if_flags_before) {
  j->entry.started = sys::host().now();
  j->entry.if_flags = if_flags_before;
  bool had_entry = take_pending_kinds(j);
  if (w) {
    for (auto it = j->entry.kinds.begin(); it != j->entry.kinds.end();)
      it = same_kind(*it, *w) ? j->entry.kinds.erase(it) : std::next(it);
    j->entry.kinds.push_back({w->type, w->subtype, w->version, w->extra, UPDATE_JOURNAL_KIND_STARTED});
  }
  if (!copy_configurations(j)) {
    print_error(zq_text("%1$s: Could not read the dynamic configuration to keep a copy of it (%2$s)\n"),
                j->dev->netif_name, std::strerror(errno));
    j->failure = std::string("Could not read the dynamic configuration to keep a copy of it (") +
                 std::strerror(errno) + ").";
    return -1;
  }
  if (save(j) != 0) {
    // A save can fail after its rename (the directory not flushed): an
    // entry for an update that changed nothing must not stay behind. One
    // that was there before stays, old or new, both sound.
    keep_errno keep;
    if (!had_entry) update_journal_remove(j->entry.pci_addr.c_str());
    return -1;
  }
  j->begun = true;
  return 0;
}

}  // namespace

void port_journal_init(port_journal *j, zqu_device *dev, uint32_t options, const char *image_path) {
  j->dev = dev;
  update_journal_entry &e = j->entry;
  e.pci_addr = dev->pci_addr;
  e.netif_name = dev->netif_name;
  e.if_flags = -1;
  e.action = (options & OPTION_RESTORE_BOOTROM) ? UPDATE_JOURNAL_RESTORE_BOOTROM : UPDATE_JOURNAL_WRITE;
  e.options = 0;
  if (options & OPTION_FORCE) e.options |= UPDATE_JOURNAL_FORCE;
  if (options & OPTION_IPXE) e.options |= UPDATE_JOURNAL_IPXE_IMAGE;
  if (options & OPTION_V1) e.options |= UPDATE_JOURNAL_FAKE_V1;
  if (options & OPTION_V9) e.options |= UPDATE_JOURNAL_FAKE_V9;
  e.image_path = image_path ? image_path : "";
}

int port_journal_before_change(port_journal *j, const written_kind &w, int if_flags_before) {
  if (!j->begun) return begin(j, &w, if_flags_before);
  const int errno_before = errno;
  // What the disk holds, should this save fail: the kind is then not
  // written, for the next run could not know of it.
  const std::vector<update_journal_kind> kinds_before = j->entry.kinds;
  const int if_flags_on_disk = j->entry.if_flags;
  bool changed = false;
  if (update_journal_kind *k = find_kind(j, w)) {
    // Another image of a kind an earlier run left unwritten: this one is what counts now.
    changed = k->state != UPDATE_JOURNAL_KIND_STARTED || !versions_same(k->version, w.version);
    *k = {w.type, w.subtype, w.version, w.extra, UPDATE_JOURNAL_KIND_STARTED};
  } else {
    j->entry.kinds.push_back({w.type, w.subtype, w.version, w.extra, UPDATE_JOURNAL_KIND_STARTED});
    changed = true;
  }
  if (if_flags_before >= 0 && j->entry.if_flags < 0) {
    j->entry.if_flags = if_flags_before;
    changed = true;
  }
  if (changed && save(j) != 0) {
    j->entry.kinds = kinds_before;
    j->entry.if_flags = if_flags_on_disk;
    return -1;
  }
  errno = errno_before;
  return 0;
}

int port_journal_before_configuration(port_journal *j) {
  if (j->begun) return 0;
  return begin(j, nullptr, -1);
}

void port_journal_not_started(port_journal *j, const written_kind &w) {
  if (!j->begun) return;
  for (auto it = j->entry.kinds.begin(); it != j->entry.kinds.end(); ++it) {
    if (!same_kind(*it, w)) continue;
    // An earlier run's unwritten image of this kind is still what the flash
    // may hold part of.
    auto earlier = std::find_if(j->earlier_kinds.begin(), j->earlier_kinds.end(),
                                [&](const update_journal_kind &k) { return same_kind(k, w); });
    if (earlier != j->earlier_kinds.end())
      *it = *earlier;
    else
      j->entry.kinds.erase(it);
    j->unsaved = true;
    return;
  }
}

void port_journal_written(port_journal *j, const written_kind &w) {
  if (!j->begun) return;
  keep_errno keep;
  j->unrecorded = true;
  update_journal_kind *k = find_kind(j, w);
  if (!k) return;
  k->state = UPDATE_JOURNAL_KIND_WRITTEN;
  save(j);
}

void port_journal_before_sync(port_journal *j, dynamic_cfg_context *cfg) {
  if (!j->begun) return;
  keep_errno keep;
  for (size_t i = 0; i < j->copied.size(); i++) {
    if (j->copied[i] != cfg->part) continue;
    update_journal_copy &c = j->entry.copies[i];
    c.has_next = true;
    c.next_crc = crc32_partial(dynamic_cfg_get_buf(cfg), 0);
    save(j);
    return;
  }
}

void port_journal_synced(port_journal *j) { j->unrecorded = false; }

void port_journal_end(port_journal *j, bool interface_restored) {
  if (!j->begun) return;
  keep_errno keep;
  bool consistent = interface_restored && !j->unrecorded && !j->sync_failed;
  for (const update_journal_kind &k : j->entry.kinds) consistent = consistent && k.state == UPDATE_JOURNAL_KIND_WRITTEN;
  if (!consistent) {
    // The entry stays: as this run left the port, not with a kind it never began.
    if (j->unsaved) save(j);
    return;
  }
  if (update_journal_remove(j->entry.pci_addr.c_str()) != 0)
    print_error(zq_text("%1$s: Could not remove the finished update from the update journal in %2$s (%3$s)\n"),
                j->dev->netif_name, UPDATE_JOURNAL_DIR, std::strerror(errno));
  j->begun = false;
}
