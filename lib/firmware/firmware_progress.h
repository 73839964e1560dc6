// The progress callback handed from the update procedure down to the write,
// read-back and sync operations: a status text and a percentage 0 to 100.
#pragma once

using progress_fn = void (*)(const char *status, int percent);
