#!/usr/bin/env bash
# Builds the two tools and zqsim, nothing else, and runs the main job on
# zqsim's demo host, as a newcomer would: the adapter list, the firmware
# report against a newer controller image, the update with its progress, and
# the inventory with the new version, as text and as JSON.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --demo
# The tests are configured off here, so that their libraries need not be
# installed; scripts/test.sh configures them back on.
cmake --preset default -DZQ_TESTS=OFF >/dev/null
cmake --build --preset default --target zqupdate zqinventory zqsim
host=build/demo-host
image=build/demo-mc-7.8.0.1000.img
rm -rf "$host"
run() { echo "\$ zqsim $*"; build/default/zqsim --host "$host" "$@" || echo "(exit status $?)"; echo; }
say() { printf '\n# %s\n\n' "$*"; }

say "The simulated host, and the adapter ports the update tool finds on it"
run --show
run zqupdate --list

say "A controller firmware image newer than the one the Q520 adapter (eth0) runs"
echo "\$ zqsim --make-image $image 3 37 7.8.0.1000"
build/default/zqsim --make-image "$image" 3 37 7.8.0.1000
echo
run zqupdate --image="$image" -i eth0

say "The update: the tool asks before taking eth0 down; here the answer is y"
echo "\$ echo y | zqsim --host $host zqupdate --write --image=$image -i eth0"
echo y | build/default/zqsim --host "$host" zqupdate --write --image="$image" -i eth0 || echo "(exit status $?)"
echo

say "The inventory now shows the new version"
run zqinventory

say "The same for automation: one JSON document, untranslated (docs/json.md)"
run zqupdate --json --image="$image" -i eth0
run zqinventory --json
