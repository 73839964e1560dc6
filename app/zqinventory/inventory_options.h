// The inventory tool's option values, as getopt_long hands them back, and
// the bits of a run that the per-port routine needs.
#pragma once

#include <cstdint>

namespace zqinventory {

enum inventory_option : uint32_t {
  OPTION_HELP = 0,
  OPTION_VERSION = 1,
  OPTION_OUTPUT_FILE = 2,
  OPTION_ULVO = 256,
  OPTION_JSON = 512,  // also the getopt value of --json
};

}  // namespace zqinventory
