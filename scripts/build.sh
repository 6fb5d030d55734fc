#!/usr/bin/env bash
# Configures and builds the tree in build/ (or $TARNEL_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARNEL_BUILD_DIR:-build}
extra=()
[ "${CI:-}" = "true" ] && extra+=(-DTARNEL_WERROR=ON)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" "$@"
cmake --build "$build_dir" --parallel
# So that tarnel, tarnel-cli and tarnel-devsim run by name, as the README types them.
built=$(cd "$build_dir" && pwd)
echo "To run the programs by name: export PATH=\"$built/app:$built/cli:$built/tools/devsim:$built/tools/vcom:$built/tools/lab:\$PATH\""
echo "and to read their manual pages: export MANPATH=\"$built/man:\$MANPATH\""
