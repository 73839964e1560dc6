#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build, a short
# bounded fuzzing run of every fuzz target, the static build and its smoke
# runs, then the Debian package and the RPM made from the normal build,
# checked by lintian and rpmlint, by unpacking the one and installing the
# other, and using them, and the Ansible collection's artefact, installed and
# tested. Builds and test runs use every core.
# Last the real-kernel stage (skipped, with a line saying why, where the
# machine cannot run it). Prints how long each step took.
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
# The tools and zqsim linked statically, as they are copied onto servers
# with an older C library; no tests are built there.
step "configure static" cmake --preset static >/dev/null
step "build static" cmake --build --preset static --parallel "$jobs"
step "static smoke" tests/install/static_smoke_test.sh build/static
# The packages are made from the normal build's programs: the same
# packaging, lintian, rpmlint and package test as scripts/package.sh,
# without compiling everything another time.
step "package" scripts/package.sh build/default
step "package test" tests/install/package_test.sh build/default/zqutils_*.deb build/default/zqutils-*.rpm
# The Ansible collection from the artefact the package step built: its
# documentation, sanity tests and linters, and the fleet scenarios.
step "ansible" tests/ansible/collection_test.sh build/default/veltra-zqutils-*.tar.gz build/default/zqsim
# The tools on Debian's own kernel in a virtual machine (docs/kernel-stage.md);
# its exit status 77 is a skip, which it has said.
kernel_stage() { scripts/kernel-stage.sh || [ $? -eq 77 ]; }
step "kernel stage" kernel_stage

printf '%s\n' "${timings[@]}"
