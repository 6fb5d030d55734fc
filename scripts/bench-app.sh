#!/usr/bin/env bash
# Start-up benchmark (not a CI step): time to the first painted frame, from the launch of the
# process (whole process: loading and linking included) and from main() (in-process), and peak
# resident memory of the tool against an empty Qt widget window built in the same tree, on a
# headless 1920 x 1080 screen, as medians of RUNS alternating runs and their ratios; and the
# floor: the page's first-screen controls alone, with its font and nothing else of the tool.
#   scripts/bench-app.sh [RUNS]        (TARNEL_BUILD_DIR picks the build, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=$(cd "${TARNEL_BUILD_DIR:-build}" && pwd)
runs=${1:-9}
tool="$build_dir/tests/app/tarnel_startup_bench"
empty="$build_dir/tests/app/tarnel_empty_window_bench"
floor="$build_dir/tests/app/tarnel_floor_bench"
[ -x "$tool" ] && [ -x "$empty" ] && [ -x "$floor" ] ||
    cmake --build "$build_dir" --target tarnel_startup_bench tarnel_empty_window_bench \
        tarnel_floor_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM="offscreen:configfile=$root/tests/app/offscreen-1920x1080.json"

: >"$work/tool.txt"
: >"$work/empty.txt"
: >"$work/floor.txt"
# One run: the program's own lines, plus the whole process's time from the launch.
run() {
    local start out
    start=$(date +%s%N)
    out=$(cd "$work" && "$1" 2>/dev/null)
    echo "$out"
    echo "$out" | awk -v start="$start" \
        '$1 == "first_frame_epoch_ns" { printf "whole_process_ms %.2f\n", ($2 - start) / 1e6 }'
}
for _ in $(seq "$runs"); do
    run "$tool" >>"$work/tool.txt"
    run "$empty" >>"$work/empty.txt"
    run "$floor" >>"$work/floor.txt"
done

median() {  # median of the values of one key in one file
    awk -v key="$1" '$1 == key { print $2 }' "$2" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
tool_whole=$(median whole_process_ms "$work/tool.txt")
empty_whole=$(median whole_process_ms "$work/empty.txt")
floor_whole=$(median whole_process_ms "$work/floor.txt")
tool_ms=$(median first_frame_ms "$work/tool.txt")
empty_ms=$(median first_frame_ms "$work/empty.txt")
tool_main_cpu=$(median main_cpu_ms "$work/tool.txt")
empty_main_cpu=$(median main_cpu_ms "$work/empty.txt")
tool_cpu=$(median process_cpu_ms "$work/tool.txt")
empty_cpu=$(median process_cpu_ms "$work/empty.txt")
tool_kib=$(median peak_rss_kib "$work/tool.txt")
empty_kib=$(median peak_rss_kib "$work/empty.txt")
awk -v runs="$runs" -v tw="$tool_whole" -v ew="$empty_whole" -v tms="$tool_ms" -v ems="$empty_ms" \
    -v tk="$tool_kib" -v ek="$empty_kib" -v tmc="$tool_main_cpu" -v emc="$empty_main_cpu" \
    -v tc="$tool_cpu" -v ec="$empty_cpu" -v fw="$floor_whole" \
    'BEGIN {
        printf "runs                   %d each, alternating\n", runs
        printf "first frame, process   tool %8.1f ms   empty window %8.1f ms   ratio %.2f\n", tw, ew, tw / ew
        printf "floor, process         controls %4.1f ms   empty window %8.1f ms   ratio %.2f\n", fw, ew, fw / ew
        printf "first frame, in-process tool %7.1f ms   empty window %8.1f ms   ratio %.2f\n", tms, ems, tms / ems
        printf "CPU to it, main thread tool %6.1f ms   empty window %8.1f ms\n", tmc, emc
        printf "CPU to it, all threads tool %6.1f ms   empty window %8.1f ms\n", tc, ec
        printf "peak resident memory   tool %8.1f MiB  empty window %8.1f MiB  difference %.1f MiB\n", tk / 1024, ek / 1024, (tk - ek) / 1024
    }'
