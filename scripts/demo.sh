#!/usr/bin/env bash
# Builds the tools and runs the main job on zqsim's demo host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
host=build/demo-host
rm -rf "$host"
build/default/zqsim --host "$host" --template demo --show
