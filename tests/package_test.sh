#!/bin/sh
# Builds the .deb, unpacks it into a scratch root and converts a copy of the
# sample image with the unpacked program.
set -eu
build=$1
examples=$2
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
dpkg -x "$work"/package/*.deb "$work/root"
test -f "$work/root/usr/share/man/man1/quartzup.1"

cp "$examples/sample.ORX" "$work/sample.ORX"
shown=$("$work/root/usr/bin/quartzup" -cKW/VR-22 "$work/sample")
expected="Orvane model number: 8,  Firmware version: 7
Successfully updated file $work/sample.ORX to 20MHz operation on KW/VR-22 channel"
[ "$shown" = "$expected" ] || { printf 'unexpected output:\n%s\n' "$shown"; exit 1; }
cmp "$work/sample.ORX" "$examples/sample-KW-VR-22.ORX"
