#!/usr/bin/env bash
# Benchmark of a site's readdressing (not a CI step): a box of factory units from
# tarnel-devsim --factory on loopback, each answering 50 ms after each command (a 50 ms
# network), is planned from a CSV by MAC with a full 8-channel base document (plan) and moved
# to its new addresses (apply --each --with-network --confirm -j UNITS --window 64: probe,
# read, the sets with their read-back, the network command, follow, read back and confirm at
# the new address). Medians of RUNS runs, each on a fresh box; every run checks that a scan
# of the new addresses finds every unit. The goal for 1,000 units: plan + apply at most 6 x
# one show of one unit at the same delay (measured in the same run, on the same box), and
# the same readdressing on a box answering at once under 250 ms. The scan of the moved units
# (with --window 2 where the tarnel-cli has it: one round trip a unit) is timed too.
# Then a commissioning bench: BENCH factory units (default 100) presented one after another at
# one address by tarnel-devsim --bench, 50 ms a reply and 500 ms between a unit leaving and the
# next appearing, commissioned by tarnel-cli commission from a plan by MAC with the same base
# (--window 64); the time per unit beyond the gap (goal: at most three round trips, the read,
# the sets and the network command, plus 10 ms: 160 ms) and the whole run.
#   scripts/bench-site.sh [RUNS] [UNITS] [BENCH]   (UNITS a multiple of 250, default 1000;
#                                           TARNEL_BENCH_BUILD_DIR, default build-release/, is
#                                           built in Release when needed; TARNEL_BENCH_PARTS,
#                                           default "readdress commission", the parts to run)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
units=${2:-1000}
bench=${3:-100}
parts=${TARNEL_BENCH_PARTS:-readdress commission}
gap_ms=500
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
blocks=$((units / 250))  # units .1 to .250 of 127.1.K (in the box) and 127.2.K (planned)

if [ -z "${TARNEL_BENCH_NO_BUILD:-}" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" --target tarnel-cli tarnel-devsim >/dev/null
fi
cli=$build_dir/cli/tarnel-cli

work=$(mktemp -d)
. scripts/lib/devsim.sh
trap 'stop_devsim; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"

listen=()
targets=()
{
    echo mac,ip,mask,gateway
    for k in $(seq 0 $((blocks - 1))); do
        listen+=(--listen "127.1.$k.1-250")
        targets+=("127.1.$k.1-250")
        for n in $(seq 1 250); do
            # the MAC tarnel-devsim gives the unit at 127.1.K.N
            printf '04-12-7F-01-%02X-%02X,127.2.%d.%d,255.255.255.0,127.2.%d.254\n' \
                "$k" "$n" "$k" "$n" "$k"
        done
    done
} >"$work/plan.csv"
write_full_base "$work/base.json"

ms() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f\n", (e - s) * 1000 }'; }
median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# each FILE: every run's figure in the order of the runs, for the table's last column
each() { paste -sd' ' "$1"; }

scan_window=()
"$cli" scan --help | grep -q -- '--window' && scan_window=(--window 2)

# readdress DELAY_MS PREFIX: a fresh box answering after DELAY_MS planned and moved; the
# times go to PREFIX-plan, PREFIX-apply, PREFIX-both, and with a delay a show of one unit
# before and the scan of the moved units after to show and scan.
readdress() {
    rm -rf "$work/docs"
    devsim_listeners=$units start_devsim "$build_dir" "$work/devsim.log" --quiet --factory \
        --no-channels --delay-ms "$1" "${listen[@]}"
    if [ "$1" -gt 0 ]; then
        local s0=$EPOCHREALTIME
        "$cli" show 127.1.0.1 >/dev/null
        ms "$s0" "$EPOCHREALTIME" >>"$work/show"
    fi
    local t0=$EPOCHREALTIME
    "$cli" plan "$work/plan.csv" --base "$work/base.json" -d "$work/docs" \
        "${targets[@]}" -j "$units" --window 64 >/dev/null 2>"$work/plan.err" ||
        { cat "$work/plan.err" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    "$cli" apply --each "$work/docs" --with-network --confirm -j "$units" --window 64 \
        >/dev/null 2>"$work/apply.err" || { cat "$work/apply.err" >&2; exit 1; }
    local t2=$EPOCHREALTIME
    local found=0
    for k in $(seq 0 $((blocks - 1))); do
        found=$((found + $("$cli" scan "127.2.$k.1-250" -j 250 "${scan_window[@]}" 2>/dev/null |
            wc -l)))
    done
    local t3=$EPOCHREALTIME
    [ "$found" -eq "$units" ] || { echo "$found of $units units found after the move" >&2; exit 1; }
    ms "$t0" "$t1" >>"$work/$2-plan"
    ms "$t1" "$t2" >>"$work/$2-apply"
    ms "$t0" "$t2" >>"$work/$2-both"
    [ "$1" -gt 0 ] && ms "$t2" "$t3" >>"$work/scan"
    stop_devsim
}

one_run() {
    readdress 50 slow
    readdress 0 fast
}

# A plan by MAC for the bench's units, 04-12-BE-00-00-NN, onto 127.4.0.N (BENCH at most 250).
[ "$bench" -le 250 ] || { echo "BENCH is at most 250" >&2; exit 2; }
{
    echo mac,ip,mask,gateway
    for n in $(seq 1 "$bench"); do
        printf '04-12-BE-00-%02X-%02X,127.4.0.%d,255.255.255.0,127.4.0.254\n' \
            $((n / 256)) $((n % 256)) "$n"
    done
} >"$work/bench.csv"

bench_run() {
    rm -rf "$work/bench-docs"
    "$cli" plan "$work/bench.csv" --base "$work/base.json" -d "$work/bench-docs" \
        >/dev/null 2>"$work/bench-plan.err" || { cat "$work/bench-plan.err" >&2; exit 1; }
    start_devsim "$build_dir" "$work/bench.log" --quiet --no-channels --delay-ms 50 \
        --bench "$bench" --bench-gap-ms "$gap_ms" --listen 127.3.0.200
    local t0=$EPOCHREALTIME
    "$cli" commission "$work/bench-docs" --at 127.3.0.200 --window 64 >"$work/bench.out" \
        2>"$work/bench.err" || { cat "$work/bench.err" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    [ "$(grep -c "connect the next unit" "$work/bench.out")" -eq "$bench" ] ||
        { echo "not every bench unit was commissioned" >&2; cat "$work/bench.err" >&2; exit 1; }
    ms "$t0" "$t1" >>"$work/bench-whole"
    awk -v s="$t0" -v e="$t1" -v n="$bench" -v g="$gap_ms" \
        'BEGIN { printf "%.1f\n", ((e - s) * 1000 - (n - 1) * g) / n }' >>"$work/bench-unit"
    stop_devsim
}

for _ in $(seq "$runs"); do
    [[ " $parts " == *" readdress "* ]] && one_run
    [[ " $parts " == *" commission "* ]] && bench_run
done
if [[ " $parts " == *" readdress "* ]]; then
show=$(median "$work/show")
both=$(median "$work/slow-both")
printf '%-52s %10s  %s\n' "readdressing $units factory units, 50 ms a reply" "wall ms" "each run"
printf '%-52s %10s  %s\n' "plan by MAC, full 8-channel base (median of $runs)" "$(median "$work/slow-plan")" "$(each "$work/slow-plan")"
printf '%-52s %10s  %s\n' "apply --each --with-network --confirm --window 64" "$(median "$work/slow-apply")" "$(each "$work/slow-apply")"
printf '%-52s %10s  %s\n' "plan + apply" "$both" "$(each "$work/slow-both")"
printf '%-52s %10s  %s\n' "show of one unit, same delay" "$show" "$(each "$work/show")"
printf '%-52s %10s\n' "plan + apply / show (goal: at most 6)" \
    "$(awk -v b="$both" -v s="$show" 'BEGIN { printf "%.1f", b / s }')"
printf '%-52s %10s  %s\n' "scan of the $units moved units, -j 250 ${scan_window[*]}" "$(median "$work/scan")" "$(each "$work/scan")"
printf '%-52s %10s\n' "the same readdressing, answering at once" "wall ms"
printf '%-52s %10s  %s\n' "plan" "$(median "$work/fast-plan")" "$(each "$work/fast-plan")"
printf '%-52s %10s  %s\n' "apply" "$(median "$work/fast-apply")" "$(each "$work/fast-apply")"
printf '%-52s %10s  %s\n' "plan + apply (goal: under 250)" "$(median "$work/fast-both")" "$(each "$work/fast-both")"
fi
[[ " $parts " == *" commission "* ]] || exit 0
printf '%-52s %10s\n' "commissioning a bench of $bench, ${gap_ms} ms between units" "wall ms"
printf '%-52s %10s  %s\n' "per unit beyond the gap (goal: at most 160)" "$(median "$work/bench-unit")" "$(each "$work/bench-unit")"
printf '%-52s %10s  %s\n' "the whole bench (median of $runs)" "$(median "$work/bench-whole")" "$(each "$work/bench-whole")"
