#!/usr/bin/env bash
# Benchmark of the simulated channels (not a CI step): 500 devices of one tarnel-devsim, all
# 8 channels of each connected (4,000 connections), then 100 kB sent to each and never read
# back. Prints the simulator's resident memory at each step. Goal: under 64 MiB.
#   scripts/bench-channels.sh     (TARNEL_BUILD_DIR picks the build, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${TARNEL_BUILD_DIR:-build}" && pwd)
[ -x "$build_dir/tools/devsim/tarnel-devsim" ] || cmake --build "$build_dir" --target tarnel-devsim
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
. scripts/lib/devsim.sh
trap 'stop_devsim; rm -rf "$work"' EXIT
devsim_listeners=500 start_devsim "$build_dir" "$work/log" --quiet --listen 127.0.130.1-127.0.131.244

python3 - "$devsim_pid" <<'PY'
import resource, socket, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
pid = int(sys.argv[1])

def status(key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024

addresses = (["127.0.130.%d" % n for n in range(1, 256)] +
             ["127.0.131.%d" % n for n in range(0, 245)])
print("500 devices listening              rss %6.1f MiB" % status("VmRSS:"))
connections = [socket.create_connection((a, 10001 + ch)) for a in addresses for ch in range(8)]
time.sleep(2)
print("%d channels connected, idle      rss %6.1f MiB" % (len(connections), status("VmRSS:")))
for c in connections:
    c.setblocking(False)
    try:
        c.send(b"x" * 100000)  # far more than a channel holds; never read back
    except BlockingIOError:
        pass
time.sleep(3)
print("100 kB sent to each, never read    rss %6.1f MiB   peak %6.1f MiB   (goal < 64 MiB)"
      % (status("VmRSS:"), status("VmHWM:")))
PY
