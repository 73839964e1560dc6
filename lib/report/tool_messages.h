// Lines both tools print the same way.
#pragma once

// "For usage information, run "<argv0> --help"" on standard error.
void print_usage_hint(const char *argv0);

// "Fatal error: <system text> (<errno>)" on standard error.
void print_fatal_error(int err);
