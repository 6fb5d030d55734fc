# Sourced by the scripts that run the tool against the device simulator.
#   start_devsim BUILD_DIR LOG [tarnel-devsim options...]
# starts the simulator in the background with its output in LOG, sets devsim_pid, and
# returns once it listens (as its --ready file LOG.ready says) (on devsim_listeners addresses, default 1, for a fleet); it fails,
# showing the log on standard error (unless devsim_quiet is set), if the simulator dies or does
# not listen within five seconds.
start_devsim() {
    local build_dir=$1 log=$2
    shift 2
    rm -f "$log.ready"
    "$build_dir/tools/devsim/tarnel-devsim" "$@" --ready "$log.ready" >"$log" 2>&1 &
    devsim_pid=$!
    for _ in $(seq 50); do
        [ "$(cat "$log.ready" 2>/dev/null | grep -c "^listening on")" -ge "${devsim_listeners:-1}" ] &&
            return 0
        if ! kill -0 "$devsim_pid" 2>/dev/null; then
            if [ -z "${devsim_quiet:-}" ]; then
                echo "The device simulator did not start:" >&2
                cat "$log" >&2
            fi
            return 1
        fi
        sleep 0.1
    done
    echo "The device simulator did not listen within five seconds:" >&2
    cat "$log" >&2
    return 1
}

# stop_devsim: ends the simulator start_devsim started, if it still runs.
stop_devsim() {
    if [ -n "${devsim_pid:-}" ]; then
        kill "$devsim_pid" 2>/dev/null || true
        wait "$devsim_pid" 2>/dev/null || true
    fi
}

# write_full_base FILE: the base the site benchmarks plan from, every channel of the unit set.
write_full_base() {
    local channels="" ch
    for ch in 1 2 3 4 5 6 7 8; do
        channels+="${channels:+, }{\"channel\": $ch, \"localPort\": $((4000 + ch)), \"remotePort\": 502,
        \"remoteIp\": \"10.9.0.$ch\", \"baud\": 115200, \"dataBits\": 8, \"parity\": \"even\",
        \"stopBits\": 1}"
    done
    echo "{\"format\": \"tarnel-device-config\", \"version\": 1, \"channels\": [$channels]}" >"$1"
}
