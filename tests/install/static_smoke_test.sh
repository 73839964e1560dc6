#!/usr/bin/env bash
# The static build, as an operator copies it onto a server whose C library is
# older: the three programs load no shared library and ask for no newer
# kernel than 3.2; on this machine (no adapter driver) the tools stop at the
# driver check; on a simulated host they list, report, write, take the
# inventory in German from an installed tree, and zqsim captures the host.
#   static_smoke_test.sh BUILD_DIR     (the "static" preset's build)
set -uo pipefail
build=$(cd "$1" && pwd)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

passed=0
failed=0
check() {  # check NAME STATUS [DETAIL]
    if [[ $2 -eq 0 ]]; then passed=$((passed + 1)); else
        failed=$((failed + 1)); echo "FAIL: $1${3:+: $3}"; fi
}
expect_eq() {  # expect_eq NAME WANT GOT
    [[ $2 == "$3" ]]
    check "$1" $? "want [$2] got [$3]"
}

# Installed as a tree, where the catalogues lie beside the programs.
DESTDIR=$root/tree cmake --install "$build" --prefix /usr >/dev/null
check "cmake --install" $?
tree=$root/tree/usr
zqsim=$tree/bin/zqsim

for program in "$tree/sbin/zqupdate" "$tree/sbin/zqinventory" "$zqsim"; do
    name=${program##*/}
    out=$(ldd "$program" 2>&1)
    [[ $out == *"not a dynamic executable"* ]]
    check "$name: ldd says it is not dynamic" $? "$out"
    ! readelf -lW "$program" | grep -q INTERP
    check "$name: no program interpreter" $?
    out=$(readelf -n "$program")
    grep -q "OS: Linux, ABI: 3.2.0" <<<"$out"
    check "$name: runs on Linux 3.2 and later" $? "$out"
done

# This machine has no adapter driver: the real seam says so.
out=$("$tree/sbin/zqupdate" --list 2>&1)
status=$?
expect_eq "zqupdate on this machine: exit status" 1 "$status"
[[ $out == *"The Veltra network adapter driver (zqc) is not loaded."* ]]
check "zqupdate on this machine: the driver check" $? "$out"

host=$root/host
out=$("$zqsim" --host "$host" zqupdate --list -s 2>/dev/null)
expect_eq "list" "eth2              02-5A-51-00-00-30
eth3              02-5A-51-00-00-31
eth0              02-5A-51-00-00-40
eth1              02-5A-51-00-00-41" "$out"
out=$("$zqsim" --host "$host" zqupdate -i 0000:04:00.0 2>&1)
check "status of the port at 0000:04:00.0" $? "$out"
grep -q "^eth0 - MAC: 02-5A-51-00-00-40$" <<<"$out"
check "status: the port's report" $? "$out"
"$zqsim" --make-image "$root/mc.img" 3 37 7.8.0.1000 >/dev/null
check "zqsim --make-image" $?
out=$("$zqsim" --host "$host" zqupdate --write --yes --image="$root/mc.img" -i eth0 2>&1)
check "write" $? "$out"
out=$(LANGUAGE=de LC_ALL=C.UTF-8 "$zqsim" --host "$host" zqinventory 2>&1)
grep -q "^    Controller-Version: v7.8.0.1000$" <<<"$out"
check "inventory in German, with the written version" $? "$out"
out=$("$zqsim" --host "$host" --capture "$root/captured" 2>&1)
check "capture" $? "$out"
out=$("$zqsim" --host "$root/captured" --show 2>&1)
grep -q "^  port eth0 0000:04:00.0 MAC 02-5A-51-00-00-40" <<<"$out"
check "the capture shows the host" $? "$out"

echo "static: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
