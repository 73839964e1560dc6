// An errno value as machines read it: its symbolic name and the system's
// description as written, never translated, so that a JSON document or a
// log record says the same on every host whatever its locale.
#pragma once

#include <string>

// "EIO"; "E" and the number for a value the C library does not name.
std::string errno_name(int err);
// "Input/output error"; "Unknown error N" for a value it does not know.
std::string errno_description(int err);
