#!/bin/sh
# mandoc's lint finds nothing to say about the man page, but for two notes
# of style that hold for a page shipped outside an operating system: its
# footer names the project and version (where man-db would print "BSD"),
# and the pages it refers to (srecord's) are not installed here.
command -v mandoc >/dev/null || { echo "mandoc is not installed"; exit 77; }
report=$(mandoc -T lint "$1" 2>&1 |
    grep -v -e 'STYLE: operating system explicitly specified: Os quartzup' -e 'STYLE: referenced manual not found: Xr srec_')
[ -z "$report" ] || { printf '%s\n' "$report"; exit 1; }
