#!/usr/bin/env bash
# Benchmark of the Ansible collection (not a CI step): the same change (every channel's serial
# settings and remote port, confirmed) to 200 simulated devices through a playbook with forks 50,
# once with the collection as it is (the tasks run on the controller by its action plugins) and
# once with its modules alone (each task runs the module, as before the action plugins), and
# through one tarnel-cli apply -j 50, each on a fleet of its own, in one run; and Ansible's own
# floor, the same hosts with one debug task, in turns with the action plugins three times.
# Prints the wall times and their ratios, and at forks 1 (20 hosts, one at a time) what a task
# costs per host above that floor. The goals: the playbook with the action plugins at most
# 0.65 x its time with the modules alone, and at most 1.1 x the floor.
#   scripts/bench-ansible.sh        (TARNEL_BENCH_BUILD_DIR, default build-release/;
#   TARNEL_BENCH_LOOPBACK, default 127.0: the /16 whose .150, .151 and .152 the fleets take)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${TARNEL_BENCH_BUILD_DIR:-build-release}
devices=200
rounds=3   # of the floor and the action plugins, in turns
loopback=${TARNEL_BENCH_LOOPBACK:-127.0}
playbook_net=$loopback.150   # .1 to .200
modules_net=$loopback.152
cli_net=$loopback.151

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

# Ansible's floor: the same hosts, one task that does nothing but run.
cat >"$work/floor.yml" <<'YAML'
- hosts: all
  gather_facts: false
  tasks:
    - debug: {msg: "{{ inventory_hostname }}"}
YAML

ms() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.0f", (e - s) * 1000 }'; }
# play COLLECTIONS PLAYBOOK NET FORKS WORD [LIMIT COUNT]: the playbook's wall ms over the hosts
# of NET (LIMIT of them, COUNT hosts); each must report WORD (changed, ok).
play() {
    local collections=$1 playbook=$2 net=$3 forks=$4 word=$5 limit=${6:-} count=${7:-$devices}
    local t0=$EPOCHREALTIME
    ANSIBLE_COLLECTIONS_PATH="$work/$collections" ANSIBLE_FORKS=$forks \
        ANSIBLE_HOST_KEY_CHECKING=False \
        ansible-playbook -i "$work/inventory-$net.yml" "$work/$playbook" ${limit:+--limit "$limit"} \
        >"$work/play.log" 2>&1 || { tail -30 "$work/play.log" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    local reported
    reported=$(grep -c "^$word: \[" "$work/play.log" || true)
    [ "$reported" -eq "$count" ] ||
        { echo "$collections $playbook: only $reported hosts $word" >&2; exit 1; }
    ms "$t0" "$t1"
}
# remote_port PORT: the change sets every channel's remote port to PORT, so that each run
# changes every host the run before it set.
remote_port() { sed -i "s/\"remotePort\": [0-9]*/\"remotePort\": $1/g" "$work/change.yml"; }
modules_ms=$(play modules change.yml $modules_net 50 changed)
# The floor and the action plugins in turns, so that a load that comes and goes on the machine
# weighs on both alike; their ratio is taken in each round.
floor_runs=() playbook_runs=()
for round in $(seq 1 $rounds); do
    remote_port $((round % 2 == 1 ? 502 : 504))
    floor_runs+=("$(play actions floor.yml $playbook_net 50 ok)")
    playbook_runs+=("$(play actions change.yml $playbook_net 50 changed)")
done
# One host at a time, so that the cost of a task itself shows (20 hosts the runs above changed,
# each changed back here).
remote_port 503
first20() { seq -s, -f "$1.%g" 1 20; }
modules_one_ms=$(play modules change.yml $modules_net 1 changed "$(first20 $modules_net)" 20)
floor_one_ms=$(play actions floor.yml $playbook_net 1 ok "$(first20 $playbook_net)" 20)
playbook_one_ms=$(play actions change.yml $playbook_net 1 changed "$(first20 $playbook_net)" 20)
t1=$EPOCHREALTIME
"$cli" apply "$work/doc.json" "$cli_net.1-$devices" -j 50 --confirm >/dev/null 2>"$work/cli.err" ||
    { cat "$work/cli.err" >&2; exit 1; }
t2=$EPOCHREALTIME
cli_ms=$(ms "$t1" "$t2")

# range V...: the lowest and the highest of V, as LOW-HIGH.
range() { printf '%s\n' "$@" | sort -n | sed -n '1p;$p' | paste -sd- | sed 's/^\([^-]*\)$/\1-\1/'; }
ratios=()
for i in "${!floor_runs[@]}"; do
    ratios+=("$(awk -v p="${playbook_runs[$i]}" -v f="${floor_runs[$i]}" \
        'BEGIN { printf "%.2f", p / f }')")
done
playbook_ms=$(printf '%s\n' "${playbook_runs[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")

printf '%-58s %11s ms\n' "ansible-playbook, forks 50, $devices devices, modules" "$modules_ms"
printf '%-58s %11s ms\n' "ansible-playbook, forks 50, action plugins ($rounds runs)" \
    "$(range "${playbook_runs[@]}")"
printf '%-58s %11s ms\n' "ansible-playbook, forks 50, one debug task (the floor)" \
    "$(range "${floor_runs[@]}")"
printf '%-58s %11s ms\n' "tarnel-cli apply -j 50, $devices devices" "$cli_ms"
printf '%-58s %11s ms\n' "ansible-playbook, forks 1, 20 devices, modules" "$modules_one_ms"
printf '%-58s %11s ms\n' "ansible-playbook, forks 1, action plugins" "$playbook_one_ms"
printf '%-58s %11s ms\n' "ansible-playbook, forks 1, one debug task (the floor)" "$floor_one_ms"
printf '%-58s %11s\n' "action plugins / the floor, forks 50, each round (goal: 1.1)" \
    "$(range "${ratios[@]}")"
awk -v m="$modules_ms" -v p="$playbook_ms" -v c="$cli_ms" \
    -v m1="$modules_one_ms" -v p1="$playbook_one_ms" -v f1="$floor_one_ms" 'BEGIN {
    printf "%-58s %11.2f\n", "action plugins (median) / modules, forks 50 (goal: 0.65)", p / m
    printf "%-58s %11.1f\n", "action plugins (median) / tarnel-cli", p / c
    printf "%-58s %11.2f\n", "action plugins / modules, forks 1", p1 / m1
    printf "%-58s %11.1f ms\n", "a host above the floor, forks 1, action plugins", (p1 - f1) / 20
    printf "%-58s %11.1f ms\n", "a host above the floor, forks 1, modules", (m1 - f1) / 20
}'
