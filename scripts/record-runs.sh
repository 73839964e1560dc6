#!/usr/bin/env bash
# Records a broad set of zqsim runs into OUTDIR, one directory per run: the
# command, standard output and error, exit status, event log, and what the
# run left on the host (its description, checksums of the flash and state
# files, an output file it wrote). Two recordings of builds that should
# behave alike compare with `diff -r`; a refactoring keeps them identical.
#
#   scripts/record-runs.sh OUTDIR [ZQSIM]     (ZQSIM: build/default/zqsim)
#
# Every path the tools see is relative to one scratch directory, so that the
# recordings do not depend on where they were made.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [ZQSIM]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
zqsim=$(realpath "${2:-$root/build/default/zqsim}")
mkdir -p "$1"
out=$(cd "$1" && pwd)
rm -rf "${out:?}"/*
work=$(mktemp -d /tmp/record-runs-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Image files: unsigned images for the template adapters, an iPXE ROM, a
# signed envelope and files that are not images.
make_image() { "$zqsim" --make-image "$@" >/dev/null; }
make_image mc_q520.img 3 37 7.8.0.1000 2000
make_image mc_q520_old.img 3 37 7.0.0.1000 2000
make_image mc_brena.img 3 20 4.3.0.1000 2000
make_image mc_calder.img 3 31 6.3.0.1000 2000
make_image mc_dorran.img 3 33 6.7.0.1000 2000
make_image mc_other.img 3 18 7.8.0.1000 2000
make_image rom_q520.img 2 7 5.2.0.1000 2000
make_image rom_brena.img 2 2 4.3.0.1000 2000
make_image rom_dorran.img 2 6 6.0.0.0 2000
make_image uefi.img 12 0 2.8.0.0 2000
make_image mum.img 11 2 2.2.0.0 2000
make_image bundle.img 13 1 7.8.0.1000 2000
make_image phy_brena.img 0 9 2.1.0.0 2000
printf '\x55\xAA\x10' >ipxe.rom && head -c 8189 /dev/zero >>ipxe.rom
cp "$root/tests/fuzz/corpus/fuzz_image_buffer/signed.der" signed.der
printf 'not an image at all\n' >garbage.img
: >empty.img

# fresh HOST TEMPLATE [FAULTS_JSON [JQ_EDIT]]: a new host from the template,
# with the host file's fault list (and any other edit) applied.
fresh() {
  rm -rf "$1"
  [ -d "base-$2" ] || "$zqsim" --host "base-$2" --template "$2" --show >/dev/null
  cp -r "base-$2" "$1"
  if [ $# -ge 3 ]; then
    jq --argjson f "$3" ".faults = \$f ${4:+| $4}" "$1/host.json" >"$1/host.json.new"
    mv "$1/host.json.new" "$1/host.json"
  fi
}

# run NAME HOST [--input TEXT] ARG...: one zqsim run on HOST, recorded.
run() {
  local name=$1 host=$2 input="" dir
  shift 2
  if [ "${1:-}" = --input ]; then input=$2; shift 2; fi
  dir="$out/$name"
  mkdir -p "$dir"
  rm -f events.log out.txt
  printf '%s\n' "$*" >"$dir/cmd"
  local status=0
  printf '%s' "$input" | "$zqsim" --host "$host" --events events.log "$@" >"$dir/stdout" 2>"$dir/stderr" ||
    status=$?
  echo "$status" >"$dir/status"
  [ -f events.log ] && mv events.log "$dir/events"
  [ -f out.txt ] && mv out.txt "$dir/output-file"
  # What an update left on the host; the other runs only read it.
  case " $* " in
    *" --write "*)
      "$zqsim" --host "$host" --show >"$dir/show" 2>&1 || echo "show exit $?" >>"$dir/show"
      (cd "$host" && find flash state -type f 2>/dev/null | LC_ALL=C sort | xargs -r md5sum) >"$dir/files"
      ;;
  esac
}

# One host per template; each run of a read-only action starts from it.
templates=(demo empty no-driver esxi esx)
for t in "${templates[@]}"; do
  fresh "$t" "$t"
  run "$t-show" "$t" --show
  for args in "" "--list" "-V" "-v" "-s" "--ulvo" "--manifest" "--help" "--image=mc_q520.img" \
    "--image=mc_brena.img -v" "--ulvo --image=mc_q520.img"; do
    fresh "$t" "$t"
    # shellcheck disable=SC2086
    run "$t-zqupdate${args:+-${args// /_}}" "$t" zqupdate $args
  done
  for args in "" "--ulvo" "-V" "--help" "--output-file=out.txt" "--ulvo --output-file=out.txt"; do
    fresh "$t" "$t"
    # shellcheck disable=SC2086
    run "$t-zqinventory${args:+-${args// /_}}" "$t" zqinventory $args
  done
done

# Ports named by interface and by MAC address, and names that are no port.
for sel in eth0 eth3 02-5A-51-00-00-31 02:5A:51:00:00:40 eth9 eno1 lo eth0.100; do
  fresh h demo
  run "demo-select-$sel" h zqupdate -i "$sel"
done

# Updates of every kind on the demo host, and what the next run sees.
for img in mc_q520 mc_q520_old mc_brena mc_other rom_q520 rom_brena uefi mum bundle phy_brena signed.der garbage empty; do
  file=$img.img
  [ "$img" = signed.der ] && file=signed.der
  fresh h demo
  run "demo-write-$img" h zqupdate --write -y "--image=$file"
  run "demo-write-$img-then-status" h zqupdate -v "--image=$file"
  run "demo-write-$img-then-inventory" h zqinventory
  fresh h demo
  run "demo-write-$img-ulvo" h zqupdate --ulvo --write -y "--image=$file"
done
fresh h demo
run demo-write-force-backup h zqupdate --write --force --backup -y --image=mc_brena.img
fresh h demo
run demo-write-full-erase h zqupdate --write -y --full-erase -i eth0 --image=mc_q520.img
fresh h demo
run demo-write-silent h zqupdate --write -y -s --image=mc_q520.img
fresh h demo
run demo-write-prompt-yes h --input $'y\n' zqupdate --write -i eth0 --image=mc_q520.img
fresh h demo
run demo-write-prompt-no h --input $'\n' zqupdate --write -i eth0 --image=mc_q520.img
fresh h demo
run demo-write-output-file h zqupdate --write -y --output-file=out.txt --image=mc_q520.img
fresh h demo
run demo-write-backup-eth0 h zqupdate --write -y --backup -i eth0 --image=mc_q520.img
run demo-write-backup-eth0-restore h zqupdate --write -y --force -i eth0 \
  --image=state/MCPU_3_37_v7.6.1.1006.dat
fresh h demo
run demo-ipxe h zqupdate --write -y -i eth0 --ipxe-image=ipxe.rom
run demo-ipxe-status h zqupdate -i eth0
run demo-ipxe-then-rom h zqupdate --write -y -i eth0 --image=rom_q520.img
run demo-ipxe-restore h zqupdate --write -y -i eth0 --restore-bootrom
run demo-ipxe-inventory-ulvo h zqinventory --ulvo
fresh h demo
run demo-usage-error h zqupdate --no-such-option
run demo-usage-missing-image h zqupdate --write --image=missing.img

# The other host kinds: updates through the control device.
fresh h esxi
run esxi-write-dorran h zqupdate --write -y -i vmnic4 --image=mc_dorran.img
run esxi-write-dorran-status h zqupdate -i vmnic4
fresh h esxi
run esxi-write-calder h zqupdate --write -y --image=mc_calder.img
fresh h esxi
run esxi-write-brena-ulvo h zqupdate --ulvo --write -y --image=mc_brena.img
fresh h esxi
run esxi-ipxe h zqupdate --write -y -s -i vmnic4 --ipxe-image=ipxe.rom
run esxi-ipxe-rom h zqupdate --write -y -i vmnic4 --image=rom_dorran.img
run esxi-ipxe-restore h zqupdate --write -y -i vmnic4 --restore-bootrom
fresh h esx
run esx-write-brena h zqupdate --write -y --image=mc_brena.img
run esx-write-brena-inventory h zqinventory
fresh h esx
run esx-write-rom h zqupdate --write -y --backup --image=rom_brena.img

# Injected faults: the status report, the inventory and an update on each.
fault() { # op target errno [nth times]
  printf '{"op":"%s","target":"%s","errno":"%s","nth":%s,"times":%s}' "$1" "$2" "$3" "${4:-1}" "${5:-0}"
}
short_io() { printf '{"op":"%s","target":"","short":%s,"times":0}' "$1" "$2"; }
faults=(
  "every-read-fails|[$(fault read "" EIO)]|"
  "seventh-read-fails|[$(fault read "" EIO 7 1)]|"
  "short-reads|[$(short_io read 3)]|"
  "every-write-fails|[$(fault write "" ENOSPC)]|"
  "short-writes|[$(short_io write 100)]|"
  "mtd9-write-fails|[$(fault write /dev/mtd9 EIO)]|"
  "every-seek-fails|[$(fault lseek "" EIO)]|"
  "every-open-refused|[$(fault open "" EACCES)]|"
  "every-stat-refused|[$(fault stat "" EACCES)]|"
  "dirs-unreadable|[$(fault list_dir "" EACCES)]|"
  "every-ioctl-fails|[$(fault ioctl "" EIO)]|"
  "fourth-ioctl-fails|[$(fault ioctl "" EIO 4 1)]|"
  "erase-refused|[$(fault ioctl 0x40084d02 EPERM)]|"
  "ifflags-refused|[$(fault ioctl 0x8914 EPERM)]|"
  "every-mcdi-fails|[$(fault mcdi "" EIO)]|"
  "third-mcdi-read-fails|[$(fault mcdi 0x39 EIO 3 1)]|"
  "mcdi-write-fails|[$(fault mcdi 0x3a EIO)]|"
  "update-finish-fails|[$(fault mcdi 0x3c EIO)]|"
  "no-sockets|[$(fault socket "" EMFILE)]|"
  "locks-fail|[$(fault flock "" EIO)]|"
  "read-only-state|[$(fault mknod "" EROFS),$(fault mkdir "" EROFS),$(fault unlink "" EROFS)]|"
  "uname-fails|[$(fault uname "" EINVAL)]|"
  "shell-fails|[$(fault shell "" EIO)]|"
  "ethtool-reset-refused|[$(fault ioctl 0x8946:0x34 EOPNOTSUPP)]|"
  "private-reset-refused|[$(fault ioctl 0x8946:0x34 EOPNOTSUPP),$(fault ioctl 0x89f3:0xc70d EIO)]|"
  "driver-without-mcdi|[]|.driver_mcdi = false"
  "not-root|[]|.euid = 1000"
  "update-error|[]|.adapters[].controller.status.update_err = 3"
  "require-signed|[]|.adapters[].controller.status.require_signed = true"
  "old-status-record|[]|.adapters[].controller.status.length = 12"
  "no-metadata|[]|.adapters[].controller.metadata = false"
  "vpd-unreadable|[]|.adapters[].vpd_options.config_cap = false | .adapters[].vpd_options.sysfs_readable = false"
  "cfg-erased|[]|.adapters[].partitions |= map(if .kind == \"dynamic_cfg\" or .kind == \"static_cfg\" then del(.file) else . end)"
)
for row in "${faults[@]}"; do
  IFS='|' read -r name list edit <<<"$row"
  for t in demo esxi; do
    img=mc_q520.img
    [ "$t" = esxi ] && img=mc_dorran.img
    fresh h "$t" "$list" "$edit"
    run "fault-$name-$t-status" h zqupdate
    fresh h "$t" "$list" "$edit"
    run "fault-$name-$t-inventory" h zqinventory
    fresh h "$t" "$list" "$edit"
    run "fault-$name-$t-inventory-ulvo" h zqinventory --ulvo
    fresh h "$t" "$list" "$edit"
    run "fault-$name-$t-write" h zqupdate --write -y "--image=$img"
    fresh h "$t" "$list" "$edit"
    run "fault-$name-$t-write-ulvo" h zqupdate --ulvo --write -y "--image=$img"
  done
done

echo "recorded $(find "$out" -mindepth 1 -maxdepth 1 -type d | wc -l) runs in $out"
