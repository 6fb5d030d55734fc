#!/usr/bin/env bash
# Installs what is missing, builds, then starts the device simulator on a free loopback address
# (127.0.0.1, or the next one that can be bound; --address A picks one of 127.0.0.0/8) and the
# tool in a demo working directory whose users.dat names that address as the device, so
# pressing "连接" shows a real exchange at once. Closing the tool stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

candidates=$(seq -f "127.0.0.%g" 1 30)
if [ "${1:-}" = "--address" ]; then
    [[ "${2:-}" =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || {
        echo "--address wants a loopback address (127.x.y.z)" >&2
        exit 2
    }
    candidates=$2
fi

scripts/install-deps.sh
scripts/build.sh

build_dir=$(cd "${TARNEL_BUILD_DIR:-build}" && pwd)
demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"

# The demo only ever talks to the simulator on this machine, at the first address it can bind.
. scripts/lib/devsim.sh
trap stop_devsim EXIT
address=
for candidate in $candidates; do
    if devsim_quiet=1 start_devsim "$build_dir" "$demo_dir/devsim.log" --listen "$candidate" \
        --state "$demo_dir/device-state.json"; then
        address=$candidate
        break
    fi
done
if [ -z "$address" ]; then
    echo "No loopback address of $candidates is free for the simulator:" >&2
    cat "$demo_dir/devsim.log" >&2
    exit 1
fi
# A fresh record each time: the last demo run may have left another device address in it.
"$build_dir/generators/pictures/tarnel-demo-history" "$demo_dir/users.dat" "$address"
echo "Device simulator on $address:65530 (log: $demo_dir/devsim.log)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: run this from a desktop session (or set QT_QPA_PLATFORM)." >&2
    exit 1
fi

# Qt wants a private runtime folder; a shell outside a desktop session may have none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="$build_dir/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 0700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi
echo "Starting the tool in $demo_dir; press \"连接\" to connect to the simulator."
status=0
(cd "$demo_dir" && "$build_dir/app/tarnel") || status=$?
echo "Tool closed; stopping the simulator."
exit "$status"
