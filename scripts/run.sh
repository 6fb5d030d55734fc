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

"$build_dir/tools/devsim/tarnel-devsim" --listen "$address" --state "$demo_dir/device-state.json" \
    >"$demo_dir/devsim.log" 2>&1 &
devsim_pid=$!
trap 'kill "$devsim_pid" 2>/dev/null || true; wait "$devsim_pid" 2>/dev/null || true' EXIT

for _ in $(seq 50); do
    grep -q "listening on" "$demo_dir/devsim.log" 2>/dev/null && break
    if ! kill -0 "$devsim_pid" 2>/dev/null; then
        echo "The device simulator did not start:" >&2
        cat "$demo_dir/devsim.log" >&2
        exit 1
    fi
    sleep 0.1
done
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
