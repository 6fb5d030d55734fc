#!/usr/bin/env bash
# Fuzz run (not a CI step): builds the libFuzzer targets with clang under ASan/UBSan in
# build-fuzz/ and runs each for RUNS executions (default 10,000,000) from a fresh corpus,
# printing the executions done and the outcome of each.
#   scripts/fuzz.sh [RUNS] [TARGET...]    targets: reply command (default both)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-10000000}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reply command)
build_dir=${TARNEL_FUZZ_BUILD_DIR:-build-fuzz}

scripts/install-deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ TARNEL_BUILD_DIR="$build_dir" scripts/build.sh -DTARNEL_FUZZ=ON \
    -DTARNEL_WITHOUT_WINDOW=ON -DTARNEL_BENCHMARKS=OFF >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    log="$work/$target.log"
    started=$(date +%s)
    if "$build_dir/tests/fuzz/tarnel_${target}_fuzzer" -seed=1 -runs="$runs" -max_len=2048 \
        -dict="$root/tests/fuzz/$target.dict" -print_final_stats=1 "$work/$target" >"$log" 2>&1; then
        outcome=clean
    else
        outcome="FAILED (see the output above)"
        tail -40 "$log"
        status=1
    fi
    done_runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
    echo "$target: ${done_runs:-?} executions in $(( $(date +%s) - started )) s, $outcome"
done
exit $status
