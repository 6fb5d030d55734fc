#!/usr/bin/env bash
# Fleet benchmark of tarnel-cli (not a CI step), against one tarnel-devsim simulating 50 devices
# on NET.FIRST .. NET.FIRST+49 (loopback only), as medians of RUNS runs:
#   - scan of NET.0/24 (goal: under 1 s; anything else listening there, a silent or a swamped
#     simulator of a test that runs meanwhile, counts in, and the scan says so);
#   - apply of a full document (all eight channels differ) to the 50 with -j 50, against the
#     same apply to one device alone (goal: the 50 take less than 3 times as long).
# Every timed apply sends every command: an untimed apply of the other document goes before it.
#   scripts/bench-cli.sh [RUNS]   (TARNEL_BENCH_BUILD_DIR, default build-release/, is built in
#                                  Release when needed; TARNEL_BENCH_NET, default 127.0.0, must
#                                  lie in 127.0.0.0/8; TARNEL_BENCH_FIRST, default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
net=${TARNEL_BENCH_NET:-127.0.0}
first=${TARNEL_BENCH_FIRST:-10}
[[ "$net" =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || { echo "TARNEL_BENCH_NET must be 127.x.y" >&2; exit 2; }
count=50
last=$((first + count - 1))
[ "$last" -le 254 ] || { echo "TARNEL_BENCH_FIRST must leave room for $count devices" >&2; exit 2; }
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target tarnel-cli tarnel-devsim >/dev/null
cli="$build_dir/cli/tarnel-cli"

work=$(mktemp -d)
. scripts/lib/devsim.sh
trap 'stop_devsim; rm -rf "$work"' EXIT
devsim_listeners=$count start_devsim "$build_dir" "$work/devsim.out" --quiet --listen "$net.$first-$last"

# Two full documents that differ in every setting apply can send.
document() {  # document FILE LOCAL_BASE REMOTE_OCTET BAUD PARITY STOP
    {
        printf '{"format": "tarnel-device-config", "version": 1, "channels": [\n'
        for ch in 1 2 3 4 5 6 7 8; do
            [ "$ch" -gt 1 ] && printf ',\n'
            printf '  {"channel": %d, "localPort": %d, "remotePort": %d, "remoteIp": "10.0.%d.%d",' \
                "$ch" $(($2 + ch)) $(($2 + 100 + ch)) "$3" "$ch"
            printf ' "baud": %d, "dataBits": 8, "parity": "%s", "stopBits": %d}' "$4" "$5" "$6"
        done
        printf '\n]}\n'
    } >"$1"
}
document "$work/a.json" 20000 1 115200 even 2
document "$work/b.json" 30000 2 9600 none 1
seq -f "$net.%g" "$first" "$last" >"$work/fleet.txt"
echo "$net.$first" >"$work/one.txt"

timed() {  # timed OUT COMMAND...: appends the wall time in ms of one run to OUT
    local start=$EPOCHREALTIME end
    "${@:2}" >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }' >>"$1"
}
median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

found=$("$cli" --json scan "$net.0/24" 2>/dev/null | grep -c '"address"' || true)
: >"$work/scan.txt" >"$work/one.ms" >"$work/fleet.ms"
for _ in $(seq "$runs"); do
    timed "$work/scan.txt" "$cli" scan "$net.0/24"
    for targets in one fleet; do
        "$cli" apply "$work/b.json" --targets "$work/$targets.txt" -j "$count" >/dev/null 2>&1
        timed "$work/$targets.ms" "$cli" apply "$work/a.json" --targets "$work/$targets.txt" \
            -j "$count"
    done
done

scan_ms=$(median "$work/scan.txt")
one_ms=$(median "$work/one.ms")
fleet_ms=$(median "$work/fleet.ms")
awk -v runs="$runs" -v net="$net" -v found="$found" -v count="$count" -v s="$scan_ms" -v o="$one_ms" \
    -v f="$fleet_ms" 'BEGIN {
        printf "runs                        %d each (Release build)\n", runs
        printf "scan %-22s %8.1f ms  (%d devices found, %d simulated; goal < 1000 ms)\n", net ".0/24", s, found, count
        printf "apply full document, 1      %8.1f ms\n", o
        printf "apply full document, %d -j %d %6.1f ms  ratio %.2f (goal < 3)\n", count, count, f, f / o
    }'
