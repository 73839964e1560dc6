// Updates an earlier run left unfinished: listing them, and finishing what
// they left before the next update of the same adapter builds on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/zqu_device.h"

// An update that the state directory's journal records as begun and never
// finished (a power loss, a killed run): which port, which kinds, since
// when. Entries that cannot be believed are not among them (both tools
// name those on standard error).
struct unfinished_update {
  std::string interface;
  std::string pci_address;
  std::vector<std::string> kinds;  // firmware kind names, as in the JSON document
  std::string started;             // UTC, "YYYY-MM-DDThh:mm:ssZ"
};

// Empty while the journal holds no unfinished update, or cannot be read.
std::vector<unfinished_update> unfinished_updates();

// Every update of a port of dev's adapter that the update journal holds as
// unfinished is finished first: a dynamic configuration that holds neither
// what it held before that update nor what a sync of it wrote is restored
// from the journal's copy; the interface goes back to the flags it had;
// the versions of the firmware kinds the journal says were written are
// recorded on every port that should record them. Kinds whose write never
// finished stay in the journal until an update writes them. An entry that
// is not believed, or does not match this host, is kept for inspection and
// stops the update of the adapter.
//
// options: the update's OPTION_* bits (silent mode keeps the notes of what
// is restored to itself). 0 to go on; -1 with errno after saying why the
// port is not updated.
int finish_unfinished_updates(zqu_device *dev, uint32_t options);
