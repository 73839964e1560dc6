#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build, then a
# short bounded fuzzing run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
