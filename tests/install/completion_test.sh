#!/usr/bin/env bash
# Sources the bash completion file and checks what partial command lines
# complete to, as bash would ask when the user presses Tab.
#   completion_test.sh COMPLETION_FILE ZQSIM
set -uo pipefail
completion_file=$1
zqsim=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")  # the test runs in a scratch directory

# shellcheck source=/dev/null
source "$completion_file"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

# complete_line LINE: what the completion function registered for the line's
# command gives when the cursor is at the end of LINE, one word per line,
# sorted. Words break as in bash's default COMP_WORDBREAKS, which splits at
# "=" and ":".
complete_line() {
    local line=$1 split
    local -a words
    split=${line//=/ = }
    read -r -a words <<<"${split//:/ : }"
    # A line that ends in a blank starts a new, empty word; one that ends in
    # "=" or ":" leaves that character itself as the word, as bash gives it.
    [[ $line == *" " ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local spec
    spec=$(complete -p "${words[0]##*/}" 2>/dev/null) || return
    local func=${spec#*-F }
    func=${func%% *}
    "$func" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]:-}"
    [[ ${#COMPREPLY[@]} -gt 0 ]] && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() {
    local line=$1 want=$2 got
    got=$(cd "$work" && complete_line "$line")
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: "%s"\n  want: %s\n  got:  %s\n' "$line" "${want//$'\n'/ }" "${got//$'\n'/ }"
    fi
}

lines() { printf '%s\n' "$@" | LC_ALL=C sort; }

# Registered for the three commands.
for command in zqupdate zqinventory zqsim; do
    if complete -p "$command" >/dev/null 2>&1; then passed=$((passed + 1)); else
        failed=$((failed + 1)); echo "FAIL: no completion for $command"; fi
done

# Option names.
expect "zqupdate --ver" "$(lines --verbose --version)"
expect "zqupdate --ima" "--image="
expect "zqupdate --restore" "--restore-bootrom"
expect "zqinventory --" "$(lines --help --json --output-file= --ulvo --version)"
expect "zqupdate --js" "--json"
expect "zqinventory --u" "--ulvo"
expect "zqsim --te" "$(lines --template --templates)"
expect "zqsim --cap" "$(lines --capture --capture-flash)"

# Interface names after -i and --adapter: the host's interfaces (this
# machine has no adapter driver, so no PCI address of its functions).
host_interfaces=$(ls /sys/class/net | LC_ALL=C sort)
expect "zqupdate -i " "$host_interfaces"
expect "zqupdate --write --adapter=" "$host_interfaces"
expect "zqupdate --adapter " "$host_interfaces"

# File names after the options that take a file.
mkdir -p "$work/images"
touch "$work/images/mc.img" "$work/images/mc.bin" "$work/other"
expect "zqupdate --image=images/mc" "$(lines images/mc.bin images/mc.img)"
expect "zqupdate --ipxe-image images/mc.b" "images/mc.bin"
expect "zqinventory --output-file=oth" "other"
expect "zqupdate -i eth0 --output-file=images/" "$(lines images/mc.bin images/mc.img)"

# zqsim: its options, template names, tools, then the tool's own completion
# with the simulated host's interfaces.
expect "$zqsim --template d" "demo"
expect "$zqsim --template=es" "$(lines esx esxi)"
expect "$zqsim zqi" "zqinventory"
expect "$zqsim --host $work/h zqupdate --li" "--list"
expect "$zqsim --host $work/h zqinventory --o" "--output-file="
expect "$zqsim --host $work/h zqupdate -i eth" "$(lines eth0 eth0.100 eth1 eth2 eth3)"
# PCI addresses too; bash replaces only what follows the last ":".
expect "$zqsim --host $work/h zqupdate -i 0" "$(lines 0000:03:00.0 0000:03:00.1 0000:04:00.0 0000:04:00.1)"
expect "$zqsim --host $work/h zqupdate -i 0000:04" "$(lines 04:00.0 04:00.1)"
expect "$zqsim --host $work/h zqupdate --adapter=0000:03:00." "$(lines 00.0 00.1)"
expect "$zqsim --host $work/h zqupdate -i 0000:" "$(lines 03:00.0 03:00.1 04:00.0 04:00.1)"
expect "$zqsim --template esxi zqupdate --adapter=vmnic" \
    "$(lines vmnic0 vmnic1 vmnic2 vmnic3 vmnic4 vmnic5 vmnic6)"
expect "$zqsim --host $work/h zqupdate --image=images/mc.i" "images/mc.img"
# Completing never makes the host directory.
if [[ -e $work/h ]]; then failed=$((failed + 1)); echo "FAIL: completion created the host directory"; else
    passed=$((passed + 1)); fi

echo "completion: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
