#!/usr/bin/env bash
# Benchmark of tarnel-lab and of the tools on a real segment (not a CI step; as root, with vde2
# for the delay), each a section of its own:
#   updown      a lab of UNITS units (default 250) on one switch, 25 ms each way with 5 ms of
#               jitter on the control host's link, is built (tarnel-lab up: the namespaces, the
#               switch and its ports, the wirefilter cable, every unit's simulator listening)
#               and removed (tarnel-lab down: every process, namespace and link), RUNS times
#               (default 3); each run checks with status that every unit listens at its own
#               address and that down leaves none of the lab's namespaces. Medians and each
#               run's figures. Goals for 250 units: up under 20 s, down under 10 s.
#   readdress   UNITS units in a lab at 25 ms each way with 5 ms jitter, planned from a CSV by
#               MAC with a full 8-channel base and moved (plan, then apply --each
#               --with-network --confirm, -j UNITS --window 64), against the same UNITS on
#               loopback answering 50 ms after each command (tarnel-devsim --delay-ms 50).
#               Goal: the lab's plan + apply within 1.5 x the loopback's. A scan of the new
#               addresses checks that every unit moved.
#   commission  BENCH factory units (default 20) on the lab's bench (tarnel-lab up --bench),
#               with announcements and with --no-announce, and on loopback's (tarnel-devsim
#               --bench), 500 ms from a unit leaving the bench to the next plugged: the time per
#               unit beyond the plug, (whole - (BENCH - 1) x gap) / BENCH. Goal with
#               announcements: within 0.5 s of the loopback bench's figure.
#   scripts/bench-lab.sh [RUNS] [UNITS] [SECTION...]   (default: every section; BENCH from the
#                                          environment; TARNEL_BENCH_BUILD_DIR, default
#                                          build-release/, is built in Release when needed;
#                                          TARNEL_BENCH_LABS, default pb<pid>, begins every
#                                          lab's name; TARNEL_BENCH_LOOPBACK, default 127.37,
#                                          the loopback block of the loopback figures)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3
units=250
[[ ${1:-} =~ ^[0-9]+$ ]] && { runs=$1; shift; }
[[ ${1:-} =~ ^[0-9]+$ ]] && { units=$1; shift; }
bench=${BENCH:-20}
gap_ms=500
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(updown readdress commission)
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
labs_name=${TARNEL_BENCH_LABS:-pb$$}
loop=${TARNEL_BENCH_LOOPBACK:-127.37}
[[ $labs_name =~ ^[a-z][a-z0-9]*$ ]] || { echo "TARNEL_BENCH_LABS: a-z and 0-9" >&2; exit 2; }
[[ $loop =~ ^127\.[0-9]{1,3}$ ]] || { echo "TARNEL_BENCH_LOOPBACK: 127.N" >&2; exit 2; }
loop_mac=$(printf '04-12-7F-%02X' "${loop#127.}")  # a loopback simulator's MACs follow its address
[ "$units" -le 250 ] && [ "$bench" -le 250 ] || { echo "UNITS and BENCH: at most 250" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ]; then
    echo "bench-lab.sh: needs root (network namespaces)" >&2
    exit 2
fi
if [ -z "${TARNEL_BENCH_NO_BUILD:-}" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" --target tarnel-cli tarnel-devsim >/dev/null
fi
build_dir=$(cd "$build_dir" && pwd)
cli=$build_dir/cli/tarnel-cli
lab=$build_dir/tools/lab/tarnel-lab

work=$(mktemp -d)
labs=()  # the labs this run made, each removed at the end
. scripts/lib/devsim.sh
cleanup() {
    stop_devsim
    for name in "${labs[@]}"; do "$lab" down "$name" >/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

ms() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f\n", (e - s) * 1000 }'; }
row() { printf '%-60s %10s\n' "$1" "$2"; }
lab_up() {  # lab_up NAME OPTIONS...: a lab of this run's
    labs+=("$1")
    "$lab" up "$@" >"$work/$1.up" || { cat "$work/$1.up" >&2; exit 1; }
}
in_lab() { local name=$1; shift; "$lab" exec "$name" -- "$@"; }

write_full_base "$work/base.json"

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

section_updown() {
    local name=${labs_name}-updown ups=() downs=() run started up down listening
    labs+=("$name")
    for run in $(seq 1 "$runs"); do
        started=$(now)
        "$lab" up "$name" --units "$units" --subnet 10.77.0.0/16 --delay-ms 25+5 >/dev/null
        up=$(awk "BEGIN {print $(now) - $started}")
        listening=$("$lab" status "$name" --json | /usr/bin/python3 -c '
import json, sys
units = json.load(sys.stdin)["units"]
print(sum(1 for u in units if u["running"] and u["plugged"] and u["address"]))')
        if [ "$listening" -ne "$units" ]; then
            echo "run $run: only $listening of $units units listen" >&2
            exit 1
        fi
        started=$(now)
        "$lab" down "$name" >/dev/null
        down=$(awk "BEGIN {print $(now) - $started}")
        if ip netns list | grep -q "^tarnel-lab-$name-"; then
            echo "run $run: down left namespaces of $name" >&2
            exit 1
        fi
        printf 'run %d: up %.2f s, down %.2f s\n' "$run" "$up" "$down"
        ups+=("$up")
        downs+=("$down")
    done
    printf 'tarnel-lab up of %d units at 25+5 ms: median %.2f s (goal: under 20 s)\n' \
        "$units" "$(median "${ups[@]}")"
    printf 'tarnel-lab down of %d units: median %.2f s (goal: under 10 s)\n' \
        "$units" "$(median "${downs[@]}")"
}

# plan_csv MAC_PREFIX MAC_BASE NET NET_BASE MASK GATEWAY COUNT: a plan by MAC, unit N (1 on)
# with the MAC MAC_PREFIX-hh-ll of MAC_BASE + N, planned onto NET.(NET_BASE + N).
plan_csv() {
    echo mac,ip,mask,gateway
    for n in $(seq 1 "$7"); do
        printf '%s-%02X-%02X,%s.%d,%s,%s\n' "$1" $((($2 + n) >> 8)) $((($2 + n) & 255)) "$3" \
            $(($4 + n)) "$5" "$6"
    done
}

# readdress RUNNER PREFIX TARGET NEW_RANGE: plan and apply on the units at TARGET, each run by
# RUNNER (the lab's control host, or here); times to PREFIX-plan, -apply, -both.
readdress() {
    local runner=$1 prefix=$2 target=$3 moved=$4
    rm -rf "$work/docs"
    local t0=$EPOCHREALTIME
    $runner "$cli" plan "$work/$prefix.csv" --base "$work/base.json" -d "$work/docs" "$target" \
        -j "$units" --window 64 >/dev/null 2>"$work/plan.err" || { cat "$work/plan.err" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    $runner "$cli" apply --each "$work/docs" --with-network --confirm -j "$units" --window 64 \
        >/dev/null 2>"$work/apply.err" || { cat "$work/apply.err" >&2; exit 1; }
    local t2=$EPOCHREALTIME
    local found
    found=$($runner "$cli" scan "$moved" -j 256 2>/dev/null | wc -l)
    [ "$found" -eq "$units" ] || { echo "$prefix: $found of $units units found moved" >&2; exit 1; }
    ms "$t0" "$t1" >"$work/$prefix-plan"
    ms "$t1" "$t2" >"$work/$prefix-apply"
    ms "$t0" "$t2" >"$work/$prefix-both"
}

section_readdress() {
    # The lab: units from 10.77.0.11 on, moved to 10.77.2.N, one /22 segment.
    local name=${labs_name}-site
    lab_up "$name" --units "$units" --subnet 10.77.0.0/22 --delay-ms 25+5
    local first last
    first=$(awk '/^unit 1 /{ split($4, a, "/"); print a[1] }' "$work/$name.up")
    last=$(awk -v n="$units" '$1 == "unit" && $2 == n { split($4, a, "/"); print a[1] }' \
        "$work/$name.up")
    plan_csv 04-12-4C-00 0 10.77.2 0 255.255.252.0 10.77.0.1 "$units" >"$work/lab.csv"
    local s0=$EPOCHREALTIME
    in_lab "$name" "$cli" show "$first" >/dev/null
    ms "$s0" "$EPOCHREALTIME" >"$work/lab-show"
    readdress "in_lab $name" lab "$first-$last" "10.77.2.1-$units"
    "$lab" down "$name" >/dev/null

    # Loopback: the same units answering 50 ms after each command, LOOP.1.N to LOOP.2.N.
    devsim_listeners=$units start_devsim "$build_dir" "$work/devsim.log" --quiet --delay-ms 50 \
        --listen "$loop.1.1-$units"
    plan_csv "$loop_mac" 256 "$loop.2" 0 255.255.255.0 "$loop.2.254" "$units" >"$work/loop.csv"
    s0=$EPOCHREALTIME
    "$cli" show "$loop.1.1" >/dev/null
    ms "$s0" "$EPOCHREALTIME" >"$work/loop-show"
    readdress "" loop "$loop.1.1-$units" "$loop.2.1-$units"
    stop_devsim

    local lab_both loop_both
    lab_both=$(cat "$work/lab-both")
    loop_both=$(cat "$work/loop-both")
    row "readdressing $units units, full 8-channel base, --window 64" "wall ms"
    row "lab, 25+5 ms each way: plan" "$(cat "$work/lab-plan")"
    row "lab: apply --each --with-network --confirm" "$(cat "$work/lab-apply")"
    row "lab: plan + apply" "$lab_both"
    row "lab: show of one unit" "$(cat "$work/lab-show")"
    row "loopback, --delay-ms 50: plan" "$(cat "$work/loop-plan")"
    row "loopback: apply --each --with-network --confirm" "$(cat "$work/loop-apply")"
    row "loopback: plan + apply" "$loop_both"
    row "loopback: show of one unit" "$(cat "$work/loop-show")"
    row "lab / loopback (goal: at most 1.5)" \
        "$(awk -v a="$lab_both" -v b="$loop_both" 'BEGIN { printf "%.2f", a / b }')"
}

# commission_run RUNNER DOCS AT PREFIX: the bench's whole time and the time per unit beyond
# the plug to PREFIX-whole and PREFIX-unit; what commission said to PREFIX.err.
commission_run() {
    local runner=$1 docs=$2 at=$3 prefix=$4
    local t0=$EPOCHREALTIME
    $runner "$cli" commission "$docs" --at "$at" --window 64 >"$work/$prefix.out" \
        2>"$work/$prefix.err" || { cat "$work/$prefix.err" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    [ "$(grep -c "connect the next unit" "$work/$prefix.out")" -eq "$bench" ] ||
        { echo "$prefix: not every unit was commissioned" >&2; cat "$work/$prefix.err" >&2; exit 1; }
    ms "$t0" "$t1" >"$work/$prefix-whole"
    awk -v s="$t0" -v e="$t1" -v n="$bench" -v g="$gap_ms" \
        'BEGIN { printf "%.1f\n", ((e - s) * 1000 - (n - 1) * g) / n }' >"$work/$prefix-unit"
}

section_commission() {
    plan_csv 04-12-BE-00 0 "$loop.4" 0 255.255.255.0 "$loop.4.254" "$bench" \
        >"$work/loop-bench.csv"
    "$cli" plan "$work/loop-bench.csv" --base "$work/base.json" -d "$work/loop-bench" >/dev/null
    start_devsim "$build_dir" "$work/bench.log" --quiet --bench "$bench" \
        --bench-gap-ms "$gap_ms" --listen "$loop.3.200"
    commission_run "" "$work/loop-bench" "$loop.3.200" loop-bench
    stop_devsim

    plan_csv 04-12-4C-00 0 192.168.1 10 255.255.255.0 192.168.1.1 "$bench" >"$work/lab-bench.csv"
    "$cli" plan "$work/lab-bench.csv" --base "$work/base.json" -d "$work/lab-bench" >/dev/null
    local mode name
    for mode in announce no-announce; do
        name=${labs_name}-$mode
        lab_up "$name" --units "$bench" --bench --bench-gap-ms "$gap_ms" \
            $([ "$mode" = no-announce ] && echo --no-announce)
        commission_run "in_lab $name" "$work/lab-bench" 192.168.1.200 "$mode"
        "$lab" down "$name" >/dev/null
    done

    row "commissioning $bench units, ${gap_ms} ms from leaving to the next plug" "wall ms"
    row "loopback bench: per unit beyond the plug" "$(cat "$work/loop-bench-unit")"
    row "lab bench, announcing: per unit beyond the plug" "$(cat "$work/announce-unit")"
    row "lab bench, not announcing: per unit beyond the plug" "$(cat "$work/no-announce-unit")"
    row "lab announcing - loopback (goal: at most 500)" \
        "$(awk -v a="$(cat "$work/announce-unit")" -v b="$(cat "$work/loop-bench-unit")" \
            'BEGIN { printf "%.1f", a - b }')"
    row "whole bench: loopback" "$(cat "$work/loop-bench-whole")"
    row "whole bench: lab announcing" "$(cat "$work/announce-whole")"
    row "whole bench: lab not announcing" "$(cat "$work/no-announce-whole")"
    echo "what commission said on the bench that does not announce:"
    grep -v "now answers at" "$work/no-announce.err" | sort | uniq -c | sed 's/^/  /'
}

for section in "${sections[@]}"; do
    case $section in
        updown | readdress | commission) "section_$section" ;;
        *) echo "unknown section $section (updown, readdress, commission)" >&2; exit 2 ;;
    esac
done
