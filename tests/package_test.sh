#!/bin/sh
# Makes the package of the build in $1 (the .deb on Linux, the zip on
# Windows), unpacks it into a scratch folder and converts a copy of the
# sample image with the unpacked program, through the build's emulator $4
# when it has one (Wine for Windows). Where the build takes the web page,
# the package must hold it as it was built.
set -eu
build=$1
examples=$2
system=$3
emulator=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected() {
    printf 'Orvane model number: 8,  Firmware version: 7\nSuccessfully updated file %s to 20MHz operation on KW/VR-22 channel\n' "$1"
}
cp "$examples/sample.ORX" "$work/sample.ORX"
page=$(sed -n 's/^QUARTZUP_WEB_PAGE:FILEPATH=//p' "$build/CMakeCache.txt")
has_page() {
    [ -n "$page" ] || return 0
    cmp "$page" "$work/root/$1" || { echo "the package lacks the web page $1 as built"; exit 1; }
}
if [ "$system" = Windows ]; then
    [ -n "$emulator" ] || { echo "Wine is not installed"; exit 77; }
    cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
    mkdir "$work/root"
    (cd "$work/root" && cmake -E tar xf "$work"/package/*.zip)
    for file in quartzup.exe README.md LICENSE.txt quartzup.1.html; do
        test -s "$work/root/$file" || { echo "the zip lacks $file"; exit 1; }
    done
    has_page quartzup.html
    # The version resource that Explorer's properties show (UTF-16 strings).
    strings -el "$work/root/quartzup.exe" >"$work/resource"
    for text in ProductName quartzup ProductVersion FileDescription; do
        grep -qx "$text" "$work/resource" || { echo "the exe's version resource lacks $text"; exit 1; }
    done
    (cd "$work" && $emulator "$work/root/quartzup.exe" -cKW/VR-22 sample) | tr -d '\r' >"$work/shown"
    expected sample.ORX >"$work/expected"
else
    command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
    cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
    dpkg-deb -x "$work"/package/*.deb "$work/root"
    for file in usr/share/man/man1/quartzup.1.gz usr/share/doc/quartzup/copyright usr/share/doc/quartzup/changelog.gz \
        usr/share/doc/quartzup/README.md.gz usr/share/bash-completion/completions/quartzup; do
        test -s "$work/root/$file" || { echo "the .deb lacks $file"; exit 1; }
    done
    has_page usr/share/quartzup/quartzup.html
    # Tab after -c offers the channels, in a bash on a terminal, from the
    # package's program.
    if command -v bash >/dev/null && command -v python3 >/dev/null; then
        python3 "$(dirname "$0")/completion_test.py" "$work/root/usr/share/bash-completion/completions/quartzup" \
            "$work/root/usr/bin"
    fi
    $emulator "$work/root/usr/bin/quartzup" -cKW/VR-22 "$work/sample" >"$work/shown"
    expected "$work/sample.ORX" >"$work/expected"
fi
cmp "$work/shown" "$work/expected" || { cat "$work/shown"; exit 1; }
cmp "$work/sample.ORX" "$examples/sample-KW-VR-22.ORX"
