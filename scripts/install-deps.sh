#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing.
# Runs apt-get as root, or through sudo for another user.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libfontconfig-dev
    fonts-noto-cjk
    clang-format
    ansible-core python3-pytest pyflakes3 python3-yaml
    socat  # scripts/bench-vcom.sh measures tarnel-vcom beside it
    iproute2 util-linux  # the lab tests: ip netns, veth, ss; setpriv drops a capability
    vde2 nftables  # tarnel-lab: delay and jitter with wirefilter, loss with nft
    git prometheus-node-exporter python3-prometheus-client  # the watch's history and textfile
    systemd  # systemd-analyze verifies the package's service units
    xvfb xdotool imagemagick  # the window driven on a lab's control host
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
