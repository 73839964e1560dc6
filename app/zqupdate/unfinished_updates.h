// Updates an earlier run left unfinished: finishing what they left before
// the next update of the same adapter builds on it.
#pragma once

#include <cstdint>

#include "device/zqu_device.h"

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
