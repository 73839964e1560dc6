// The update tool's fixed texts: help, version output and manifest.
#pragma once

void usage();
void show_versions();
void show_manifest();
void print_usage_hint(const char *argv0);
void print_fatal_error(int err);
