#!/bin/sh
# The driver library's one-line size figure, from the size tool's sections.
#   driver_size.sh SIZE_TOOL ELF OUT
set -eu
"$1" -A "$2" | awk -v out="$3" '
    $1 == ".text" || $1 == ".rodata" { code += $2 }   # .driver_roots, the table of calls, is left out
    $1 == ".data" { data += $2 }
    $1 == ".bss" { bss += $2 }
    END {
        line = sprintf("driver library (all public calls, modes r, w and a): flash %d bytes (code and constants %d, initial values %d), static RAM %d bytes (%d of them the sector buffer)", code + data, code, data, data + bss, 512)
        print line
        print line > out
    }'
