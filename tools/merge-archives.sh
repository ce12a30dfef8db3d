#!/bin/sh
# Merges static libraries and object files into one archive (replaced).
#   tools/merge-archives.sh AR OUT.a (LIB.a | FILE.o)...
set -eu
ar=$1
out=$2
shift 2
rm -f "$out"
{
    echo "create $out"
    for part in "$@"; do
        case "$part" in
            *.a) echo "addlib $part" ;;
            *) echo "addmod $part" ;;
        esac
    done
    echo "save"
    echo "end"
} | "$ar" -M
