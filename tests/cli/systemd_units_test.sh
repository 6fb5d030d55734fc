#!/usr/bin/env bash
# The package's systemd units as systemd reads them: systemd-analyze verify on an instance of
# each template, with the program it runs the one just built.
# systemd_units_test.sh TARNEL_CLI WATCH_UNITS_DIR TARNEL_VCOM VCOM_UNITS_DIR
set -euo pipefail
cli=$1 watch_units=$2 vcom=$3 vcom_units=$4
if ! command -v systemd-analyze > /dev/null; then
    echo "SKIP: systemd-analyze is not installed (systemd)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each unit as an instance "site", running the built program where the package's would be.
sed "s|/usr/bin/tarnel-cli |$cli |" "$watch_units/tarnel-watch@.service" > "$work/tarnel-watch@site.service"
cp "$watch_units/tarnel-watch@.timer" "$work/tarnel-watch@site.timer"
sed "s|/usr/bin/tarnel-vcom |$vcom |" "$vcom_units/tarnel-vcom@.service" > "$work/tarnel-vcom@site.service"
grep -q "ExecStart=$cli watch --once " "$work/tarnel-watch@site.service"
grep -q "ExecStart=$vcom " "$work/tarnel-vcom@site.service"
# Any complaint is a failure, even where systemd-analyze would exit 0 on it.
if ! out=$(cd "$work" && systemd-analyze verify --man=no ./*.service ./*.timer 2>&1) || [ -n "$out" ]; then
    echo "FAIL: systemd-analyze verify: $out"
    exit 1
fi
echo "systemd-analyze verify: tarnel-watch@.service, tarnel-watch@.timer, tarnel-vcom@.service"
