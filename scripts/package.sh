#!/usr/bin/env bash
# Builds the Debian package (build/tarnel_*.deb) and checks it with lintian, which must report
# no error, and the Ansible collection's tarball (build/tarnel-device-*.tar.gz) beside it.
# Not a CI step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh lintian
scripts/build.sh
build_dir=${TARNEL_BUILD_DIR:-build}
(cd "$build_dir" && cpack -G DEB)
deb=$(ls "$build_dir"/tarnel_*_amd64.deb)
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "$deb: lintian reports no error"
# The collection's tarball, for ansible-galaxy collection install; its tests stay out.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -r ansible "$stage/device"
rm -rf "$stage/device/tests" "$stage/device/CMakeLists.txt"
find "$stage/device" -name __pycache__ -prune -exec rm -rf {} +
ansible-galaxy collection build "$stage/device" --output-path "$build_dir" --force
