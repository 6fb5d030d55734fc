#!/usr/bin/env bash
# Benchmark of tarnel-lab itself (not a CI step; as root): a lab of UNITS units (default 250)
# on one switch, 25 ms each way with 5 ms of jitter on the control host's link, is built
# (tarnel-lab up: the namespaces, the switch and its ports, the wirefilter cable, every unit's
# simulator listening) and removed (tarnel-lab down: every process, namespace and link), RUNS
# times (default 3); each run checks with status that every unit listens at its own address
# and that down leaves none of the lab's namespaces. Medians and each run's figures. Goals for
# 250 units: up under 20 s, down under 10 s.
#   scripts/bench-lab.sh [RUNS] [UNITS]   (TARNEL_BENCH_BUILD_DIR, default build-release/, is
#                                          built in Release when needed)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
units=${2:-250}
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}

if [ "$(id -u)" -ne 0 ]; then
    echo "bench-lab.sh: needs root (network namespaces)" >&2
    exit 2
fi
if [ -z "${TARNEL_BENCH_NO_BUILD:-}" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" --target tarnel-cli tarnel-devsim >/dev/null
fi
lab=$build_dir/tools/lab/tarnel-lab
name=bench$$
trap '"$lab" down "$name" >/dev/null 2>&1 || true' EXIT

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

ups=()
downs=()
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
