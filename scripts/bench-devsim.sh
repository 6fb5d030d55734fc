#!/usr/bin/env bash
# Simulator load benchmark (not a CI step): the program tarnel-devsim on 127.0.0.N against a
# client in Python. Prints its resident memory after 1,000,000 commands whose replies are
# read, after 2,000,000 configuration queries that are never read (as far as the simulator
# lets them in) and once that client has gone, and the time 8,000 clients that connect at
# once take until each has its answer. Goals: under 64 MiB, and no stall.
#   scripts/bench-devsim.sh [COMMANDS] [UNREAD] [CLIENTS]   (TARNEL_BUILD_DIR picks the build,
#   TARNEL_DEVSIM_ARGS adds options: --no-channels measures the configuration port alone)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${TARNEL_BUILD_DIR:-build}" && pwd)
devsim="$build_dir/tools/devsim/tarnel-devsim"
[ -x "$devsim" ] || cmake --build "$build_dir" --target tarnel-devsim
commands=${1:-1000000}
unread=${2:-2000000}
clients=${3:-8000}

work=$(mktemp -d)
. scripts/lib/devsim.sh
trap 'stop_devsim; rm -rf "$work"' EXIT

# The first 127.0.0.N from 90 on that the simulator can listen on.
address=
for n in $(seq 90 140); do
    # shellcheck disable=SC2086  # TARNEL_DEVSIM_ARGS: more options, e.g. --no-channels
    if start_devsim "$build_dir" "$work/out" --quiet ${TARNEL_DEVSIM_ARGS:-} --listen "127.0.0.$n" 2>/dev/null; then
        address="127.0.0.$n"
        break
    fi
    stop_devsim
done
[ -n "$address" ] || { echo "no free 127.0.0.N:65530" >&2; exit 1; }
pid=$devsim_pid

python3 - "$address" "$pid" "$commands" "$unread" "$clients" <<'PY'
import resource, selectors, socket, sys, time

address, pid, commands, unread, clients = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:])
PORT = 65530

def rss_mib():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1.0

def local_port(i):  # FA FB 02 03 ch port 00 00 FC FD, channel 1..8
    port = 1000 + i % 60000
    return bytes([0xFA, 0xFB, 0x02, 0x03, 1 + i % 8, port >> 8, port & 0xFF, 0, 0, 0xFC, 0xFD])

QUERY_CONFIG = bytes.fromhex("FAFB12015C0000FCFD")
QUERY_MAC = bytes.fromhex("FAFB4101060000FCFD")

# 1. Commands whose replies are read (11 bytes each).
start = time.monotonic()
s = socket.create_connection((address, PORT))
s.setblocking(False)
block = b"".join(local_port(i) for i in range(1000))
to_send, sent, want, got = commands // 1000, 0, (commands // 1000) * 1000 * 11, 0
pending = b""
sel = selectors.DefaultSelector()
sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
while got < want:
    for _, events in sel.select(5):
        if events & selectors.EVENT_READ:
            data = s.recv(1 << 20)
            if not data:
                sys.exit("the simulator closed the connection")
            got += len(data)
        if events & selectors.EVENT_WRITE:
            if not pending and sent < to_send:
                pending, sent = block, sent + 1
            if pending:
                pending = pending[s.send(pending):]
            elif sent >= to_send:
                sel.modify(s, selectors.EVENT_READ)
sel.close()
s.close()
print(f"commands answered    {commands:>9,} in {time.monotonic() - start:6.1f} s   rss {rss_mib():6.1f} MiB")

# 2. Configuration queries (100-byte replies) that are never read.
s = socket.create_connection((address, PORT))
s.settimeout(2.0)
block = QUERY_CONFIG * 10000
sent = 0
try:
    while sent < unread:
        s.sendall(block)
        sent += 10000
except socket.timeout:
    pass  # the simulator has stopped reading: the window is closed
time.sleep(1)
print(f"unread queries taken {sent:>9,} of {unread:,}          rss {rss_mib():6.1f} MiB")
s.close()
time.sleep(1)
print(f"that client gone                                   rss {rss_mib():6.1f} MiB")

# 3. Many clients at once, each with one query answered.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
start = time.monotonic()
sel = selectors.DefaultSelector()
socks = []
for _ in range(clients):
    c = socket.socket()
    c.setblocking(False)
    c.connect_ex((address, PORT))
    sel.register(c, selectors.EVENT_WRITE, [0])
    socks.append(c)
answered = 0
deadline = start + 120
while answered < clients and time.monotonic() < deadline:
    for key, events in sel.select(1):
        c, state = key.fileobj, key.data
        if events & selectors.EVENT_WRITE:
            c.send(QUERY_MAC)
            sel.modify(c, selectors.EVENT_READ, state)
        elif events & selectors.EVENT_READ:
            data = c.recv(64)
            state[0] += len(data)
            if state[0] >= 14 or not data:
                sel.unregister(c)
                answered += 1 if data else 0
print(f"clients answered     {answered:>9,} of {clients:,} in {time.monotonic() - start:6.1f} s   rss {rss_mib():6.1f} MiB")
for c in socks:
    c.close()
PY

# 4. Lockstep over 100 connections to a fleet of 1,000 units (127.0.154.1 - 127.0.157.232).
stop_devsim
ulimit -n "$(ulimit -Hn)"
devsim_listeners=1000 start_devsim "$build_dir" "$work/fleet" --quiet --listen 127.0.154.1-127.0.157.232
lockstep="python3 scripts/lib/lockstep.py 127.0.154.1 100"
$lockstep 1 8 >/dev/null  # every connection made and the units awake
ticks() { awk '{ print $14 + $15 }' "/proc/$devsim_pid/stat"; }
before=$(ticks)
rate=$($lockstep 5 8)
after=$(ticks)
awk -v rate="$rate" -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {
    printf "lockstep, 100 connections to a fleet of 1,000: %9.0f commands/s   simulator %5.1f us CPU a command\n", rate, ticks / hz / (rate * 5) * 1e6
}'
