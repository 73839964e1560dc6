// The "unfinished" member both tools' JSON documents carry, so that
// automation learns of an update a killed run left half done from whichever
// tool it runs next.
#pragma once

#include "report/json_writer.h"

// "unfinished": the update journal's unfinished updates, each with its
// "interface", "pci_address", "kinds" and "started"; an empty array while
// the journal holds none or cannot be read.
void write_unfinished_member(json_writer &w);
