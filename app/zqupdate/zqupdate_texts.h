// The update tool's fixed texts: help, version output and manifest.
#pragma once

#include "report/tool_messages.h"

void usage();
void show_versions();
void show_manifest();
