// --output-file: both tools send standard output to the named file.
#pragma once

// Reopens standard output onto path for writing. A path that cannot be
// created is reported as "<path>: <system error>" on standard error and
// gives false: carrying on would lose every line of the run and still
// report success.
bool reopen_stdout(const char *path);
