#!/usr/bin/env bash
# Installs what is missing, builds, then starts the device simulator on 127.0.0.1 and the tool
# in a demo working directory whose users.dat names 127.0.0.1 as the device, so pressing
# "连接" shows a real exchange at once. Closing the tool stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

build_dir=$(cd "${TARNEL_BUILD_DIR:-build}" && pwd)
demo_dir="$build_dir/demo"
address=127.0.0.1  # the demo only ever talks to the simulator on this machine
mkdir -p "$demo_dir"

# A fresh record each time: the last demo run may have left another device address in it.
"$build_dir/app/tarnel-demo-history" "$demo_dir/users.dat" "$address"

. scripts/lib/devsim.sh
trap stop_devsim EXIT
start_devsim "$build_dir" "$demo_dir/devsim.log" --listen "$address" \
    --state "$demo_dir/device-state.json"
echo "Device simulator on $address:65530 (log: $demo_dir/devsim.log)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: run this from a desktop session (or set QT_QPA_PLATFORM)." >&2
    exit 1
fi

echo "Starting the tool in $demo_dir; press \"连接\" to connect to the simulator."
status=0
(cd "$demo_dir" && "$build_dir/app/tarnel") || status=$?
echo "Tool closed; stopping the simulator."
exit "$status"
