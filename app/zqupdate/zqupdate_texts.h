// The update tool's fixed texts: help, version output and manifest.
#pragma once

#include "base/run_context.h"
#include "report/tool_messages.h"

void usage();
void show_versions(run_context *run);
void show_manifest();
