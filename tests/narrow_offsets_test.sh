#!/bin/sh
# The POSIX host compiles with 64-bit file offsets and refuses to with
# 32-bit ones, for a target whose default is 32 bits: $1 is its compiler,
# $2 the source folder.
set -u
compiler=$1
source=$2
compile() {
    "$compiler" -std=c++20 -fsyntax-only -I"$source" -D_FILE_OFFSET_BITS="$1" "$source/host/posix/files.cpp" 2>&1
}
report=$(compile 64) || { printf '%s\n' "$report"; echo "no compile with 64-bit file offsets"; exit 1; }
report=$(compile 32) && { echo "the POSIX host compiles with 32-bit file offsets"; exit 1; }
printf '%s\n' "$report" | grep -q 'build with _FILE_OFFSET_BITS=64' || { printf '%s\n' "$report"; exit 1; }
