#include "unfinished_updates.h"

// The state directory keeps no journal of updates in progress yet, so no
// update can be known to be unfinished. Reading the journal goes here.
std::vector<unfinished_update> unfinished_updates() { return {}; }
