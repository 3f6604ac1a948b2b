#!/bin/sh
# mandoc's lint finds nothing to say about the man page.
command -v mandoc >/dev/null || { echo "mandoc is not installed"; exit 77; }
report=$(mandoc -T lint "$1" 2>&1)
[ -z "$report" ] || { printf '%s\n' "$report"; exit 1; }
