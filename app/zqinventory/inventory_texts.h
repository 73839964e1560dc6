// The inventory tool's fixed texts: help and version output.
#pragma once

#include "base/run_context.h"
#include "report/tool_messages.h"

namespace zqinventory {

// Settings: texts this edition ships with.
inline constexpr const char *PROGRAM_VERSION = "v7.6.1.1006";
inline constexpr const char *PRODUCT_FAMILY = "Veltra";
inline constexpr const char *LEGAL_NOTICE = "Copyright (c) Korvane. All rights reserved.";

void usage();
// The version action: 0 whatever the enumeration gives.
int show_versions(run_context *run);

}  // namespace zqinventory
