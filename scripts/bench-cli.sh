#!/usr/bin/env bash
# Benchmark of tarnel-cli at site scale (not a CI step), against tarnel-devsim fleets on
# loopback, as medians of RUNS runs, every figure of one run measured in that run:
#   - 1,000 devices on loopback, no delay: apply of a full document with -j 1000 (goal: under
#     0.5 s) and the client's peak memory (goal: under 40 MiB);
#   - with --delay-ms 50 standing in for a 50 ms network: one device's full apply one command
#     at a time (lockstep), the same with --window 64 (goal: at most 0.2 x lockstep), and the
#     1,000 devices with -j 1000 (goal: at most 1.5 x one device's apply);
#   - scan of a /24 holding 50 devices (goal: under 1 s);
#   - test of all 8 channels on those 50 devices, -j 50 (no goal: the figure);
#   - watch: one round (--once) of a site of the 1,000 devices at 50 ms (goal: under 1 s), and
#     the client's resident memory after its tenth round and after 1,000 rounds of the 1,000
#     answering at once, one after the other, with --textfile and --state (once, not RUNS
#     times; goal: flat).
# Every timed apply sends every command: an untimed apply of the other document goes before it.
# No --journal is used.
#   scripts/bench-cli.sh [RUNS]   (TARNEL_BENCH_BUILD_DIR, default build-release/, is built in
#                                  Release when needed; TARNEL_BENCH_CLI may name another
#                                  tarnel-cli to measure, one without --window included)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
fast_net=127.0.100.1-127.0.103.232     # 1,000 devices, answering at once
slow_net=127.0.110.1-127.0.113.232     # 1,000 devices, answering after 50 ms
scan_net=127.0.120                     # 50 devices in a /24

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target tarnel-cli tarnel-devsim >/dev/null
cli=${TARNEL_BENCH_CLI:-$build_dir/cli/tarnel-cli}

work=$(mktemp -d)
. scripts/lib/devsim.sh
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"
start_fleet() {  # start_fleet NAME COUNT tarnel-devsim options...
    devsim_listeners=$2 start_devsim "$build_dir" "$work/$1.log" --quiet "${@:3}"
    pids+=("$devsim_pid")
}
start_fleet fast 1000 --listen "$fast_net"
start_fleet slow 1000 --listen "$slow_net" --delay-ms 50
start_fleet scan 50 --listen "$scan_net.10-59"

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
# apply_timed OUT TARGETS OPTIONS...: one untimed apply of b, then a timed one of a.
apply_timed() {
    "$cli" apply "$work/b.json" "$2" "${@:3}" >/dev/null 2>&1 || true
    timed "$1" "$cli" apply "$work/a.json" "$2" "${@:3}"
}
windowed=no
"$cli" apply --help | grep -q -- '--window' && windowed=yes

watched=no
"$cli" --help | grep -q '^  watch ' && watched=yes
# export_site NAME TARGETS: the site folder of the fleet as it is now, for watch to find as
# its documents (the applies before change it).
export_site() {
    rm -rf "${work:?}/$1"
    "$cli" export "$2" -j 1000 --timeout-ms 10000 -d "$work/$1" >/dev/null 2>&1
}

for f in fast1000 fastwin mem slow1 slowwin slow1000 scan test watch1000; do : >"$work/$f"; done
for _ in $(seq "$runs"); do
    apply_timed "$work/fast1000" "$fast_net" -j 1000 --timeout-ms 10000
    [ "$windowed" = yes ] && apply_timed "$work/fastwin" "$fast_net" -j 1000 --timeout-ms 10000 \
        --window 64
    "$cli" apply "$work/b.json" "$fast_net" -j 1000 --timeout-ms 10000 >/dev/null 2>&1 || true
    /usr/bin/time -f '%M' -o "$work/kb" "$cli" apply "$work/a.json" "$fast_net" -j 1000 \
        --timeout-ms 10000 >/dev/null 2>&1 || true
    awk '{ printf "%.1f\n", $1 / 1024 }' "$work/kb" >>"$work/mem"
    apply_timed "$work/slow1" 127.0.110.1
    [ "$windowed" = yes ] && apply_timed "$work/slowwin" 127.0.110.1 --window 64
    apply_timed "$work/slow1000" "$slow_net" -j 1000 --timeout-ms 10000
    timed "$work/scan" "$cli" scan "$scan_net.0/24"
    timed "$work/test" "$cli" test "$scan_net.10-59" -j 50
    if [ "$watched" = yes ]; then
        export_site slowsite "$slow_net"
        timed "$work/watch1000" "$cli" watch "$work/slowsite" --once --timeout-ms 10000
    fi
done

# rss PID: its resident memory in MiB, or nothing once it is gone.
rss() { awk '/^VmRSS:/ { printf "%.1f\n", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || true; }
rss_first=-1
rss_last=-1
if [ "$watched" = yes ]; then
    export_site fastsite "$fast_net"
    "$cli" watch "$work/fastsite" --every 0 --rounds 1000 --timeout-ms 10000 \
        --textfile "$work/site.prom" --state "$work/site.state" >/dev/null 2>"$work/watch.err" &
    watcher=$!
    pids+=("$watcher")
    # Ten rounds in (each replaces the state file: a new inode), past the first rounds' growth.
    replaced=0
    inode=
    until [ "$replaced" -ge 10 ] || ! kill -0 "$watcher" 2>/dev/null; do
        now=$(stat -c %i "$work/site.state" 2>/dev/null || true)
        if [ -n "$now" ] && [ "$now" != "$inode" ]; then
            replaced=$((replaced + 1))
            inode=$now
        fi
        sleep 0.005
    done
    rss_first=$(rss "$watcher")
    while kill -0 "$watcher" 2>/dev/null; do
        now=$(rss "$watcher")
        [ -n "$now" ] && rss_last=$now
        sleep 0.2
    done
    wait "$watcher" || { cat "$work/watch.err" >&2; exit 1; }
fi

fast=$(median "$work/fast1000")
mem=$(median "$work/mem")
one=$(median "$work/slow1")
all=$(median "$work/slow1000")
scan=$(median "$work/scan")
test_ms=$(median "$work/test")
watch_ms=-1
[ "$watched" = yes ] && watch_ms=$(median "$work/watch1000")
win=-1
fastwin=-1
[ "$windowed" = yes ] && win=$(median "$work/slowwin") && fastwin=$(median "$work/fastwin")
awk -v runs="$runs" -v fast="$fast" -v fastwin="$fastwin" -v mem="$mem" -v one="$one" -v win="$win" -v all="$all" \
    -v scan="$scan" -v test_ms="$test_ms" -v watch_ms="$watch_ms" -v rss_first="$rss_first" \
    -v rss_last="$rss_last" 'BEGIN {
    printf "runs                                    %d each (Release build)\n", runs
    printf "1000 devices, loopback, -j 1000         %8.1f ms   (goal < 500 ms)\n", fast
    if (fastwin >= 0)
        printf "  the same with --window 64             %8.1f ms   (goal < 500 ms)\n", fastwin
    printf "  client peak memory, lockstep          %8.1f MiB  (goal < 40 MiB)\n", mem
    printf "50 ms network: 1 device, lockstep       %8.1f ms\n", one
    if (win >= 0)
        printf "50 ms network: 1 device, --window 64    %8.1f ms   ratio %.2f (goal <= 0.2)\n", win, win / one
    else
        printf "50 ms network: 1 device, --window 64         n/a   (this tarnel-cli has no --window)\n"
    printf "50 ms network: 1000 devices, -j 1000    %8.1f ms   ratio %.2f (goal <= 1.5)\n", all, all / one
    printf "scan of a /24 holding 50 devices        %8.1f ms   (goal < 1000 ms)\n", scan
    printf "test, 8 channels of 50 devices, -j 50   %8.1f ms\n", test_ms
    if (watch_ms >= 0) {
        printf "watch --once, 1000 units at 50 ms       %8.1f ms   (goal < 1000 ms)\n", watch_ms
        printf "watch, 1000 units, RSS after round 10   %8.1f MiB\n", rss_first
        printf "  after 1000 rounds                     %8.1f MiB  (goal: flat)\n", rss_last
    }
}'
