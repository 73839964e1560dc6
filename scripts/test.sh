#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build, a short
# bounded fuzzing run of every fuzz target, then the Debian package made from
# the normal build, checked by lintian and by unpacking and using it, and
# last the real-kernel stage (skipped, with a line saying why, where the
# machine cannot run it). Builds and test runs use every core. Prints how
# long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# Each step's wall time and CPU time (its own and its children's): on a
# shared machine the wall time says little, the CPU time what the step costs.
timings=()
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
step() {  # step NAME COMMAND...
  local wall user sys
  { TIMEFORMAT='%R %U %S'; time "${@:2}" 2>&4; } 4>&2 2>"$times_file"
  read -r wall user sys <"$times_file"
  timings+=("$(awk -v n="$1" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%-18s %5.0f s  %5.0f s CPU", n, w, u + s }')")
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
# The tools on Debian's own kernel in a virtual machine (docs/kernel-stage.md);
# its exit status 77 is a skip, which it has said.
kernel_stage() { scripts/kernel-stage.sh || [ $? -eq 77 ]; }
step "kernel stage" kernel_stage

printf '%s\n' "${timings[@]}"
