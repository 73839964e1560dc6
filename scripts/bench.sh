#!/usr/bin/env bash
# Measures what the tools cost on hosts of N two-port adapters (zqsim's
# "wide:N" template) and prints the tables that docs/benchmark.md explains:
# for each N, the status report, the inventory, the adapter list and one
# update per image kind, with the tools' own CPU time (their recorded host
# answers replayed, best of several runs), their memory, the whole zqsim
# run's CPU time, the host calls per port, the modelled device time beside
# its limit and the flash commands against the protocol's least; then the
# device time per action, each partition's flash traffic at one N, and
# (with --scale) the simulator's own growth on the widest hosts.
#
# Run by hand, never by the tests:
#   scripts/bench.sh [--sizes "1 8 32 64 128 256"] [--repeat 7] [--detail 8] [--scale "512 1024"] [--keep DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="1 8 32 64 128 256"
repeat=7      # replays per run; the best counts
sim_repeat=3  # whole zqsim runs per read-only run; the best counts
detail=8      # the N whose partitions the second table shows
scale=""      # sizes for the simulator's growth alone (whole zqsim runs, no replays)
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --detail) detail="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
zqsim="$PWD/build/default/zqsim"

if [ -n "$keep" ]; then
  work="$keep"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/zqbench.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

# One image per kind the wide hosts' adapters carry, each newer than what
# they hold, so that every update writes. Q520 (Dorran2) ports are eth0 and
# eth1, Brena ports eth2 and eth3.
images="$work/images"
mkdir -p "$images"
make_image() { "$zqsim" --make-image "$images/$1" "$2" "$3" "$4" 20000; }
make_image mcfw.img 3 37 7.8.0.1000
make_image bootrom.img 2 7 5.2.0.0
make_image uefi.img 12 0 2.8.0.0
make_image mumfw.img 11 2 2.2.0.0
make_image bundle.img 13 1 7.8.0.1000
make_image brena-mcfw.img 3 20 4.3.0.0
make_image brena-bootrom.img 2 2 4.3.0.0
{ printf '\x55\xaa\x10'; head -c 8189 /dev/zero; } >"$images/ipxe.rom"

# name|least adapters|tool arguments
runs=(
  "status|1|zqupdate"
  "inventory|1|zqinventory"
  "list|1|zqupdate --list"
  "write mcfw|1|zqupdate --write -y -i eth0 --image=$images/mcfw.img"
  "write bootrom|1|zqupdate --write -y -i eth0 --image=$images/bootrom.img"
  "write uefi|1|zqupdate --write -y -i eth0 --image=$images/uefi.img"
  "write mumfw|1|zqupdate --write -y -i eth0 --image=$images/mumfw.img"
  "write bundle|1|zqupdate --write -y -i eth0 --image=$images/bundle.img"
  "write ipxe|1|zqupdate --write -y -i eth0 --ipxe-image=$images/ipxe.rom"
  "write brena mcfw|2|zqupdate --write -y -i eth2 --image=$images/brena-mcfw.img"
  "write brena bootrom|2|zqupdate --write -y -i eth2 --image=$images/brena-bootrom.img"
)

value() { awk -v k="$1" '$1 == k { print $2; exit }' "$2"; }

# A fresh copy of the host for a run that changes it.
fresh() { rm -rf "$2"; cp -a "$1" "$2"; }

results="$work/results"
: >"$results"
for n in $sizes; do
  host="$work/wide$n"
  rm -rf "$host"
  "$zqsim" --host "$host" --template "wide:$n" --show >/dev/null
  for entry in "${runs[@]}"; do
    IFS='|' read -r name least_adapters args <<<"$entry"
    [ "$n" -ge "$least_adapters" ] || continue
    tag="$n-${name// /-}"
    # shellcheck disable=SC2086 # the tool's arguments are words
    set -- $args
    changes=0
    case "$name" in write*) changes=1 ;; esac

    # The whole zqsim run, simulator included: its figures and its CPU.
    best_sim=""
    runs_left=$([ "$changes" = 1 ] && echo 1 || echo "$sim_repeat")
    for _ in $(seq "$runs_left"); do
      target="$host"
      if [ "$changes" = 1 ]; then fresh "$host" "$work/run"; target="$work/run"; fi
      "$zqsim" --host "$target" --stats "$work/$tag.stats" "$@" >/dev/null 2>&1 </dev/null || true
      cpu=$(value cpu_ns "$work/$tag.stats")
      if [ -z "$best_sim" ] || [ "$cpu" -lt "$best_sim" ]; then best_sim=$cpu; cp "$work/$tag.stats" "$work/$tag.sim"; fi
    done

    # The tool alone: record the host's answers once, replay them.
    target="$host"
    if [ "$changes" = 1 ]; then fresh "$host" "$work/run"; target="$work/run"; fi
    "$zqsim" --host "$target" --record "$work/$tag.rec" "$@" >/dev/null 2>&1 </dev/null || true
    best_cpu=""
    best_mem=""
    for _ in $(seq "$repeat"); do
      "$zqsim" --replay "$work/$tag.rec" --stats "$work/$tag.replay" >/dev/null 2>&1 </dev/null || {
        echo "bench.sh: the replay of $name on $n adapters failed:" >&2
        "$zqsim" --replay "$work/$tag.rec" 2>&1 >/dev/null </dev/null | tail -1 >&2 || true
        exit 1
      }
      cpu=$(value cpu_ns "$work/$tag.replay")
      # What the process held at its peak, less the recording it read.
      mem=$(( $(value peak_rss_kb "$work/$tag.replay") - $(value recording_kb "$work/$tag.replay") ))
      if [ -z "$best_cpu" ] || [ "$cpu" -lt "$best_cpu" ]; then best_cpu=$cpu; fi
      if [ -z "$best_mem" ] || [ "$mem" -lt "$best_mem" ]; then best_mem=$mem; fi
    done
    rm -f "$work/$tag.rec"
    echo "$n|$name|$best_cpu|$best_mem|$best_sim|$work/$tag.sim" >>"$results"
  done
  [ "$n" = "$detail" ] || [ -n "$keep" ] || rm -rf "$host"
done
rm -rf "$work/run"

echo "zqutils benchmark, $(date -u +%Y-%m-%d), $(nproc) CPUs. Tool: its recorded host answers replayed,"
echo "best of $repeat runs. zqsim: the whole simulated run, best of $sim_repeat runs (1 for updates)."
echo
# Each table's rows and header through one format, so that they line up.
awk -F'|' -v sizes="$sizes" -v detail="$detail" '
  function stat(file, key,    line, f, v) {
    v = ""
    while ((getline line < file) > 0) { split(line, f, " "); if (f[1] == key) { v = f[2]; break } }
    close(file)
    return v
  }
  function rule(n, w,    i, out) {
    out = "|"
    for (i = 1; i <= n; i++) out = out sprintf("%s|", (w[i] < 0 ? ":" : "") sprintf("%" (w[i] < 0 ? -w[i] + 1 : w[i] + 1) "s", "") (w[i] < 0 ? "" : ":"))
    gsub(/ /, "-", out)
    return out
  }
  BEGIN {
    split("8 5 -19 11 11 9 11 10 10 10 10 10 7 10 10 7", w1, " ")
    split("-19 -7 -7 -19 -6 -5 -12 7 7 6 9 9 6", w2, " ")
    f1 = "| %8s | %5s | %-19s | %11s | %11s | %9s | %11s | %10s | %10s | %10s | %10s | %10s | %7s | %10s | %10s | %7s |\n"
    printf f1, "adapters", "ports", "run", "tool CPU ms", "tool MiB", "zqsim ms", "zqsim MiB", "host calls", "calls/port", "flash cmds", "least cmds", "flash s", "worst", "device ms", "limit ms", "x limit"
    print rule(16, w1)
  }
  {
    n = $1; name = $2; stats = $6
    ports = stat(stats, "ports"); calls = stat(stats, "calls")
    cmds = 0; least = 0; worst = 1; inf = 0; flash_us = 0; sync_us = 0; sync_least = 0
    while ((getline line < stats) > 0) {
      split(line, f, " ")
      # The configuration sync: the dynamic configurations erased and written.
      if (f[1] == "flash_time") {
        flash_us += f[8]
        if (f[4] ~ /^dynamic_cfg:/ && (f[7] == "erase" || f[7] == "write")) { sync_us += f[8]; sync_least += f[9] }
      }
      if (f[1] != "flash") continue
      cmds += f[8]; least += f[10]
      if (f[10] == 0 && f[8] > 0) inf = 1
      else if (f[10] > 0 && f[8] / f[10] > worst) worst = f[8] / f[10]
    }
    close(stats)
    dev = stat(stats, "device_us"); lim = stat(stats, "device_limit_us")
    printf f1, n, ports, name, sprintf("%.1f", $3 / 1e6), sprintf("%.1f", $4 / 1024), sprintf("%.0f", $5 / 1e6),
      sprintf("%.1f", stat(stats, "peak_rss_kb") / 1024), calls, sprintf("%.0f", calls / ports), cmds, least,
      sprintf("%.3f", flash_us / 1e6), inf ? "inf" : sprintf("%.2f", worst), sprintf("%.1f", dev / 1000),
      sprintf("%.1f", lim / 1000), (lim > 0 ? sprintf("%.2f", dev / lim) : "-")
    row[n "|" name] = $0; cpu[n "|" name] = $3; file[n "|" name] = stats
    devtime[n "|" name] = dev; limit[n "|" name] = lim; nports[n] = ports
    if (sync_least > 0) { syncs[n "|" name] = sync_us; sync_limit[n "|" name] = sync_least }
    if (!(name in seen)) { seen[name] = 1; order[++names] = name }
  }
  END {
    k = split(sizes, s, " ")
    lo = s[k > 2 ? 2 : 1]; mid = s[k > 1 ? k - 1 : 1]; hi = s[k]
    print ""
    for (i = 1; i <= names; i++) {
      name = order[i]
      if (name !~ /^(status|inventory|list)$/) continue
      a = lo "|" name; b = hi "|" name; m = mid "|" name
      if (!(a in file) || !(b in file)) continue
      pa = stat(file[a], "calls") / stat(file[a], "ports"); pb = stat(file[b], "calls") / stat(file[b], "ports")
      printf "%-9s host calls per port from %d to %d adapters: %+.1f%% (target: within 10%%)", name, lo, hi, (pb / pa - 1) * 100
      if (m != b && (m in cpu) && cpu[m] > 0)
        printf "; tool CPU from %d to %d adapters: x%.2f (target: at most 2.2 for twice the ports)", mid, hi, cpu[b] / cpu[m]
      printf "\n"
    }
    # Device time per action: the modelled time on the adapters beside the
    # least the same model gives, and per port from the smallest N to the largest.
    printf "\nDevice time against its limit (modelled; docs/zqsim.md):\n\n"
    fd = "| %-19s | %8s | %12s | %12s | %7s | %14s |\n"
    printf fd, "action", "adapters", "device ms", "limit ms", "x limit", "device ms/port"
    split("-19 8 12 12 7 14", w3, " ")
    print rule(6, w3)
    for (i = 1; i <= names; i++) {
      name = order[i]
      for (j = 1; j <= k; j++) {
        key = s[j] "|" name
        if (!(key in devtime) || limit[key] <= 0) continue
        printf fd, name, s[j], sprintf("%.1f", devtime[key] / 1000), sprintf("%.1f", limit[key] / 1000),
          sprintf("%.2f", devtime[key] / limit[key]), sprintf("%.3f", devtime[key] / 1000 / nports[s[j]])
      }
    }
    for (i = 1; i <= names; i++) {
      name = order[i]
      for (j = 1; j <= k; j++) {
        key = s[j] "|" name
        if (!(key in syncs)) continue
        printf fd, "sync in " name, s[j], sprintf("%.1f", syncs[key] / 1000), sprintf("%.1f", sync_limit[key] / 1000),
          sprintf("%.2f", syncs[key] / sync_limit[key]), "-"
      }
    }
    printf "\n"
    for (i = 1; i <= names; i++) {
      name = order[i]
      if (name !~ /^(status|inventory|list)$/) continue
      a = lo "|" name; b = hi "|" name
      if (!(a in devtime) || !(b in devtime)) continue
      pa = devtime[a] / nports[lo]; pb = devtime[b] / nports[hi]
      printf "%-9s device time per port from %d to %d adapters: %+.1f%% (target: flat); x limit at %d: %.2f (target: at most 1.5)\n",
        name, lo, hi, (pb / pa - 1) * 100, hi, devtime[b] / limit[b]
    }
    if (detail == "") exit
    f2 = "| %-19s | %-7s | %-7s | %-19s | %-6s | %-5s | %-12s | %7s | %7s | %6s | %9s | %9s | %6s |\n"
    header = 0
    for (i = 1; i <= names; i++) {
      key = detail "|" order[i]
      if (!(key in file)) continue
      if (!header) {
        printf "\nFlash traffic per partition on %d adapters (the first Q520 on bus 01, the first Brena on bus 02):\n\n", detail
        printf f2, "run", "adapter", "board", "partition", "type", "op", "route", "cmds", "least", "ratio", "bytes", "least B", "ratio"
        print rule(13, w2)
        header = 1
      }
      while ((getline line < file[key]) > 0) {
        split(line, f, " ")
        if (f[1] != "flash" || (f[2] != "0000:01" && f[2] != "0000:02")) continue
        r1 = f[10] > 0 ? sprintf("%.2f", f[8] / f[10]) : (f[8] > 0 ? "inf" : "-")
        r2 = f[11] > 0 ? sprintf("%.2f", f[9] / f[11]) : (f[9] > 0 ? "inf" : "-")
        printf f2, order[i], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[10], r1, f[9], f[11], r2
      }
      close(file[key])
    }
  }' "$results"

# The simulator's own growth on the widest hosts: whole zqsim runs of the
# status report and the inventory, best of three, CPU time only.
if [ -n "$scale" ]; then
  echo
  echo "Simulator growth (whole zqsim runs, best of 3):"
  echo
  prev=""
  for n in $scale; do
    host="$work/scale$n"
    rm -rf "$host"
    "$zqsim" --host "$host" --template "wide:$n" --show >/dev/null
    line="adapters $n:"
    for tool in zqupdate zqinventory; do
      best=""
      for _ in 1 2 3; do
        "$zqsim" --host "$host" --stats "$work/scale.stats" "$tool" >/dev/null 2>&1 </dev/null || true
        cpu=$(value cpu_ns "$work/scale.stats")
        if [ -z "$best" ] || [ "$cpu" -lt "$best" ]; then best=$cpu; fi
      done
      eval "cpu_${tool}_$n=$best"
      line="$line $tool $((best / 1000000)) ms"
      if [ -n "$prev" ]; then
        before=$(eval echo "\$cpu_${tool}_$prev")
        line="$line (x$(awk -v a="$best" -v b="$before" 'BEGIN { printf "%.2f", a / b }') over $prev)"
      fi
      line="$line;"
    done
    echo "$line"
    prev=$n
    [ -n "$keep" ] || rm -rf "$host"
  done
fi
