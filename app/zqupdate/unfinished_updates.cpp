#include "unfinished_updates.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/owned.h"
#include "base/scoped_errno.h"
#include "base/utils.h"
#include "config/dynamic_cfg.h"
#include "config/dynamic_cfg_shared.h"
#include "device/zqu_device_shared.h"
#include "firmware_catalogue.h"
#include "firmware_status.h"
#include "nv/nv.h"
#include "nv/partition_cache.h"
#include "recorded_versions.h"
#include "state/update_journal.h"
#include "state/update_journal_report.h"
#include "sys/os.h"
#include "sys/unique_fd.h"
#include "update_helpers.h"
#include "update_results.h"
#include "zqupdate_options.h"

namespace {

// One entry being finished, and the run it is finished in.
struct finish {
  zqu_device *dev;  // the port about to be updated
  bool quiet;       // silent mode: the notes stay unsaid
  update_journal_entry *entry;
  zqu_device *port;  // the entry's port
  // Per copy: the port whose partition it is, and whether the partition
  // holds the copy (what it held before the update) rather than what a
  // sync of the update wrote.
  std::vector<zqu_device *> copy_port;
  std::vector<bool> holds_old;
};

zqu_device *adapter_port(zqu_device *dev, const std::string &pci_addr) {
  zqu_device *master = dev->master_port ? dev->master_port : dev;
  if (!master->ports.head) return pci_addr == dev->pci_addr ? dev : nullptr;
  for (zqu_sll *node = master->ports.head; node; node = node->next) {
    zqu_device *p = zqu_device_from_node(node);
    if (pci_addr == p->pci_addr) return p;
  }
  return nullptr;
}

int refuse_kept(const finish &f, const std::string &file, const char *why, int err) {
  print_error(zq_text("%1$s: the update journal entry %2$s/%3$s is kept for inspection (%4$s), and %1$s is not "
                      "updated while it is there\n"),
              f.dev->netif_name, UPDATE_JOURNAL_DIR, file.c_str(), why);
  errno = err;
  return -1;
}

int could_not_finish(const finish &f) {
  print_error(zq_text("%1$s: Could not finish the update of %2$s that did not finish (%3$s); not updating %1$s\n"),
              f.dev->netif_name, f.entry->netif_name.c_str(), std::strerror(errno));
  return -1;
}

void note(const finish &f, const char *format, const char *name) {
  if (!f.quiet) print_error(format, name);
}

// Whether every copy names a port of this adapter whose dynamic
// configuration partition has the copy's size: what is written back from
// the journal must fit where it came from. *why says what does not.
bool matches_host(finish *f, std::string *why) {
  for (const update_journal_copy &c : f->entry->copies) {
    zqu_device *p = adapter_port(f->dev, c.pci_addr);
    if (!p) {
      *why = c.pci_addr + ": " + zq_text("no port of this adapter has that address");
      return false;
    }
    if (c.part_type != NV_PART_DYNAMIC_CFG || !device_has_dynamic_cfg(p)) {
      *why = c.pci_addr + ": " + zq_text("a copy of a partition the update tool keeps no copies of");
      return false;
    }
    owned<nv_context, nv_close> nv(dynamic_cfg_open_partition(p, NV_PART_DYNAMIC_CFG));
    if (!nv) {
      *why = c.pci_addr + ": " + std::strerror(errno);
      return false;
    }
    if (nv_part_size(nv.get()) != c.bytes.size()) {
      *why = c.pci_addr + ": " + zq_text("its dynamic configuration partition has another size than the copy");
      return false;
    }
    f->copy_port.push_back(p);
  }
  return true;
}

// A partition that holds neither the copy nor what a sync of the update
// wrote whole was caught half-way: it gets the copy back.
int restore_configurations(finish *f) {
  for (size_t i = 0; i < f->entry->copies.size(); i++) {
    const update_journal_copy &c = f->entry->copies[i];
    zqu_device *p = f->copy_port[i];
    owned<nv_context, nv_close> nv(dynamic_cfg_open_partition(p, NV_PART_DYNAMIC_CFG));
    if (!nv) return -1;
    const uint8_t *now = partition_cache_read(nv.get(), p, NV_PART_DYNAMIC_CFG, 0, dynamic_cfg_owner(p));
    bool old = now && std::memcmp(now, c.bytes.data(), c.bytes.size()) == 0;
    bool next = now && !old && c.has_next && crc32_partial({now, c.bytes.size()}, 0) == c.next_crc;
    f->holds_old.push_back(!next);
    if (old || next) continue;
    note(*f, zq_text("%s: restoring the dynamic configuration from the copy in the update journal\n"), p->netif_name);
    if (nv_write_all(nv.get(), c.bytes, true, hide_progress) != 0) return -1;
  }
  return 0;
}

int restore_interface_flags(const finish &f) {
  if (f.entry->if_flags < 0 || f.port->run->run_on_esxi) return 0;
  sys::unique_fd sock(sys::host().socket(AF_INET, SOCK_STREAM, 0));
  if (!sock.valid()) return -1;
  int flags = get_if_flags(sock.get(), f.port->netif_name);
  if (flags < 0) return -1;
  if ((flags & 0xFFFF) == f.entry->if_flags) return 0;
  note(f, zq_text("%s: restoring the interface flags the update journal recorded\n"), f.port->netif_name);
  return set_if_flags(sock.get(), f.port->netif_name, f.entry->if_flags) < 0 ? -1 : 0;
}

bool kind_is_shared(const update_journal_kind &k) {
  for (const firmware_ops *op : all_firmware_ops)
    if (op->type == k.type && op->subtype == k.subtype) return op->flags & firmware_shared;
  return false;
}

// Whether the configuration of port p still holds what it held before the
// update (not what a sync of it wrote). Ports without a copy of their own
// share the entry port's partition (C7A2).
bool holds_old(const finish &f, const zqu_device *p) {
  for (size_t i = 0; i < f.copy_port.size(); i++)
    if (f.copy_port[i] == p) return f.holds_old[i];
  for (size_t i = 0; i < f.copy_port.size(); i++)
    if (f.copy_port[i] == f.port) return f.holds_old[i];
  return false;
}

using config_list = std::vector<std::pair<zqu_device *, owned<dynamic_cfg_context, dynamic_cfg_close>>>;

// A sync the journal entry knows of before its first erase, as the update
// procedure's own.
int journalled_sync(finish *f, dynamic_cfg_context *cfg) {
  if (dynamic_cfg_sync_prepare(cfg) != 0) return -1;
  std::span<const uint8_t> buffer = dynamic_cfg_get_buf(cfg);
  // On an adapter with one configuration the entry holds one copy of it.
  bool one_for_all = dynamic_cfg_owner(cfg->zqu_dev) == partition_owner::adapter;
  for (size_t i = 0; i < f->copy_port.size(); i++)
    if (one_for_all || f->copy_port[i] == cfg->zqu_dev) {
      f->entry->copies[i].has_next = true;
      f->entry->copies[i].next_crc = crc32_partial(buffer, 0);
      if (update_journal_save(*f->entry) != 0) return -1;
      break;
    }
  return dynamic_cfg_sync_write(cfg, hide_progress);
}

// The versions of the kinds the update wrote, recorded where the update
// would have recorded them: all of them on the entry's port, the shared
// ones on the adapter's other ports too (where those keep records of their
// own), on every port whose configuration the update had not yet synced.
int record_written_kinds(finish *f) {
  std::vector<update_journal_kind> written, shared;
  for (const update_journal_kind &k : f->entry->kinds)
    if (k.state == UPDATE_JOURNAL_KIND_WRITTEN) {
      written.push_back(k);
      if (kind_is_shared(k)) shared.push_back(k);
    }
  if (written.empty() || !device_has_dynamic_cfg(f->port)) return 0;

  config_list configs;
  auto add = [&](zqu_device *p, const std::vector<update_journal_kind> &kinds) {
    if (kinds.empty() || !holds_old(*f, p)) return true;
    owned<dynamic_cfg_context, dynamic_cfg_close> cfg(dynamic_cfg_open(p, NV_PART_DYNAMIC_CFG));
    if (!cfg) return false;
    for (const update_journal_kind &k : kinds)
      if (int err = record_written_kind({k.type, k.subtype, k.version, k.extra}, p, cfg.get())) {
        const char *kind = firmware_kind_user_name(k.type);
        report_version_not_recorded(p, kind ? zq_text(kind) : "firmware", err);
      }
    configs.emplace_back(p, std::move(cfg));
    return true;
  };
  if (!add(f->port, written)) return -1;
  if (!device_has_global_vpd(f->port)) {
    zqu_device *master = f->port->master_port ? f->port->master_port : f->port;
    for (zqu_sll *node = master->ports.head; node; node = node->next) {
      zqu_device *other = zqu_device_from_node(node);
      if (other != f->port && !add(other, shared)) return -1;
    }
  }
  const char *family = (f->entry->options & UPDATE_JOURNAL_FAKE_V1)   ? "1.0.0"
                       : (f->entry->options & UPDATE_JOURNAL_FAKE_V9) ? "9.0.0"
                                                                      : nullptr;
  for (auto &[p, cfg] : configs) {
    note(*f, zq_text("%s: recording the versions of what the update that did not finish wrote\n"), p->netif_name);
    dynamic_cfg_set_family(p, cfg.get(), p == f->port ? family : nullptr);
    if (journalled_sync(f, cfg.get()) != 0) return -1;
  }
  return 0;
}

// What is left of a finished entry: the kinds whose write never finished,
// for the operator to be told until an update writes them. Nothing is left
// to restore.
int keep_or_remove(finish *f) {
  update_journal_entry rest = *f->entry;
  rest.copies.clear();
  rest.if_flags = -1;
  rest.kinds.clear();
  for (const update_journal_kind &k : f->entry->kinds)
    if (k.state == UPDATE_JOURNAL_KIND_STARTED) rest.kinds.push_back(k);
  if (rest.kinds.empty()) return update_journal_remove(rest.pci_addr.c_str());
  if (rest.kinds.size() == f->entry->kinds.size() && f->entry->copies.empty() && f->entry->if_flags < 0) return 0;
  return update_journal_save(rest);
}

int finish_entry(finish *f, const update_journal_file &file) {
  std::string why;
  if (!matches_host(f, &why)) return refuse_kept(*f, file.name, why.c_str(), ENODEV);
  if (restore_configurations(f) != 0 || restore_interface_flags(*f) != 0 || record_written_kinds(f) != 0 ||
      keep_or_remove(f) != 0)
    return could_not_finish(*f);
  return 0;
}

}  // namespace

int finish_unfinished_updates(zqu_device *dev, uint32_t options) {
  std::vector<update_journal_file> files;
  if (update_journal_list(&files) < 0) {
    print_error(zq_text("%1$s: Could not read the update journal in %2$s (%3$s); not updating %1$s\n"),
                dev->netif_name, UPDATE_JOURNAL_DIR, std::strerror(errno));
    return -1;
  }
  for (update_journal_file &file : files) {
    zqu_device *port = adapter_port(dev, file.name);
    if (!port) continue;
    finish f{dev, (options & OPTION_SILENT) != 0, &file.entry, port, {}, {}};
    if (file.problem != UPDATE_JOURNAL_OK) {
      std::string why = update_journal_problem_text(file.problem);
      if (file.problem == UPDATE_JOURNAL_UNREADABLE) why += std::string(": ") + std::strerror(file.read_errno);
      return refuse_kept(f, file.name, why.c_str(), EBADMSG);
    }
    if (finish_entry(&f, file) != 0) return -1;
  }
  return 0;
}
