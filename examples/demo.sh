#!/usr/bin/env bash
# Builds quartzup, converts a copy of the bundled sample image for channel
# KW/VR-22 and shows the one record that changed. The sample stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build --target quartzup >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/sample.ORX "$work/sample.ORX"
build/quartzup -cKW/VR-22 "$work/sample"
echo "The record that changed (before, after):"
diff examples/sample.ORX "$work/sample.ORX" | tr -d '\r' | grep '^[<>]' || true
