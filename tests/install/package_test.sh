#!/usr/bin/env bash
# Unpacks the Debian package into a scratch directory and uses what it
# carries as an operator would: its zqsim runs its update and inventory tools
# on a simulated host (in German too, from the packaged catalogue), its tools
# stop at the driver check on this machine, its manual pages render without
# warnings and its completion completes. Nothing in it carries the build date.
# The RPM, when given, is installed with rpm into a scratch root of its own
# and checked for what it says of itself and of its files.
#   package_test.sh DEB [RPM]
set -uo pipefail
deb=$1
rpm_file=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/pkg" || { echo "cannot unpack $deb"; exit 1; }
pkg=$root/pkg
zqsim=$pkg/usr/bin/zqsim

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

# The package's control fields.
expect_eq "package name" zqutils "$(dpkg-deb -f "$deb" Package)"
expect_eq "section" admin "$(dpkg-deb -f "$deb" Section)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]]
check "dependencies computed from the binaries" $? "$depends"

# The layout.
for file in usr/sbin/zqupdate usr/sbin/zqinventory usr/bin/zqsim \
    usr/share/man/man8/zqupdate.8.gz usr/share/man/man8/zqinventory.8.gz usr/share/man/man1/zqsim.1.gz \
    usr/share/bash-completion/completions/zqupdate usr/share/bash-completion/completions/zqinventory \
    usr/share/bash-completion/completions/zqsim usr/share/locale/de/LC_MESSAGES/zqinventory.mo \
    usr/share/doc/zqutils/README.md usr/share/doc/zqutils/zqsim.md usr/share/doc/zqutils/copyright \
    usr/share/doc/zqutils/changelog.gz; do
    [[ -e $pkg/$file ]]
    check "the package holds /$file" $?
done
[[ -x $pkg/usr/sbin/zqupdate && -x $pkg/usr/sbin/zqinventory && -x $zqsim ]]
check "the programs are executable" $?

# The tools themselves: this machine has no zqc driver, so every command ends
# at the driver check.
driver_message="The Veltra network adapter driver (zqc) is not loaded.
You must install and load the driver before running this utility."
for tool in zqupdate zqinventory; do
    err=$("$pkg/usr/sbin/$tool" --help 2>&1 >/dev/null)
    status=$?
    expect_eq "$tool --help without the driver: exit status" 1 "$status"
    [[ $err == "$driver_message"* ]]
    check "$tool --help without the driver: message" $? "$err"
done

# A rehearsal on the simulated host: list, update the Q520's controller
# firmware from an image file, then the inventory shows it.
host=$root/host
out=$("$zqsim" --host "$host" zqupdate --list 2>&1)
expect_eq "zqsim zqupdate --list" "eth2              02-5A-51-00-00-30
eth3              02-5A-51-00-00-31
eth0              02-5A-51-00-00-40
eth1              02-5A-51-00-00-41" "$(grep '^eth' <<<"$out")"
"$zqsim" --make-image "$root/mc.img" 3 37 7.8.0.1000
check "zqsim --make-image" $?
out=$("$zqsim" --host "$host" zqupdate --write --yes --image="$root/mc.img" -i eth0 2>&1)
check "zqsim zqupdate --write" $? "$out"
out=$("$zqsim" --host "$host" zqinventory 2>&1)
check "zqsim zqinventory" $? "$out"
grep -q "Controller version: v7.8.0.1000" <<<"$(sed -n '/^eth0 /,/^$/p' <<<"$out")"
check "the inventory shows the written version" $? "$out"

# The packaged German catalogue, found relative to the unpacked programs.
out=$(LANGUAGE=de LC_ALL=C.UTF-8 "$zqsim" --host "$host" zqinventory 2>&1)
grep -q "^    Controller-Version: v7.8.0.1000$" <<<"$out"
check "zqinventory in German" $? "$out"
out=$(LANGUAGE=tlh LC_ALL=C.UTF-8 "$zqsim" --host "$host" zqinventory 2>&1)
grep -q "^    Controller version: v7.8.0.1000$" <<<"$out"
check "zqinventory in a language without a catalogue" $? "$out"

# Manual pages and completion, as installed.
"$here/man_pages_test.sh" "$pkg/usr/share/man" "$zqsim"
check "the packaged manual pages" $?
"$here/completion_test.sh" "$pkg/usr/share/bash-completion/completions/zqsim" "$zqsim"
check "the packaged completion" $?

# No file carries the date of the build, in any of the forms a build writes.
# A document copied unchanged from the tree may name a day that happens to be
# today (the day a fuzz campaign ran); only what the build makes can carry
# the build's date.
dates=("$(date -u +%Y-%m-%d)" "$(date -u +%Y%m%d)" "$(LC_ALL=C date -u '+%b %e %Y')" "$(LC_ALL=C date -u '+%a, %d %b %Y')")
tree=$(cd "$here/../.." && pwd)
docdir=$pkg/usr/share/doc/zqutils
from_tree() {  # from_tree FILE: a document installed byte for byte as the tree holds it
    local rel=${1#"$docdir"/} src
    [[ $1 == "$docdir"/* ]] || return 1
    for src in "$tree/docs/$rel" "$tree/$rel"; do
        [[ -f $src ]] && cmp -s "$1" "$src" && return 0
    done
    return 1
}
stamped=$(find "$pkg" -type f | while read -r file; do
    from_tree "$file" && continue
    for d in "${dates[@]}"; do
        if zcat -f "$file" | grep -aqF "$d"; then echo "${file#"$pkg"} ($d)"; fi
    done
done)
[[ -z $stamped ]]
check "no build date in the package" $? "$stamped"

# The RPM: installed by rpm itself into an empty root (which has no C
# library, hence --nodeps), and its programs run from there.
if [[ -n $rpm_file ]]; then
    rroot=$root/rpm-root
    qf() { rpm -qp --qf "$1" "$rpm_file" 2>/dev/null; }
    expect_eq "rpm: name and version" "zqutils $(dpkg-deb -f "$deb" Version)" "$(qf '%{NAME} %{VERSION}')"
    expect_eq "rpm: license, vendor and summary" \
        "LicenseRef-Korvane-Proprietary|Korvane|Firmware tools for Veltra server network adapters" \
        "$(qf '%{LICENSE}|%{VENDOR}|%{SUMMARY}')"
    [[ $(qf '%{DESCRIPTION}') == "zqupdate reports the firmware installed on each port"* ]]
    check "rpm: description" $? "$(qf '%{DESCRIPTION}')"
    # It claims no directory of the system's: only its own.
    expect_eq "rpm: the directories it owns" "/usr/share/doc/zqutils
/usr/share/zqutils
/usr/share/zqutils/po" "$(rpm -qlvp "$rpm_file" 2>/dev/null | awk '/^d/ { print $NF }')"
    expect_eq "rpm: the catalogue is German's" "de /usr/share/locale/de/LC_MESSAGES/zqinventory.mo" \
        "$(qf '[%{FILELANGS} %{FILENAMES}\n]' | grep -v '^ ')"
    expect_eq "rpm: manual pages are documentation" "/usr/share/man/man1/zqsim.1.gz
/usr/share/man/man8/zqinventory.8.gz
/usr/share/man/man8/zqupdate.8.gz" "$(rpm -qdp "$rpm_file" 2>/dev/null | grep /man/)"
    expect_eq "rpm: the copyright is the licence" "/usr/share/doc/zqutils/copyright" \
        "$(rpm -qLp "$rpm_file" 2>/dev/null)"
    rpm --root "$rroot" --initdb && rpm --root "$rroot" -i --nodeps "$rpm_file" 2>/dev/null
    check "rpm: installs into a scratch root" $?
    # Every file the package lists is there, as the package says it is.
    out=$(rpm --root "$rroot" -V --nodeps zqutils 2>&1)
    check "rpm: the installed files verify" $? "$out"
    err=$("$rroot/usr/sbin/zqupdate" --help 2>&1 >/dev/null)
    [[ $err == "$driver_message"* ]]
    check "rpm: zqupdate ends at the driver check" $? "$err"
    out=$(LANGUAGE=de LC_ALL=C.UTF-8 "$rroot/usr/bin/zqsim" --host "$root/rpm-host" zqinventory 2>&1)
    grep -q "^    Controller-Version: v" <<<"$out"
    check "rpm: zqinventory in German from the installed catalogue" $? "$out"
    rpm --root "$rroot" -e zqutils 2>/dev/null
    check "rpm: removes" $?
    left=$(cd "$rroot" && find usr -type f -o -type l)
    expect_eq "rpm: nothing of it stays" "" "$left"
fi

echo "package: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
