#!/usr/bin/env bash
# The bash completions against the built programs: commands and options as their --help names
# them, folders where a folder goes and files where a file goes.
# completion_test.sh TARNEL_CLI ITS_COMPLETION TARNEL_DEVSIM ITS_COMPLETION TARNEL_VCOM ITS_COMPLETION
set -uo pipefail  # not -e: a completion function may end on a false test
cli=$1 devsim=$3 vcom=$5
source "$2"
source "$4"
source "$6"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/site" && touch "$work/site.csv"
failed=0
expect() {  # expect WANT FUNCTION WORD...
    local want=$1 function=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ $got != "$want" ]]; then
        echo "FAIL: ${*:2}: got \"$got\", want \"$want\""
        failed=1
    fi
}
expect "commission confirm" _tarnel_cli "$cli" co
expect "--with-mac --with-network" _tarnel_cli "$cli" --json apply --with-
expect "--at" _tarnel_cli "$cli" commission --a
expect "$work/site" _tarnel_cli "$cli" apply --each "$work/s"
expect "$work/site" _tarnel_cli "$cli" -j 4 plan x.csv -d "$work/s"
expect "$work/site $work/site.csv" _tarnel_cli "$cli" plan "$work/s"
expect "$work/site" _tarnel_cli "$cli" commission "$work/s"
expect "$work/site" _tarnel_cli "$cli" watch "$work/s"
expect "$work/site" _tarnel_cli "$cli" watch "$work/site" --history "$work/s"
expect "$work/site $work/site.csv" _tarnel_cli "$cli" watch "$work/site" --every 5 --textfile "$work/s"
expect "--textfile" _tarnel_cli "$cli" watch --text
expect "csv html" _tarnel_cli "$cli" report --format ""
expect "" _tarnel_cli "$cli" --timeout-ms ""
expect "--bench --bench-gap-ms" _tarnel_devsim "$devsim" --ben
expect "$work/site" _tarnel_devsim "$devsim" --state-dir "$work/s"
expect "--no-termios" _tarnel_vcom "$vcom" --no-
expect "$work/site" _tarnel_vcom "$vcom" --links "$work/s"
expect "8E1 8N1 8N2 8O1" _tarnel_vcom "$vcom" --serial 8
[[ $failed == 0 ]] && echo "completion: all passed"
exit $failed
