#!/usr/bin/env bash
# The real-kernel stage: runs the case table (tests/kernel/cases.txt) on
# zqsim and on Debian's own Linux kernel in a virtual machine (QEMU, no
# hardware acceleration needed), where the test driver (tests/kernel/zqc)
# gives the kernel the same host's adapters and zqsim's models answer for
# them, and compares each case's standard output, standard error, exit
# status and resulting host. Then says which calls of the real OS seam the
# static tools made in the machine, and how long it all took.
#
#   scripts/kernel-stage.sh [WORKDIR]     (WORKDIR: build/kernel-stage)
#
# Exit status: 0 every case is identical; 1 a difference or a failure; 77
# this machine cannot run the stage (what is missing is said).
# docs/kernel-stage.md has the details.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "${1:-$root/build/kernel-stage}" && cd "${1:-$root/build/kernel-stage}" && pwd)
started=$(date +%s)
say() { echo "kernel stage: $*"; }
skip() {
    say "skipped: $*"
    exit 77
}

# Debian's kernel with its headers, the newest that has both.
kver=
for image in /boot/vmlinuz-*; do
    v=${image#/boot/vmlinuz-}
    [ -f "/lib/modules/$v/build/Makefile" ] && kver=$v
done
[ -n "$kver" ] || skip "no kernel with headers (linux-image-amd64, linux-headers-amd64)"
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (qemu-system-x86)"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || skip "no statically linked busybox (busybox-static)"
for tool in cpio depmod modinfo jq gcc make; do
    command -v "$tool" >/dev/null || skip "no $tool"
done

# 1. The static tools and zqsim. The tools are linked with the seam tally
# (tests/kernel/seam_tally.c), which counts the seam's calls when asked.
static=$work/static
mkdir -p "$static"
gcc -c -O2 -Wall -Wextra -Werror "$root/tests/kernel/seam_tally.c" -o "$static/seam_tally.o"
wraps=$(grep -oE '\bX\([a-z_]+, [a-z]+\)' "$root/tests/kernel/seam_tally.c" |
    sed -E 's/X\([a-z_]+, ([a-z]+)\)/-Wl,--wrap=\1/' | tr '\n' ' ')
say "building the static tools and zqsim"
cmake -S "$root" -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_TESTS=OFF \
    -DCMAKE_EXE_LINKER_FLAGS="-static $static/seam_tally.o $wraps" >/dev/null
cmake --build "$static" --target zqupdate zqinventory zqsim >/dev/null
zqsim=$static/zqsim

# 2. The test driver, against the kernel's headers.
say "building the test driver for $kver"
rm -rf "$work/module"
mkdir -p "$work/module"
cp "$root"/tests/kernel/zqc/* "$root/sim/kernel_link/link_protocol.h" "$work/module/"
make -s -C "/lib/modules/$kver/build" M="$work/module" modules >"$work/module/build.log" 2>&1 ||
    { cat "$work/module/build.log"; exit 1; }

# 3. The cases: a host each, the zqsim runs, and what the machine needs.
vmroot=$work/vmroot
rm -rf "$vmroot" "$work/zqsim" "$work/bases"
mkdir -p "$vmroot"/{bin,dev,proc,sys,stage/cases,stage/images} "$work/zqsim" "$work/bases"
images=$vmroot/stage/images
make_image() { "$zqsim" --make-image "$images/$1" "${@:2}" >/dev/null; }
make_image mc_q520.img 3 37 7.8.0.1000 2000
make_image mc_brena.img 3 20 4.3.0.1000 2000
printf '\x55\xAA\x10' >"$images/ipxe.rom" && head -c 8189 /dev/zero >>"$images/ipxe.rom"
printf 'not an image at all\n' >"$images/garbage.img"

trim() { sed -E 's/^[[:space:]]+|[[:space:]]+$//g' <<<"$1"; }
names=()
while IFS='|' read -r name host commands prepare; do
    name=$(trim "$name")
    [[ -z $name || $name == \#* ]] && continue
    host=$(trim "$host")
    template=${host%% *}
    filter=$(trim "${host#"$template"}")
    names+=("$name")
    base=$work/bases/$template
    [ -d "$base" ] || "$zqsim" --host "$base" --template "$template" --show >/dev/null 2>&1
    case_dir=$vmroot/stage/cases/$name
    mkdir -p "$case_dir"
    cp -r "$base" "$case_dir/host"
    # What the host went through before (zqsim arguments), on both sides.
    prepare=$(trim "${prepare:-}")
    if [ -n "$prepare" ]; then
        # shellcheck disable=SC2086 # the arguments are words
        (cd "$images" && "$zqsim" --host "$case_dir/host" $prepare) </dev/null >/dev/null 2>&1 || true
    fi
    # The host runs the machine's kernel.
    jq --arg release "$kver" ".kernel_release = \$release${filter:+ | $filter}" "$case_dir/host/host.json" \
        >"$case_dir/host.json.new"
    mv "$case_dir/host.json.new" "$case_dir/host/host.json"
    sed -E 's/[[:space:]]*;[[:space:]]*/\n/g' <<<"$(trim "$commands")" >"$case_dir/commands"
    jq -r '.euid' "$case_dir/host/host.json" >"$case_dir/user"
    jq -r '.clock.start + (.clock.elapsed_us / 1000000 | floor)' "$case_dir/host/host.json" >"$case_dir/clock"
    [ "$(jq -r '.driver_loaded' "$case_dir/host/host.json")" = true ] && : >"$case_dir/driver"
    [ "$(jq -r '.kind' "$case_dir/host/host.json")" = esx ] && : >"$case_dir/esx"
    [ "$(jq -r '.kind' "$case_dir/host/host.json")" = linux ] &&
        [ "$(jq -r '.mtd.dev_nodes' "$case_dir/host/host.json")" = false ] && : >"$case_dir/no-mtd-nodes"
    jq -r '.module_listing' "$case_dir/host/host.json" >"$case_dir/module_listing"

    # The same case on zqsim, from a copy of the same host.
    result=$work/zqsim/$name
    mkdir -p "$result"
    cp -r "$case_dir/host" "$result.host"
    n=0
    while read -r command; do
        n=$((n + 1))
        status=0
        # shellcheck disable=SC2086 # a command is words
        (cd "$images" && LC_ALL=C "$zqsim" --host "$result.host" $command) \
            </dev/null >"$result/out.$n" 2>"$result/err.$n" || status=$?
        echo "$status" >"$result/status.$n"
    done <"$case_dir/commands"
    "$zqsim" --host "$result.host" --show >"$result/show" 2>&1
    (cd "$result.host" && . "$root/tests/kernel/digest_files.sh") >"$result/files"
done < <(sed 's/\r$//' "$root/tests/kernel/cases.txt")

# 4. The machine: busybox, the MTD and VLAN modules with the test driver, the
# static programs, the cases.
cp "$busybox" "$vmroot/bin/busybox"
for program in zqupdate zqinventory zqsim; do
    strip -o "$vmroot/bin/$program" "$static/$program"
done
modules=$vmroot/lib/modules/$kver
for module in mtd mtd_blkdevs mtdblock llc stp garp mrp 8021q; do
    file=$(modinfo -k "$kver" -n "$module")
    mkdir -p "$modules/$(dirname "${file#/lib/modules/$kver/}")"
    cp "$file" "$modules/${file#/lib/modules/$kver/}"
done
mkdir -p "$modules/extra"
cp "$work/module/zqc.ko" "$modules/extra/"
for list in modules.builtin modules.builtin.modinfo modules.order; do
    cp "/lib/modules/$kver/$list" "$modules/" 2>/dev/null || true
done
depmod -b "$vmroot" "$kver"
cp "$root/tests/kernel/vm_init.sh" "$vmroot/init"
cp "$root/tests/kernel/digest_files.sh" "$vmroot/stage/"
chmod 755 "$vmroot/init"
(cd "$vmroot" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# 5. The run: TCG, the results on the second serial port.
say "booting $kver under QEMU (${#names[@]} cases)"
rm -f "$work/console.log" "$work/results.b64"
vm_started=$(date +%s)
timeout 900 qemu-system-x86_64 -machine accel=tcg -m 512 -smp 1 -no-reboot -display none -monitor none \
    -nic none -kernel "/boot/vmlinuz-$kver" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1" \
    -serial "file:$work/console.log" -serial "file:$work/results.b64" || {
    say "the virtual machine failed; its console:"
    tail -n 40 "$work/console.log"
    exit 1
}
vm_seconds=$(($(date +%s) - vm_started))
rm -rf "$work/vm"
mkdir -p "$work/vm"
base64 -d -i "$work/results.b64" | tar -xzf - -C "$work/vm" || {
    say "no results came back; the console:"
    tail -n 40 "$work/console.log"
    exit 1
}

# 6. The comparison, case by case.
differ=0
for name in "${names[@]}"; do
    if diff -r -x backend-errors "$work/zqsim/$name" "$work/vm/$name" >"$work/$name.diff" 2>&1 &&
        [ ! -e "$work/vm/$name/backend-errors" ]; then
        printf '  %-18s identical\n' "$name"
        rm -f "$work/$name.diff"
    else
        printf '  %-18s DIFFERENT (%s)\n' "$name" "$work/$name.diff"
        cat "$work/vm/$name/backend-errors" 2>/dev/null >>"$work/$name.diff" || true
        differ=1
    fi
done

# 7. The real seam's calls that the tools made in the machine.
reached=$(awk '{n[$1] += $2} END {for (c in n) print c}' "$work/vm/seam-calls" | sort)
all=$(grep -oE '\bX\([a-z_]+, [a-z]+\)' "$root/tests/kernel/seam_tally.c" | sed -E 's/X\(([a-z_]+), .*/\1/' | sort)
say "seam calls reached: $(tr '\n' ' ' <<<"$reached")"
missed=$(comm -23 <(echo "$all") <(echo "$reached") | tr '\n' ' ')
[ -z "${missed// /}" ] || say "seam calls not reached: $missed"

say "${#names[@]} cases, the machine ${vm_seconds} s, in all $(($(date +%s) - started)) s"
if [ "$differ" -ne 0 ]; then
    say "the real kernel and zqsim differ"
    exit 1
fi
