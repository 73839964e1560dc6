// Where the tools' informational text goes: standard output, except while
// standard output carries an XML document for a collector. Then every other
// text (partition checks and their dumps, the signed-image walker, list
// lines, progress) joins the run's diagnostics on standard error, so that
// the document stays the only thing the collector reads.
#pragma once

#include <cstdio>

FILE *info_stream();

// stdout by default; a tool sets it once, when its options are read.
void set_info_stream(FILE *stream);

// printf onto info_stream().
__attribute__((format(printf, 1, 2))) int info_printf(const char *format, ...);
