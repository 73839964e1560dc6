// Reading the first line of a small attribute file, as sysfs and procfs
// present them.
#pragma once

#include <span>

// Reads at most buf.size() - 1 characters of the file's first line (newline
// included when it fits) into buf, NUL-terminated.
// Returns 1 when a line was read, 0 when the file opened but yielded no line
// (empty or unreadable), -1 with errno when it could not be opened.
int read_first_line(const char *path, std::span<char> line);
