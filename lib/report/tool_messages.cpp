/*
 * Prints the two standard-error lines the tools share; both format strings pass through zq_text
 * first.
 */
#include "report/tool_messages.h"

#include <cstdio>
#include <cstring>

#include "base/messages.h"

void print_usage_hint(const char *argv0) {
  std::fprintf(stderr, zq_text("For usage information, run \"%s %shelp\"\n"), argv0, "--");
}

void print_fatal_error(int err) { std::fprintf(stderr, zq_text("Fatal error: %s (%d)\n"), std::strerror(err), err); }
