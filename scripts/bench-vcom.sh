#!/usr/bin/env bash
# Benchmark of tarnel-vcom beside socat (not a CI step), one run, over the same simulated
# channel (tarnel-devsim, unpaced, its serial side a pseudo-terminal): for each bridge
# (tarnel-vcom ADDRESS:1=P, and socat PTY,link=P,rawer TCP:ADDRESS:10001) the throughput each
# way for MIB MiB, the round trip of one byte (median and 99th percentile over COUNT, against a
# plain TCP connection to the channel: what the bridge adds), the bridge's CPU time per MiB and
# its peak memory; then the peak memory of tarnel-vcom with 64 ports over 8 units.
# Throughput, CPU and memory are the medians of RUNS runs, each with a fresh bridge. Goals:
# throughput at least socat's, CPU per MiB at most socat's, added round trip under 0.2 ms, 64
# ports under 16 MiB.
#   scripts/bench-vcom.sh [MIB] [COUNT] [RUNS]   (default 16, 1000 and 5;
#                                                 TARNEL_BENCH_BUILD_DIR, default
#                                                 build-release/, built in Release if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-16}
count=${2:-1000}
runs=${3:-5}
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
scripts/install-deps.sh
if [ -z "${TARNEL_BENCH_NO_BUILD:-}" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" --target tarnel-vcom tarnel-devsim >/dev/null
fi
vcom=$build_dir/tools/vcom/tarnel-vcom
measure="python3 scripts/lib/vcom_measure.py"

work=$(mktemp -d)
. scripts/lib/devsim.sh
bridge=""
trap '[ -n "$bridge" ] && kill "$bridge" 2>/dev/null; stop_devsim; rm -rf "$work"' EXIT
unit=127.0.150.10
mkdir "$work/serial"
start_devsim "$build_dir" "$work/devsim.log" --quiet --listen "$unit" --serial pty:"$work/serial"
serial=$work/serial/$unit-ch1

cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }
peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
wait_link() { for _ in $(seq 50); do [ -L "$1" ] && return 0; sleep 0.1; done; return 1; }

# start_bridge NAME PORT: the bridge's pid in $bridge, once its link is there.
start_bridge() {
    if [ "$1" = tarnel-vcom ]; then
        "$vcom" "$unit:1=$2" 2>>"$work/vcom.log" &
    else
        socat "PTY,link=$2,rawer,echo=0" "TCP:$unit:10001,nodelay" 2>>"$work/socat.log" &
    fi
    bridge=$!
    wait_link "$2"
}
stop_bridge() { kill "$bridge" 2>/dev/null || true; wait "$bridge" 2>/dev/null || true; bridge=""; }

read -r floor_median floor_p99 < <($measure rtt "tcp:$unit:10001" "$serial" "$count")
printf '%-12s %10s %10s %10s %10s %10s %10s\n' bridge "to MiB/s" "from MiB/s" \
    "rtt+ med" "rtt+ p99" "CPU ms/MiB" "peak KiB"
printf '%-12s %10s %10s %10.3f %10.3f %10s %10s\n' "plain TCP" - - "$floor_median" \
    "$floor_p99" - -
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The bridges take turns, run after run, so that a machine that slows down or speeds up meanwhile
# weighs on both alike.
for name in tarnel-vcom socat; do
    : >"$work/$name.to" && : >"$work/$name.from" && : >"$work/$name.cpu" && : >"$work/$name.peak"
done
for _ in $(seq "$runs"); do
    for name in tarnel-vcom socat; do
        port=$work/$name-port
        start_bridge "$name" "$port"
        cpu0=$(cpu_ms "$bridge")
        read -r to from < <($measure throughput "$port" "$serial" "$mib")
        cpu1=$(cpu_ms "$bridge")
        echo "$to" >>"$work/$name.to" && echo "$from" >>"$work/$name.from"
        awk -v a="$cpu0" -v b="$cpu1" -v m="$mib" 'BEGIN { print (b - a) / (2 * m) }' \
            >>"$work/$name.cpu"
        peak_kib "$bridge" >>"$work/$name.peak"
        stop_bridge  # socat ends with the application: each run starts afresh
        rm -f "$port"
    done
done
for name in tarnel-vcom socat; do
    port=$work/$name-port
    start_bridge "$name" "$port"
    read -r median p99 < <($measure rtt "$port" "$serial" "$count")
    stop_bridge
    awk -v n="$name" -v to="$(median <"$work/$name.to")" -v from="$(median <"$work/$name.from")" \
        -v m="$median" -v p="$p99" -v fm="$floor_median" -v fp="$floor_p99" \
        -v cpu="$(median <"$work/$name.cpu")" -v peak="$(median <"$work/$name.peak")" \
        'BEGIN { printf "%-12s %10.1f %10.1f %10.3f %10.3f %10.2f %10d\n",
            n, to, from, m - fm, p - fp, cpu, peak }'
    rm -f "$port"
done
stop_devsim

# 64 ports over 8 units, each carrying a few bytes, then the program's peak memory.
rm -rf "$work/serial" && mkdir "$work/serial" "$work/links"
devsim_listeners=8 start_devsim "$build_dir" "$work/devsim.log" --quiet \
    --listen 127.0.151.10-17 --serial pty:"$work/serial"
"$vcom" --links "$work/links" 127.0.151.10 127.0.151.11 127.0.151.12 127.0.151.13 \
    127.0.151.14 127.0.151.15 127.0.151.16 127.0.151.17 2>>"$work/vcom.log" &
bridge=$!
wait_link "$work/links/127.0.151.17-ch8"
sleep 0.3
for port in "$work"/links/*; do
    $measure rtt "$port" "$work/serial/$(basename "$port")" 10 >/dev/null
done
printf '%-40s %10s\n' "tarnel-vcom, 64 ports (goal: under 16384)" "$(peak_kib "$bridge") KiB"
stop_bridge
