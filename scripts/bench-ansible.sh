#!/usr/bin/env bash
# Benchmark of the Ansible collection (not a CI step): the same change (every channel's serial
# settings and remote port, confirmed) to 200 simulated devices through a playbook with forks 50,
# once with the collection as it is (the tasks run on the controller by its action plugins) and
# once with its modules alone (each task runs the module, as before the action plugins), and
# through one tarnel-cli apply -j 50, each on a fleet of its own, in one run; prints the wall
# times, their ratios, and the overhead per host. The goal: the playbook with the action plugins
# at most 0.65 x its time with the modules alone.
#   scripts/bench-ansible.sh        (TARNEL_BENCH_BUILD_DIR, default build-release/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
devices=200
playbook_net=127.0.150   # .1 to .200
modules_net=127.0.152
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
for net in $playbook_net $modules_net $cli_net; do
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
for net in $playbook_net $modules_net; do
    {
        echo "all:"
        echo "  vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3}"
        echo "  hosts:"
        for n in $(seq 1 $devices); do echo "    $net.$n: {}"; done
    } >"$work/inventory-$net.yml"
done
cat >"$work/change.yml" <<YAML
- hosts: all
  gather_facts: false
  tasks:
    - tarnel.device.config:
        address: "{{ inventory_hostname }}"
        cli_path: $cli
        config: {channels: $channels}
YAML
# The collection as it is, and a copy with its modules alone (neither in a folder named
# collections beside the playbook, which ansible-playbook would search first).
mkdir -p "$work/actions/ansible_collections/tarnel" "$work/modules/ansible_collections/tarnel"
ln -s "$root/ansible" "$work/actions/ansible_collections/tarnel/device"
cp -r "$root/ansible" "$work/modules/ansible_collections/tarnel/device"
rm -rf "$work/modules/ansible_collections/tarnel/device/plugins/action"

ms() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.0f", (e - s) * 1000 }'; }
play() {  # play COLLECTIONS NET FORKS [LIMIT]: the playbook's wall ms; every host must change
    local t0=$EPOCHREALTIME
    ANSIBLE_COLLECTIONS_PATH="$work/$1" ANSIBLE_FORKS=$3 ANSIBLE_HOST_KEY_CHECKING=False \
        ansible-playbook -i "$work/inventory-$2.yml" "$work/change.yml" ${4:+--limit "$4"} \
        >"$work/$1.log" 2>&1 || { tail -30 "$work/$1.log" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    local changed
    changed=$(grep -c "changed: \[" "$work/$1.log" || true)
    [ "$changed" -eq "${5:-$devices}" ] || { echo "$1: only $changed hosts changed" >&2; exit 1; }
    ms "$t0" "$t1"
}
modules_ms=$(play modules $modules_net 50)
playbook_ms=$(play actions $playbook_net 50)
# One host at a time, so that the cost of a task itself shows (20 hosts the runs above changed,
# each changed back here).
sed -i 's/"remotePort": 502/"remotePort": 503/g' "$work/change.yml"
first20() { seq -s, -f "$1.%g" 1 20; }
modules_one_ms=$(play modules $modules_net 1 "$(first20 $modules_net)" 20)
playbook_one_ms=$(play actions $playbook_net 1 "$(first20 $playbook_net)" 20)
t1=$EPOCHREALTIME
"$cli" apply "$work/doc.json" "$cli_net.1-$devices" -j 50 --confirm >/dev/null 2>"$work/cli.err" ||
    { cat "$work/cli.err" >&2; exit 1; }
t2=$EPOCHREALTIME
cli_ms=$(ms "$t1" "$t2")

printf '%-52s %8s ms\n' "ansible-playbook, forks 50, $devices devices, modules" "$modules_ms"
printf '%-52s %8s ms\n' "ansible-playbook, forks 50, action plugins" "$playbook_ms"
printf '%-52s %8s ms\n' "tarnel-cli apply -j 50, $devices devices" "$cli_ms"
printf '%-52s %8s ms\n' "ansible-playbook, forks 1, 20 devices, modules" "$modules_one_ms"
printf '%-52s %8s ms\n' "ansible-playbook, forks 1, action plugins" "$playbook_one_ms"
awk -v m="$modules_ms" -v p="$playbook_ms" -v c="$cli_ms" -v n="$devices" \
    -v m1="$modules_one_ms" -v p1="$playbook_one_ms" 'BEGIN {
    printf "%-52s %8.2f\n", "action plugins / modules, forks 50 (goal: at most 0.65)", p / m
    printf "%-52s %8.2f\n", "action plugins / modules, forks 1", p1 / m1
    printf "%-52s %8.1f\n", "action plugins / tarnel-cli", p / c
    printf "%-52s %8.1f ms\n", "overhead per host, action plugins (forks 50, wall)", (p - c) * 50 / n
    printf "%-52s %8.1f ms\n", "overhead per host, modules (forks 50, wall)", (m - c) * 50 / n
}'
