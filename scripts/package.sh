#!/usr/bin/env bash
# Builds the Debian package (build/tarnel_*.deb) and checks it with lintian, which must report
# no error. Not a CI step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh lintian
scripts/build.sh
build_dir=${TARNEL_BUILD_DIR:-build}
(cd "$build_dir" && cpack -G DEB)
deb=$(ls "$build_dir"/tarnel_*_amd64.deb)
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "$deb: lintian reports no error"
