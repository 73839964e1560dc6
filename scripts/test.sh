#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build, a short
# bounded fuzzing run of every fuzz target, then the Debian package made from
# the normal build, checked by lintian and by unpacking and using it. Builds and test runs use every
# core. Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

timings=()
step() {  # step NAME COMMAND...
  local start=$SECONDS
  "${@:2}"
  timings+=("$(printf '%-16s %4d s' "$1" $((SECONDS - start)))")
}

for preset in default asan; do
  step "configure $preset" cmake --preset "$preset" >/dev/null
  step "build $preset" cmake --build --preset "$preset" --parallel "$jobs"
  step "test $preset" ctest --preset "$preset" --parallel "$jobs"
done
step "fuzz" scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
# The package is made from the normal build's programs: the same packaging,
# lintian and package test as scripts/package.sh, without compiling
# everything a third time.
step "package" scripts/package.sh build/default
step "package test" tests/install/package_test.sh build/default/zqutils_*.deb

printf '%s\n' "${timings[@]}"
