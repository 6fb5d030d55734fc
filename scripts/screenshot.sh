#!/usr/bin/env bash
# Makes docs/screenshot.png from a headless run of the tool on a 1920 x 1080 screen: the
# tool connects to the device simulator on a loopback address, changes channel 1's local port
# (the banner shows the device's confirmation) and reads the configuration into the log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=$(cd "${TARNEL_BUILD_DIR:-build}" && pwd)
[ -x "$build_dir/generators/pictures/tarnel-screenshot" ] || scripts/build.sh
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
address=127.0.0.2  # away from the demo simulator on 127.0.0.1

work=$(mktemp -d)
. scripts/lib/devsim.sh
trap 'stop_devsim; rm -rf "$work"' EXIT
"$build_dir/generators/pictures/tarnel-demo-history" "$work/users.dat" "$address"
start_devsim "$build_dir" "$work/devsim.log" --listen "$address"
mkdir -p "$(dirname "$out")"
(cd "$work" && QT_QPA_PLATFORM="offscreen:configfile=$root/tests/app/offscreen-1920x1080.json" \
    "$build_dir/generators/pictures/tarnel-screenshot" "$out" --size 1920x1080 --session)
echo "Wrote $out"
