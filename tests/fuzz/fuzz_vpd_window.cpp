// Any bytes as an adapter's VPD, through the configuration-space VPD window
// (see vpd_routes.h).
#include "vpd_routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run_vpd_routes(data, size, true); }
