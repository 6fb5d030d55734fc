#!/usr/bin/env bash
# Benchmark of the Ansible collection (not a CI step): the same change (every channel's serial
# settings and remote port, confirmed) to 200 simulated devices through a playbook with forks 50
# and through one tarnel-cli apply -j 50, each on a fleet of its own, in one run; prints both wall
# times, their ratio, and the module's overhead per host. No goal is set for the ratio.
#   scripts/bench-ansible.sh        (TARNEL_BENCH_BUILD_DIR, default build-release/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
devices=200
playbook_net=127.0.150   # .1 to .200
cli_net=127.0.151

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target tarnel-cli tarnel-devsim >/dev/null
cli=$(cd "$build_dir" && pwd)/cli/tarnel-cli
build_abs=$(cd "$build_dir" && pwd)

work=$(mktemp -d)
. scripts/lib/devsim.sh
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"
for net in $playbook_net $cli_net; do
    devsim_listeners=$devices start_devsim "$build_dir" "$work/$net.log" --quiet \
        --listen "$net.1-$devices"
    pids+=("$devsim_pid")
done

# The change, as a document for the CLI and as the module's config.
channels='[{"channel": 1, "baud": 115200, "parity": "even", "remotePort": 502}'
for ch in 2 3 4 5 6 7 8; do
    channels+=", {\"channel\": $ch, \"baud\": 115200, \"parity\": \"even\", \"remotePort\": 502}"
done
channels+=']'
echo "{\"format\": \"tarnel-device-config\", \"version\": 1, \"channels\": $channels}" >"$work/doc.json"
{
    echo "all:"
    echo "  vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3}"
    echo "  hosts:"
    for n in $(seq 1 $devices); do echo "    $playbook_net.$n: {}"; done
} >"$work/inventory.yml"
cat >"$work/change.yml" <<YAML
- hosts: all
  gather_facts: false
  tasks:
    - tarnel.device.config:
        address: "{{ inventory_hostname }}"
        cli_path: $cli
        config: {channels: $channels}
YAML
mkdir -p "$work/collections/ansible_collections/tarnel"
ln -s "$root/ansible" "$work/collections/ansible_collections/tarnel/device"

ms() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.0f", (e - s) * 1000 }'; }
t0=$EPOCHREALTIME
ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_FORKS=50 ANSIBLE_HOST_KEY_CHECKING=False \
    ansible-playbook -i "$work/inventory.yml" "$work/change.yml" >"$work/playbook.log" 2>&1 ||
    { tail -30 "$work/playbook.log" >&2; exit 1; }
t1=$EPOCHREALTIME
"$cli" apply "$work/doc.json" "$cli_net.1-$devices" -j 50 --confirm >/dev/null 2>"$work/cli.err" ||
    { cat "$work/cli.err" >&2; exit 1; }
t2=$EPOCHREALTIME
changed=$(grep -c "changed: \[" "$work/playbook.log" || true)
[ "$changed" -eq "$devices" ] || { echo "only $changed of $devices hosts changed" >&2; exit 1; }

playbook_ms=$(ms "$t0" "$t1")
cli_ms=$(ms "$t1" "$t2")
printf '%-46s %8s ms\n' "ansible-playbook, forks 50, $devices devices" "$playbook_ms"
printf '%-46s %8s ms\n' "tarnel-cli apply -j 50, $devices devices" "$cli_ms"
awk -v p="$playbook_ms" -v c="$cli_ms" -v n="$devices" 'BEGIN {
    printf "%-46s %8.1f\n", "ratio", p / c
    printf "%-46s %8.1f ms\n", "module overhead per host (forks 50, wall)", (p - c) * 50 / n
}'
