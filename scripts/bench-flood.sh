#!/usr/bin/env bash
# Flood benchmark (not a CI step): the tool against a peer on 127.0.0.N that sends replies as
# fast as the connection takes them, configuration reports only and then every code in turn.
# Prints, for each, the time from a queued click to its repaint (median and worst of CLICKS)
# and from a queued click on the exit hot zone to the closed window. Goals: repaint within
# 100 ms, exit within 500 ms.
#   scripts/bench-flood.sh [CLICKS]    (TARNEL_BUILD_DIR picks the build, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=$(cd "${TARNEL_BUILD_DIR:-build}" && pwd)
clicks=${1:-20}
bench="$build_dir/tests/app/tarnel_flood_bench"
[ -x "$bench" ] || cmake --build "$build_dir" --target tarnel_flood_bench
export QT_QPA_PLATFORM="offscreen:configfile=$root/tests/app/offscreen-1920x1080.json"

for mode in "" --mix; do
    "$bench" $mode --clicks "$clicks" 2>/dev/null | grep -v '^click_repaint_ms '
done
