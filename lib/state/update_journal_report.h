// What both tools tell the operator about the update journal before their
// own output: the updates that did not finish, and how to finish each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/update_journal.h"

// Says on standard error which updates the journal holds as unfinished
// (port, firmware kinds, when it started, the command that finishes it),
// and which journal entries are not believed. Reads the state directory
// only, and changes nothing anywhere.
void report_unfinished_updates();

// An update that the journal records as begun and never finished (a power
// loss, a killed run): which port, which kinds, since when. Entries that
// cannot be believed are not among them (report_unfinished_updates names
// those on standard error).
struct unfinished_update {
  std::string interface;
  std::string pci_address;
  std::vector<std::string> kinds;  // firmware kind names, as in the JSON documents
  std::string started;             // UTC, "YYYY-MM-DDThh:mm:ssZ"
};

// Empty while the journal holds no unfinished update, or cannot be read.
std::vector<unfinished_update> unfinished_updates();

// The firmware kinds of the entry with the versions it writes:
// "controller firmware 7.8.0.1000, UEFI ROM 2.8.0.0".
std::string update_journal_kinds_text(const update_journal_entry &entry);

// The update tool's command that finishes the entry's update, as the
// operator would type it: "zqupdate --write --image=/tmp/mc.img -i 0000:04:00.0".
std::string update_journal_finishing_command(const update_journal_entry &entry);

// "2026-01-01 00:00:05 UTC".
std::string update_journal_time_text(int64_t seconds);

// The name of a firmware kind (image type) as the update tool's messages
// give it ("controller firmware"), untranslated; null for a type no
// catalogue entry has.
const char *firmware_kind_user_name(uint32_t type);
