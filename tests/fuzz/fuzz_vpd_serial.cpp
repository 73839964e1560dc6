// Any bytes as an adapter's VPD, through the sysfs file and the ESXi static
// configuration readers (see vpd_routes.h).
#include "vpd_routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run_vpd_routes(data, size, false); }
