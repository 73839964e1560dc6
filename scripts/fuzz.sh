#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       Short mode, for the test command: every target (or those named) for
#       SECONDS (default 10) from its seeds in tests/fuzz/corpus/<target>/,
#       grown in a scratch copy, as many side by side as the machine has
#       cores (FUZZ_JOBS). Exits non-zero when a target crashes, leaks, hangs
#       or breaks a property; the reproducer is kept in build/fuzz-artifacts/.
#
#   scripts/fuzz.sh --long SECONDS|plateau [TARGET...]
#       Long mode: every target (or those named) in turn, one at a time, on
#       one core, each for SECONDS or, with "plateau", until its coverage has
#       not grown for FUZZ_PLATEAU_MINUTES (10) and it has run its share of
#       executions (FUZZ_MIN_EXECS, 1000000; ten times that for the image,
#       TLV, VPD and Brena targets), or for at most FUZZ_MAX_MINUTES (240).
#       Corpora grow in build/fuzz-campaign/corpus/<target>/ and carry over
#       from one campaign to the next; logs, artifacts and results.tsv live
#       in build/fuzz-campaign/. Ends with one table: target, executions,
#       executions per second, coverage (cov/ft), findings, and why it ended.
#
#   scripts/fuzz.sh --table
#       Prints the table of the campaign so far (also while one runs).
#
#   scripts/fuzz.sh --merge [TARGET...]
#       Adds to tests/fuzz/corpus/<target>/ the campaign inputs that add
#       coverage to it (libFuzzer's -merge=1), so the grown corpora can be
#       committed minimised.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=short
seconds=10
if [ "${1:-}" = --long ]; then
  mode=long
  seconds="${2:?--long needs SECONDS or plateau}"
  shift 2
elif [ "${1:-}" = --merge ]; then
  mode=merge
  shift
elif [ "${1:-}" = --table ]; then
  mode=table
  shift
elif [ $# -gt 0 ]; then
  seconds="$1"
  shift
fi

# The campaign's table: the last result of every target, in the order they last ran.
print_table() {
  echo "| target | executions | exec/s | cov | ft | findings | minutes | ended | date |"
  echo "|---|---:|---:|---:|---:|---:|---:|---|---|"
  tail -n +2 build/fuzz-campaign/results.tsv | awk -F'\t' '{ last[$1] = $0; order[$1] = NR } END {
    n = 0; for (t in order) keys[++n] = t
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (order[keys[j]] < order[keys[i]]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
    for (i = 1; i <= n; i++) { split(last[keys[i]], f, "\t"); printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9] }
  }'
}

if [ "$mode" = table ]; then
  print_table
  exit 0
fi

scripts/install-deps.sh

build=build/fuzz
all_targets=()
for src in tests/fuzz/fuzz_*.cpp; do all_targets+=("$(basename "$src" .cpp)"); done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

# The library must carry coverage instrumentation too, or the fuzzer only
# sees the few edges of the target's own file and mutates blindly; it is
# optimised, with assertions kept, so that the simulated host's targets run
# at a useful pace. Line tables are all a sanitizer report needs, and full
# debug information cost a fifth of the build.
cmake --preset fuzz -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

# The simulated host's targets allocate at every call: a smaller
# use-after-free quarantine and shorter allocation stacks than the defaults
# keep most of their pace and still catch and explain the faults.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32:malloc_context_size=8}"

# Options every run shares. The targets that run the tools reopen standard
# output and error; -close_fd_mask=3 gives the fuzzer (and the sanitizers)
# a descriptor of their own, and silences the parsers' refusals.
common=(-timeout=30 -close_fd_mask=3 -print_final_stats=1)

# Executions a target must reach in a plateau campaign.
min_execs() {
  case "$1" in
    fuzz_image_buffer|fuzz_tlv_partition|fuzz_vpd|fuzz_brena_header) echo $((10 * ${FUZZ_MIN_EXECS:-1000000})) ;;
    *) echo "${FUZZ_MIN_EXECS:-1000000}" ;;
  esac
}

# "cov ft" of the last status line of a log, or "0 0".
coverage() {
  local line
  line=$(grep -aE '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$1" | tail -n 1 || true)
  if [ -z "$line" ]; then echo "0 0"; return; fi
  sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/' <<<"$line"
}

stat_of() { grep -aE "^stat::$2:" "$1" | tail -n 1 | awk '{print $2}'; }

# A new directory for the targets' scratch files (their TMPDIR). The
# targets that need a host make, write and remove files for every input; on
# a disk file system each of those waits for the disk (a file replaced by a
# rename is written out at once), which made them several times slower. So
# the directory is in memory where a tmpfs has room for the largest host
# the host-file target saves (64 MiB, twice) with margin, else in TMPDIR.
new_scratch() {
  local parent="${TMPDIR:-/tmp}" free_kib
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    free_kib=$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')
    if [ "${free_kib:-0}" -ge $((1024 * 1024)) ]; then parent=/dev/shm; fi
  fi
  mktemp -d "$parent/zqfuzz.XXXXXX"
}

# Copies a run's artifacts out of its artifact prefix and prints how many
# are findings: a crash, leak, timeout or out-of-memory input. A slow unit
# is kept too, for a look, but libFuzzer goes on after it.
keep_artifacts() {
  local prefix="$1" dest="$2" n=0 artifact
  mkdir -p "$dest"
  for artifact in "$prefix"*; do
    [ -f "$artifact" ] || continue
    cp "$artifact" "$dest/"
    echo "kept: $dest/$(basename "$artifact")" >&2
    case "$(basename "$artifact")" in *slow-unit-*) ;; *) n=$((n + 1)) ;; esac
  done
  echo "$n"
}

if [ "$mode" = merge ]; then
  scratch="$(new_scratch)"
  trap 'rm -rf "$scratch"' EXIT
  for target in "${targets[@]}"; do
    from="build/fuzz-campaign/corpus/$target"
    [ -d "$from" ] || { echo "== $target: no campaign corpus"; continue; }
    mkdir -p "tests/fuzz/corpus/$target"
    before=$(find "tests/fuzz/corpus/$target" -type f | wc -l)
    TMPDIR="$scratch" "$build/$target" -merge=1 -close_fd_mask=3 "tests/fuzz/corpus/$target" "$from" 2>"build/fuzz-campaign/$target.merge.log" ||
      { tail -n 20 "build/fuzz-campaign/$target.merge.log"; exit 1; }
    after=$(find "tests/fuzz/corpus/$target" -type f | wc -l)
    echo "== $target: $before seeds, $((after - before)) added"
  done
  exit 0
fi

if [ "$mode" = short ]; then
  # The run grows its corpus in a scratch copy; the committed seeds stay as
  # they are. Targets run side by side, one per core (FUZZ_JOBS), each for
  # SECONDS; their reports follow in the targets' order once all have ended.
  work="$(mktemp -d)"
  scratch="$(new_scratch)"
  trap 'rm -rf "$work" "$scratch"' EXIT
  jobs="${FUZZ_JOBS:-$(nproc)}"
  # Targets make their scratch directories under TMPDIR; a stopped or
  # crashed target cannot remove its own, so the run's directory goes.
  run_target() {  # run_target TARGET: leaves TARGET.log and TARGET.rc in $work
    local target="$1" rc=0
    TMPDIR="$scratch" "$build/$target" -max_total_time="$seconds" "${common[@]}" -artifact_prefix="$work/$target-" \
      "$work/corpus-$target" 2>"$work/$target.log" || rc=$?
    echo "$rc" >"$work/$target.rc"
  }
  running=0
  for target in "${targets[@]}"; do
    corpus="$work/corpus-$target"
    mkdir -p "$corpus"
    if [ -d "tests/fuzz/corpus/$target" ]; then cp -r "tests/fuzz/corpus/$target"/. "$corpus"/; fi
    find "$corpus" -type f | wc -l >"$work/$target.seeds"
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
  done
  wait || true
  status=0
  passed=0
  failed=0
  for target in "${targets[@]}"; do
    echo "== $target: ${seconds}s from $(cat "$work/$target.seeds") seeds"
    if [ "$(cat "$work/$target.rc" 2>/dev/null)" = 0 ]; then
      echo "   $(stat_of "$work/$target.log" number_of_executed_units) executions, cov/ft $(coverage "$work/$target.log" | tr ' ' /)"
      passed=$((passed + 1))
    else
      tail -n 40 "$work/$target.log"
      keep_artifacts "$work/$target-" build/fuzz-artifacts >/dev/null
      failed=$((failed + 1))
      status=1
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  exit "$status"
fi

# Long mode.
campaign=build/fuzz-campaign
mkdir -p "$campaign/corpus" "$campaign/artifacts"
results="$campaign/results.tsv"
[ -f "$results" ] || printf 'target\texecutions\texec/s\tcov\tft\tfindings\tminutes\tended\tdate\n' >"$results"
plateau_s=$((${FUZZ_PLATEAU_MINUTES:-10} * 60))
max_s=$((${FUZZ_MAX_MINUTES:-240} * 60))

for target in "${targets[@]}"; do
  corpus="$campaign/corpus/$target"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/corpus/$target" ]; then cp -rn "tests/fuzz/corpus/$target"/. "$corpus"/; fi
  log="$campaign/$target.log"
  prefix="$campaign/artifacts/$target-"
  rm -f "$prefix"*
  limit=()
  [ "$seconds" = plateau ] || limit=(-max_total_time="$seconds")
  echo "== $target: $(date -u '+%F %T') from $(find "$corpus" -type f | wc -l) inputs"
  start=$(date +%s)
  scratch="$(new_scratch)"
  trap 'rm -rf "$scratch"' EXIT
  TMPDIR="$scratch" "$build/$target" "${limit[@]}" "${common[@]}" -artifact_prefix="$prefix" "$corpus" >"$log" 2>&1 &
  pid=$!
  ended=time
  if [ "$seconds" = plateau ]; then
    want=$(min_execs "$target")
    seen=""
    grew=$start
    ended=""
    while kill -0 "$pid" 2>/dev/null; do
      sleep 15
      now=$(date +%s)
      cov_ft=$(coverage "$log")
      if [ "$cov_ft" != "$seen" ]; then seen=$cov_ft; grew=$now; fi
      # libFuzzer's exec/s is its average since it started.
      rate=$(grep -aoE 'exec/s: [0-9]+' "$log" | tail -n 1 | awk '{print $2}' || true)
      execs=$(( ${rate:-0} * (now - start) ))
      if [ $((now - grew)) -ge "$plateau_s" ] && [ "$execs" -ge $((want + want / 10)) ]; then ended=plateau; break; fi
      if [ $((now - start)) -ge "$max_s" ]; then ended=cap; break; fi
    done
    kill -INT "$pid" 2>/dev/null || true
  fi
  rc=0
  wait "$pid" || rc=$?
  rm -rf "$scratch"
  # 0: time is up; 72: stopped here. Anything else is a finding.
  [ "$rc" -eq 0 ] || [ "$rc" -eq 72 ] || ended=finding
  minutes=$(( ($(date +%s) - start + 30) / 60 ))
  findings=$(keep_artifacts "$prefix" "$campaign/artifacts/kept")
  read -r cov ft <<<"$(coverage "$log")"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$target" "$(stat_of "$log" number_of_executed_units)" \
    "$(stat_of "$log" average_exec_per_sec)" "$cov" "$ft" "$findings" "$minutes" "${ended:-stopped}" \
    "$(date -u +%F)" >>"$results"
  tail -n 1 "$results"
done

echo
print_table
