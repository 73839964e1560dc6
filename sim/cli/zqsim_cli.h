// The zqsim command line (see docs/zqsim.md).
#pragma once

namespace sim {

int zqsim_main(int argc, char **argv);

}  // namespace sim
