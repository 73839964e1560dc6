#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a short,
# bounded time, starting from its seeds in tests/fuzz/corpus/<target>/.
# Exits non-zero when a target crashes, leaks or hangs.
#   scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds="${1:-20}"
build=build/fuzz
targets=()
for src in tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

# The library must carry coverage instrumentation too, or the fuzzer only
# sees the few edges of the target's own file and mutates blindly.
cmake --preset fuzz -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

# The run grows its corpus in a scratch copy; the committed seeds stay as they are.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
passed=0
failed=0
for target in "${targets[@]}"; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/corpus/$target" ]; then cp -r "tests/fuzz/corpus/$target"/. "$corpus"/; fi
  echo "== $target: ${seconds}s from $(find "$corpus" -type f | wc -l) seeds"
  # Parsers print their refusals on standard output: keep it closed.
  if "$build/$target" -max_total_time="$seconds" -timeout=10 -close_fd_mask=1 -print_final_stats=1 \
       -artifact_prefix="$work/$target-" "$corpus" 2>"$work/$target.log"; then
    grep -E "^stat::number_of_executed_units" "$work/$target.log" || true
    passed=$((passed + 1))
  else
    tail -n 40 "$work/$target.log"
    mkdir -p build/fuzz-artifacts
    for artifact in "$work/$target"-*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" build/fuzz-artifacts/
      echo "kept: build/fuzz-artifacts/$(basename "$artifact")"
    done
    failed=$((failed + 1))
    status=1
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit "$status"
