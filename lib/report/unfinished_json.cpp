/*
 * Writes the update journal's unfinished updates as an array of objects, always emitting the
 * array, even when empty.
 */
#include "report/unfinished_json.h"

#include <string>

#include "state/update_journal_report.h"

void write_unfinished_member(json_writer &w) {
  w.key("unfinished").begin_array();
  for (const unfinished_update &u : unfinished_updates()) {
    w.begin_object();
    w.key("interface").string(u.interface);
    w.key("pci_address").string(u.pci_address);
    w.key("kinds").begin_array();
    // Each kind becomes one string element, in the order the journal lists them.
    for (const std::string &k : u.kinds) w.string(k);
    w.end_array();
    w.key("started").string(u.started);
    w.end_object();
  }
  w.end_array();
}
