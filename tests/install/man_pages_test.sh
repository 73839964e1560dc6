#!/usr/bin/env bash
# Renders each manual page with the formatter's warnings on, as lintian does,
# and fails on any warning; checks that each has the sections an operator
# looks for and documents every option its program's help text lists.
#   man_pages_test.sh MAN_DIR ZQSIM
# MAN_DIR holds zqupdate.8, zqinventory.8 and zqsim.1 (or man1/, man8/ with
# them), plain or gzipped.
set -uo pipefail
man_dir=$1
zqsim=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check NAME CONDITION-STATUS [DETAIL]
    if [[ $2 -eq 0 ]]; then passed=$((passed + 1)); else
        failed=$((failed + 1)); echo "FAIL: $1${3:+: $3}"; fi
}

# The page's file under MAN_DIR, in a manN subdirectory or not.
page_file() {
    local f
    f=$(find "$man_dir" \( -name "$1" -o -name "$1.gz" \) -type f | head -n 1)
    echo "${f:-$man_dir/$1}"
}

# The options a help text names: every --word, and -x short letters at the
# start of an entry.
help_options() {
    grep -oE -- '(^|[ ,(])--?[A-Za-z][A-Za-z-]*' | sed -E 's/^[ ,(]//' | sort -u
}

for page in zqupdate.8 zqinventory.8 zqsim.1; do
    file=$(page_file "$page")
    if [[ ! -f $file ]]; then check "$page exists" 1; continue; fi

    # Warnings: lintian's own invocation, then groff's strictest.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
    check "$page renders without warnings" "$([[ -z $warnings ]]; echo $?)" "$warnings"
    warnings=$(zcat -f "$file" | groff -man -ww -z -t 2>&1)
    check "$page passes groff -ww" "$([[ -z $warnings ]]; echo $?)" "$warnings"

    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l -Tutf8 "$file" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO"; do
        grep -qx "$section" <<<"$text"
        check "$page has $section" $?
    done
    grep -q "zqsim" <<<"$(sed -n '/^EXAMPLES$/,/^SEE ALSO$/p' <<<"$text")"
    check "$page's examples rehearse on zqsim" $?

    # Every option of the help text is documented.
    case $page in
    zqupdate.8) help=$("$zqsim" --host "$work/h" zqupdate --help 2>&1) ;;
    zqinventory.8) help=$("$zqsim" --host "$work/h" zqinventory --help 2>&1) ;;
    zqsim.1) help=$("$zqsim" --help 2>&1) ;;
    esac
    options=$(help_options <<<"$help")
    [[ -n $options ]]
    check "$page: the help text lists options" $?
    for option in $options; do
        grep -qE -- "(^|[^A-Za-z-])$option([^A-Za-z-]|$)" <<<"$text"
        check "$page documents $option" $?
    done
done

# The hidden options of the update tool are documented too.
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l -Tutf8 "$(page_file zqupdate.8)" 2>/dev/null | col -b)
for option in --mc --bootrom --uefirom --phy --fpga --fpgadiag --fc --cpld --mum --bundle --fake-v1 --fake-v9; do
    grep -qE -- "(^|[^A-Za-z-])$option([^A-Za-z-]|$)" <<<"$text"
    check "zqupdate.8 documents $option" $?
done

echo "man pages: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
