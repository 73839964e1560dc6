// The update journal of one port's update, as the update procedure keeps
// it: begun before the first change to the port, brought up to date as
// firmware kinds are written and configurations synced, and ended when the
// update has ended with the host consistent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "recorded_versions.h"
#include "state/update_journal.h"

struct dynamic_cfg_context;
struct dynamic_cfg_part;

struct port_journal {
  zqu_device *dev = nullptr;
  update_journal_entry entry;
  bool begun = false;  // the entry is on disk
  // The configurations the update may rewrite, copied into the entry when
  // it begins: the port's, and on adapters with one per port the others'.
  std::vector<std::pair<zqu_device *, dynamic_cfg_context *>> configs;
  std::vector<const dynamic_cfg_part *> copied;  // the part behind each entry.copies[i]
  bool unrecorded = false;   // a kind was written since the configurations were last synced
  bool sync_failed = false;  // a configuration may be half written
  // The kinds an earlier run left unwritten on this port, as its entry holds them.
  std::vector<update_journal_kind> earlier_kinds;
  bool unsaved = false;  // the entry in memory differs from the one on disk
  // Why the journal last failed, in fixed English for the Ulvo report and
  // the JSON document (standard error has had it in the operator's words).
  std::string failure;
};

// The command and image of the run, for the finishing command the entry
// gives; update_options are the update procedure's OPTION_* bits.
void port_journal_init(port_journal *j, zqu_device *dev, uint32_t update_options, const char *image_path);

// Before the update first changes the port for this kind (the interface
// taken down, or the write begun): the kind entered, with the interface
// flags to restore when they are about to change (or -1), and saved. 0, or
// -1 with errno when the journal does not hold the kind: the update must
// not change anything for it then.
int port_journal_before_change(port_journal *j, const written_kind &kind, int if_flags_before);

// Before a configuration is rewritten with no firmware kind written before
// it (a fixed family recorded): the entry begun with its copies. 0, or -1
// with errno: the configuration must not be rewritten then.
int port_journal_before_configuration(port_journal *j);

// The kind's change failed before it began (the flash untouched): the kind
// leaves the entry, or goes back to what an earlier run left of it.
void port_journal_not_started(port_journal *j, const written_kind &kind);

// The kind's image is on flash.
void port_journal_written(port_journal *j, const written_kind &kind);

// A sync of cfg is about to write what its buffer holds (prepared).
void port_journal_before_sync(port_journal *j, dynamic_cfg_context *cfg);
// Every configuration the update changed is written back.
void port_journal_synced(port_journal *j);

// The update of the port has ended; `interface_restored`: its interface is
// as it was. The entry goes when the host is consistent (every kind
// written and recorded, no configuration half written, the interface
// back), and stays for the next run to finish otherwise.
void port_journal_end(port_journal *j, bool interface_restored);
