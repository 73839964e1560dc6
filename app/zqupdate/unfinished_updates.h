// Updates that the state directory records as begun and never finished (a
// power loss, a killed run): which port, which kinds, since when.
#pragma once

#include <string>
#include <vector>

struct unfinished_update {
  std::string interface;
  std::string pci_address;
  std::vector<std::string> kinds;  // firmware kind names, as in the JSON document
  std::string started;             // UTC, "YYYY-MM-DDThh:mm:ssZ"
};

// Empty while the state directory keeps no record of updates in progress.
std::vector<unfinished_update> unfinished_updates();
