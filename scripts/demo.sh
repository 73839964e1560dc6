#!/usr/bin/env bash
# Builds the two tools and zqsim, nothing else, and runs the main job on
# zqsim's demo host: the host's description, the adapter list, the firmware
# report and the inventory, as text and as the Ulvo XML document.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --demo
# The tests are configured off here, so that their libraries need not be
# installed; scripts/test.sh configures them back on.
cmake --preset default -DZQ_TESTS=OFF >/dev/null
cmake --build --preset default --target zqupdate zqinventory zqsim
host=build/demo-host
rm -rf "$host"
run() { echo "\$ zqsim $*"; build/default/zqsim --host "$host" "$@" || echo "(exit status $?)"; echo; }
run --show
run zqupdate --list
run zqupdate -V
run zqupdate
run zqinventory
run zqinventory --ulvo
