#!/usr/bin/env bash
# Benchmark of a site's readdressing (not a CI step): a box of 100 factory units from
# tarnel-devsim --factory on loopback is planned from a CSV by MAC (plan) and moved to its
# new addresses (apply --each --with-network --confirm: probe, read, network command, follow,
# read back and confirm at the new address), as medians of RUNS runs, each on a fresh box; once
# with units that answer at once and once with --delay-ms 50 standing in for a 50 ms network.
# Every run checks that a scan of the new /24 finds all 100 units.
#   scripts/bench-site.sh [RUNS]   (TARNEL_BENCH_BUILD_DIR, default build-release/, is built in
#                                   Release when needed)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
box=127.0.140    # where the units answer out of the box: .10 to .109
site=127.0.141   # where the plan puts them
units=100

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target tarnel-cli tarnel-devsim >/dev/null
cli=$build_dir/cli/tarnel-cli

work=$(mktemp -d)
. scripts/lib/devsim.sh
trap 'stop_devsim; rm -rf "$work"' EXIT

mac() {  # the MAC tarnel-devsim gives the unit at 127.0.140.N
    printf '04-12-7F-00-%02X-%02X' 140 "$1"
}
{
    echo mac,ip,gateway
    for n in $(seq 10 $((9 + units))); do echo "$(mac "$n"),$site.$n,$site.1"; done
} >"$work/plan.csv"
echo '{"format": "tarnel-device-config", "version": 1,
       "channels": [{"channel": 1, "baud": 115200, "parity": "even"}]}' >"$work/base.json"

ms() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f\n", (e - s) * 1000 }'; }
median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

one_run() {  # one_run LABEL tarnel-devsim options...: appends plan and apply times
    rm -rf "$work/docs"
    devsim_listeners=$units start_devsim "$build_dir" "$work/devsim.log" --quiet --factory \
        --listen "$box.10-$((9 + units))" "${@:2}"
    local t0=$EPOCHREALTIME
    "$cli" plan "$work/plan.csv" --base "$work/base.json" -d "$work/docs" \
        "$box.10-$((9 + units))" -j "$units" >/dev/null 2>"$work/plan.err"
    local t1=$EPOCHREALTIME
    "$cli" apply --each "$work/docs" --with-network --confirm -j "$units" \
        >/dev/null 2>"$work/apply.err" || { cat "$work/apply.err" >&2; exit 1; }
    local t2=$EPOCHREALTIME
    local found
    found=$("$cli" scan "$site.0/24" 2>/dev/null | wc -l)
    [ "$found" -eq "$units" ] || { echo "$1: $found of $units units found after the move" >&2; exit 1; }
    ms "$t0" "$t1" >>"$work/$1.plan"
    ms "$t1" "$t2" >>"$work/$1.apply"
    stop_devsim
}

for _ in $(seq "$runs"); do
    one_run fast
    one_run slow --delay-ms 50
done
printf '%-44s %10s\n' "readdressing $units factory units (median of $runs)" "wall ms"
printf '%-44s %10s\n' "plan, answering at once" "$(median "$work/fast.plan")"
printf '%-44s %10s\n' "apply --each --with-network --confirm" "$(median "$work/fast.apply")"
printf '%-44s %10s\n' "plan, 50 ms a reply" "$(median "$work/slow.plan")"
printf '%-44s %10s\n' "apply --each --with-network --confirm, 50 ms" "$(median "$work/slow.apply")"
