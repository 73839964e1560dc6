/*
 * Holds the stream that informational text goes to, with stdout used until a stream is set.
 */
#include "report/info_stream.h"

#include <cstdarg>

namespace {
FILE *current = nullptr;
}

// A null setting falls back to stdout.
FILE *info_stream() { return current ? current : stdout; }

void set_info_stream(FILE *stream) { current = stream; }

int info_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(info_stream(), format, ap);
  va_end(ap);
  return n;
}
