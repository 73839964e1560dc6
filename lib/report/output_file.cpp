/*
 * Points standard output at the --output-file path, or explains on standard error why it cannot.
 */
#include "report/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sys/os.h"

bool reopen_stdout(const char *path) {
  if (sys::host().reopen_stream(path, "w", stdout)) return true;
  std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
  return false;
}
