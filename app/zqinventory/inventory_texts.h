// The inventory tool's fixed texts: help, version output, the usage hint and
// the fatal error line.
#pragma once

namespace zqinventory {

// Settings: texts this edition ships with.
inline constexpr const char *PROGRAM_VERSION = "v7.6.1.1006";
inline constexpr const char *PRODUCT_FAMILY = "Veltra";
inline constexpr const char *LEGAL_NOTICE = "Copyright (c) Korvane. All rights reserved.";

void usage();
// The version action: 0 whatever the enumeration gives.
int show_versions();
void print_usage_hint(const char *argv0);
void print_fatal_error(int err);

}  // namespace zqinventory
